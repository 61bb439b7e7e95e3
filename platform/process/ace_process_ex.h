// A child process whose standard output and standard error may share one
// pipe that the parent reads. Started with posix_spawn: safe in a threaded
// host, a program that cannot be run is a failed spawn, and the child gets
// a clean signal state and only its standard descriptors.
#ifndef PLATFORM_PROCESS_ACE_PROCESS_EX_H
#define PLATFORM_PROCESS_ACE_PROCESS_EX_H

#include <ace/Log_Msg_Callback.h>
#include <ace/Process.h>

#include <memory>
#include <string>
#include <vector>

class ACE_Process_Ex : public ACE_Process {
 public:
  enum {
    // Standard output and standard error into one pipe.
    REDIRECT_STDOUT_STDERR = 8
  };

  explicit ACE_Process_Ex(int options = 0, const char* program_name = nullptr,
                          std::shared_ptr<ACE_Log_Msg_Callback> callback = nullptr);
  ~ACE_Process_Ex() override;

  // The child's pid, or -1 with errno set. Standard input is /dev/null.
  // The program and its arguments are the argument vector when one was
  // given, else the options' command line split into words.
  pid_t spawn(ACE_Process_Options& options) override;

  // The words the child is started with, taken as they are: a word may
  // hold blanks or quotes. Empty: the options' command line.
  void argument_vector(std::vector<std::string> words) { words_ = std::move(words); }

  // The read end of the output pipe of the last spawn; the caller owns it
  // from now on. ACE_INVALID_HANDLE when there is none.
  ACE_HANDLE detach_stdout_handle();

  // Recorded by whoever reaps the child.
  void set_exit_code(ACE_exitcode code) { exit_code(code); }

  const std::string& program_name() const { return program_name_; }
  const std::shared_ptr<ACE_Log_Msg_Callback>& log_callback() const { return callback_; }

 private:
  int options_;
  std::string program_name_;
  std::shared_ptr<ACE_Log_Msg_Callback> callback_;
  std::vector<std::string> words_;
  ACE_HANDLE stdout_ = ACE_INVALID_HANDLE;
};

#endif
