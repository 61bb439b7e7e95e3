/*
 * Starts a child with posix_spawn or posix_spawnp, building its argument vector, environment,
 * standard descriptors and signal state, and keeps the read end of an optional output pipe.
 * prepare must succeed first. A failed spawn leaves no pipe end open and sets errno.
 */
#include "platform/process/ace_process_ex.h"

#include <ace/Process.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace {

// Owns what posix_spawn needs and releases it on every path.
struct Spawn_Setup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool have_actions = false;
  bool have_attr = false;
  ~Spawn_Setup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

// The handle is marked invalid after closing, so a second call, or the destructor after a detach,
// does nothing.
void close_handle(ACE_HANDLE& handle) {
  if (handle != ACE_INVALID_HANDLE) ::close(handle);
  handle = ACE_INVALID_HANDLE;
}

// The host's own signal mask and ignored signals are no business of the
// child's.
int clean_signal_state(posix_spawnattr_t* attr) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = posix_spawnattr_setsigmask(attr, &none);
  // A full set given to setsigdefault resets every signal to its default action in the child. The
  // flags below are what make both settings take effect.
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr, &all);
  if (rc == 0) rc = posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return rc;
}

}  // namespace

ACE_Process_Ex::ACE_Process_Ex(int options, const char* program_name,
                               std::shared_ptr<ACE_Log_Msg_Callback> callback)
    : options_(options), program_name_(program_name ? program_name : ""), callback_(std::move(callback)) {}

ACE_Process_Ex::~ACE_Process_Ex() { close_handle(stdout_); }

ACE_HANDLE ACE_Process_Ex::detach_stdout_handle() {
  ACE_HANDLE handle = stdout_;
  stdout_ = ACE_INVALID_HANDLE;
  return handle;
}

pid_t ACE_Process_Ex::spawn(ACE_Process_Options& options) {
  if (prepare(options) != 0) return -1;
  // A pipe end left from an earlier spawn is closed here, and after a spawn without
  // REDIRECT_STDOUT_STDERR, stdout_ stays ACE_INVALID_HANDLE.
  close_handle(stdout_);

  std::vector<char*> words;
  // These pointers point into words_, so words_ must not change until the spawn has returned.
  for (std::string& w : words_) words.push_back(&w[0]);
  words.push_back(nullptr);
  ACE_TCHAR* const* argv = words_.empty() ? options.command_line_argv() : words.data();
  if (argv == nullptr || argv[0] == nullptr) {
    errno = EINVAL;
    return -1;
  }

  // Additions first: the child's lookups find them before the inherited.
  std::vector<char*> env;
  ACE_TCHAR* const* added = options.env_argv();
  // env_argv may be null, which adds nothing.
  for (size_t i = 0; added != nullptr && added[i] != nullptr; ++i) env.push_back(added[i]);
  if (options.inherit_environment()) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.push_back(*e);
  }
  env.push_back(nullptr);

  Spawn_Setup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  setup.have_actions = true;
  rc = posix_spawnattr_init(&setup.attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  setup.have_attr = true;

  ACE_HANDLE out[2] = {ACE_INVALID_HANDLE, ACE_INVALID_HANDLE};
  if (options_ & REDIRECT_STDOUT_STDERR) {
    // O_CLOEXEC keeps both ends out of any other child. The child still gets the write end as
    // descriptors 1 and 2, because dup2 clears that flag on the copies.
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  }
  rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && out[1] != ACE_INVALID_HANDLE) {
    rc = posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out[1], 2);
  }
  // Every descriptor from 3 up is closed in the child, so it keeps only 0, 1 and 2.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc == 0) rc = clean_signal_state(&setup.attr);

  pid_t pid = -1;
  if (rc == 0) {
    // With the inherited environment the program is looked up in PATH.
    rc = options.inherit_environment()
             ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv, env.data())
             : posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv, env.data());
  }
  // The parent keeps only the read end. Closing the write end lets the reader see end of file once
  // the child side has closed its copies.
  close_handle(out[1]);
  if (rc != 0) {
    close_handle(out[0]);
    errno = rc;
    return -1;
  }
  stdout_ = out[0];
  child_id_ = pid;
  // ACE_Process's hook that runs in the parent after a spawn.
  parent(pid);
  return pid;
}
