// Keeps tapesrvd running beside the host process: writes its configuration
// file, starts it, re-logs its output and restarts it after an abnormal
// exit, within a number of restarts per interval; a child that keeps
// ending soon after its start is restarted after a growing pause. Exit
// codes declared normal end it for good. One per process.
#ifndef NDMP_TAMGR_TAPE_AGENT_MANAGER_H
#define NDMP_TAMGR_TAPE_AGENT_MANAGER_H

#include <ace/Event_Handler.h>
#include <ace/Null_Mutex.h>
#include <ace/Singleton.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/process/ace_process_ex.h"

class Tape_Agent_Manager : public ACE_Event_Handler {
 public:
  static Tape_Agent_Manager* instance();
  static void close_instance();

  // Reads the service options; true also after bad options or a timer
  // that could not be scheduled (both are logged).
  bool init(int argc, char** argv);
  // Stops restarting and ends a running child.
  void fini();
  // Starts the child unless one runs; `respawn`: restart it after an
  // abnormal exit (also one that came before restarting was switched on).
  bool start(bool respawn);
  // Ends the child: SIGTERM, then SIGKILL, each with a bounded wait.
  bool stop();
  bool restart(bool respawn);
  // Waits until the child listens on its port; false (logged) when it
  // ended first, or still does not listen after `patience`.
  bool wait_listening(const ACE_Time_Value& patience);
  bool generate_config_file();
  // Restarts the child after an abnormal exit; 0, or -1 when not allowed
  // or when it failed.
  int respawn();

  int handle_exception(ACE_HANDLE) override;
  int handle_timeout(const ACE_Time_Value&, const void*) override;
  int handle_exit(ACE_Process* process) override;

  pid_t pid() const { return pid_; }
  bool respawning() const { return respawn_; }
  uint32_t respawn_limit_count() const { return respawn_limit_count_; }
  uint32_t respawn_limit_interval() const { return respawn_limit_interval_; }
  const std::set<int>& normal_exit_codes() const { return normal_exit_codes_; }
  const std::string& tapesrvd_path() const { return tapesrvd_path_; }
  const std::string& config_path() const { return config_path_; }
  const std::string& pidfile() const { return pidfile_; }
  const std::string& bind_address() const { return bind_address_; }

 private:
  friend class ACE_Singleton<Tape_Agent_Manager, ACE_Null_Mutex>;
  friend class ACE_Unmanaged_Singleton<Tape_Agent_Manager, ACE_Null_Mutex>;
  Tape_Agent_Manager();
  ~Tape_Agent_Manager() override;

  bool start_locked(bool respawn);
  bool stop_locked();
  void parse_options(int argc, char** argv);
  // Lets a restart whose start failed be tried again later; called with
  // mutex_ held.
  void schedule_failed_restart_retry();
  // A restart after `delay`, unless one waits already; false (logged) when
  // no timer could be set. Called with mutex_ held.
  bool schedule_restart(const ACE_Time_Value& delay);
  // Asks the reactor's thread to restart the ended child (handle_exception),
  // which decides the pause.
  void ask_restart();

  std::string tapesrvd_path_;
  std::string config_path_;
  std::string pidfile_;
  std::string bind_address_;
  std::vector<char*> args_;
  ACE_Process_Ex proc_;
  std::atomic<pid_t> pid_{-1};
  // The last child that ended with a normal exit code.
  std::atomic<pid_t> normal_exit_pid_{-1};
  // The last child that ended otherwise; while it is pid_, no child runs.
  std::atomic<pid_t> ended_pid_{-1};
  // The child a stop has signalled.
  std::atomic<pid_t> stopping_pid_{-1};
  uint32_t respawn_limit_count_ = 0;
  uint32_t respawn_limit_interval_ = 0;
  std::atomic<int> respawn_count_{0};
  std::atomic<bool> respawn_{false};
  // The timer of a restart that waits, or -1.
  std::atomic<long> retry_timer_{-1};
  // A restart asked of the reactor's thread that it has not taken up yet.
  std::atomic<bool> restart_asked_{false};
  // When the last child started and how long it ran, in steady-clock ms.
  std::atomic<int64_t> started_ms_{0};
  std::atomic<int64_t> last_run_ms_{0};
  // How long the next restart after a short run waits; 0: the first delay.
  int restart_delay_ms_ = 0;
  std::set<int> normal_exit_codes_;
  // Start, stop, restarts and the end run one at a time.
  std::recursive_mutex mutex_;
};

#endif
