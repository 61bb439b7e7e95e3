#include "ndmp/tamgr/tape_agent_manager.h"

#include <ace/ACE.h>
#include <ace/Get_Opt.h>
#include <ace/Log_Msg.h>
#include <ace/Process.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "brt/natoi.h"
#include "common/monotonic_clock.h"
#include "ndmp/tamgr/child_listening.h"
#include "ndmp/tamgr/log_line_handler.h"
#include "platform/json_value/json_writer.h"
#include "platform/process/exit_status.h"
#include "platform/process/process_manager.h"
#include "platform/process/simple_reactor.h"
#include "platform/websvc/websocket_options.h"

namespace {

typedef ACE_Unmanaged_Singleton<Tape_Agent_Manager, ACE_Null_Mutex> Manager_Singleton;

const int STOP_WAIT_SECONDS = 5;

// Without a respawn limit interval there is no tick to try a failed
// restart again on: it gets a timer of its own, this long.
const int FAILED_RESTART_RETRY_SECONDS = 2;

// A child that ends soon after its start (its port taken, say) would fail
// again at once: its restarts wait, from the first delay doubling up to the
// last, until a run lasts the steady time.
const int FIRST_RESTART_DELAY_MS = 100;
const int LAST_RESTART_DELAY_MS = 5000;
const int STEADY_RUN_MS = 10000;

// The act of the timer of a restart that waits, telling it from the
// interval's tick.
const char DELAYED_RESTART = 0;

// A number option; false (logged) leaves `out` as it was.
template <typename T>
bool parse_num(const char* name, const char* text, T& out) {
  const char* end = text + std::strlen(text);
  const char* stop = text;
  const T value = natoi<T>(text, end, &stop);
  const int err = errno;
  // Also an empty value: it is no number.
  if (stop != end || err == EINVAL) {
    ACE_ERROR((LM_WARNING, ACE_TEXT("%s contains non-digit: %s\n"), name, text));
    return false;
  }
  if (value == std::numeric_limits<T>::max() && err == ERANGE) {
    ACE_ERROR((LM_WARNING, ACE_TEXT("%s is integer overflow: %s\n"), name, text));
    return false;
  }
  if constexpr (std::is_signed<T>::value) {
    if (value < 0) {
      ACE_ERROR((LM_WARNING, ACE_TEXT("%s must be positive, actual %s\n"), name, text));
      return false;
    }
  }
  out = value;
  return true;
}

}  // namespace

Tape_Agent_Manager* Tape_Agent_Manager::instance() { return Manager_Singleton::instance(); }

void Tape_Agent_Manager::close_instance() { Manager_Singleton::close(); }

Tape_Agent_Manager::Tape_Agent_Manager()
    : proc_(ACE_Process_Ex::REDIRECT_STDOUT_STDERR, ACE_Log_Msg::program_name(), nullptr) {}

Tape_Agent_Manager::~Tape_Agent_Manager() = default;

void Tape_Agent_Manager::parse_options(int argc, char** argv) {
  ACE_Get_Opt get_opt(argc, argv, ACE_TEXT("c:i:e:n:f:a:"), 1, 0, ACE_Get_Opt::PERMUTE_ARGS, 0);
  get_opt.long_option(ACE_TEXT("respawn-limit-count"), 'c', ACE_Get_Opt::ARG_REQUIRED);
  get_opt.long_option(ACE_TEXT("respawn-limit-interval"), 'i', ACE_Get_Opt::ARG_REQUIRED);
  get_opt.long_option(ACE_TEXT("normal-exit"), 'e', ACE_Get_Opt::ARG_REQUIRED);
  get_opt.long_option(ACE_TEXT("tapesrvd"), 'n', ACE_Get_Opt::ARG_REQUIRED);
  get_opt.long_option(ACE_TEXT("config-file"), 'f', ACE_Get_Opt::ARG_REQUIRED);
  get_opt.long_option(ACE_TEXT("pidfile"), 'p', ACE_Get_Opt::ARG_REQUIRED);
  get_opt.long_option(ACE_TEXT("bind-address"), 'a', ACE_Get_Opt::ARG_REQUIRED);

  for (int c; (c = get_opt()) != EOF;) {
    const char* arg = get_opt.opt_arg();
    switch (c) {
      case 'c':
        parse_num("respawn-limit-count", arg, respawn_limit_count_);
        break;
      case 'i':
        parse_num("respawn_limit_interval_", arg, respawn_limit_interval_);
        break;
      case 'e': {
        std::string list(arg);
        size_t begin = 0;
        for (;;) {
          const size_t comma = list.find(',', begin);
          const std::string item = list.substr(begin, comma == std::string::npos ? comma : comma - begin);
          int code = 0;
          if (parse_num("normal-exit", item.c_str(), code)) normal_exit_codes_.insert(code);
          if (comma == std::string::npos) break;
          begin = comma + 1;
        }
        break;
      }
      case 'n':
        tapesrvd_path_ = arg;
        break;
      case 'f':
        config_path_ = arg;
        break;
      case 'p':
        pidfile_ = arg;
        break;
      case 'a':
        bind_address_ = arg;
        break;
      default: {
        // The parser answers '?' for an option it does not know; a
        // misspelt one leaves its setting unset, which the user must see.
        const char* last = get_opt.last_option();
        const std::string option =
            (c == '?' || c == ':') && last && *last ? last : std::string(1, static_cast<char>(c));
        ACE_ERROR((LM_WARNING, ACE_TEXT("Unknown service monitor option %C\n"), option.c_str()));
        break;
      }
    }
  }
}

bool Tape_Agent_Manager::init(int argc, char** argv) {
  parse_options(argc, argv);

  args_.clear();
  args_.push_back(const_cast<char*>(tapesrvd_path_.c_str()));
  args_.push_back(const_cast<char*>(config_path_.c_str()));
  args_.push_back(const_cast<char*>(pidfile_.c_str()));
  args_.push_back(nullptr);

  if (respawn_limit_interval_ != 0) {
    const ACE_Time_Value interval(respawn_limit_interval_);
    if (Simple_Reactor::instance()->schedule_timer(this, nullptr, interval, interval) == -1) {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to schedule timer for respawn limit %d %ds, errno=%d, %m\n"),
                 respawn_limit_count_, respawn_limit_interval_, errno));
    } else {
      ACE_DEBUG((LM_DEBUG, ACE_TEXT("Schedule timer for respawn limit %d %ds.\n"), respawn_limit_count_,
                 respawn_limit_interval_));
    }
  }
  return true;
}

bool Tape_Agent_Manager::generate_config_file() {
  json_spirit::Object config;
  WebSocket_Options* websocket = WebSocket_Options::instance();
  config["host"] = websocket->host();
  config["port"] = websocket->port();
  config["ssl"] = websocket->ssl();
  if (!bind_address_.empty()) config["bind-address"] = bind_address_;
  std::string error;
  if (json_spirit::dump_json(config_path_.c_str(), json_spirit::Value(std::move(config)), 0, false, 0640, &error))
    return true;
  ACE_ERROR((LM_ERROR, ACE_TEXT("Cannot write the configuration file %C of '%C': %C\n"), config_path_.c_str(),
             tapesrvd_path_.c_str(), error.c_str()));
  return false;
}

bool Tape_Agent_Manager::start(bool respawn) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return start_locked(respawn);
}

bool Tape_Agent_Manager::start_locked(bool respawn) {
  respawn_ = respawn;
  if (pid_ != -1) {
    // It ended before restarting was on: nobody has asked for the restart.
    if (respawn && ended_pid_ == pid_) ask_restart();
    return true;
  }
  if (args_.empty()) return false;  // never initialised
  if (!generate_config_file()) return false;

  ACE_Process_Options options(true, 1024, 16384, 512, 128);
  options.handle_inheritance(0);
  // Words as they are: a joined command line would split a path with a
  // blank in it.
  proc_.argument_vector({tapesrvd_path_, config_path_, pidfile_});
  // Its run is timed from before the spawn: the reactor may handle its
  // exit before spawn() has returned, and must not take the last child's
  // start for this one's.
  started_ms_ = monotonic_now_ms();
  const pid_t pid = Process_Manager::instance()->spawn(&proc_, options, this);
  if (pid == -1) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to start '%C', errno=%d, %m\n"), args_[0], errno));
    return false;
  }
  pid_ = pid;
  // It may already have ended with a normal code before pid_ was set.
  if (normal_exit_pid_ == pid) pid_ = -1;
  // An earlier child's exit must not pass for this one's, should the
  // system give its pid out again.
  pid_t stale = ended_pid_;
  if (stale != pid) ended_pid_.compare_exchange_strong(stale, -1);
  ACE_DEBUG((LM_INFO, ACE_TEXT("Success start %s, pid=%d\n"), args_[0], pid));
  ACE_HANDLE output = proc_.detach_stdout_handle();
  if (!tape_manager_log_line_handle(output, true, Process_Manager::instance()->reactor(), "tapesrvd",
                                    nullptr)) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to log stdout handle, errno=%d, %m\n"), errno));
  }
  return true;
}

bool Tape_Agent_Manager::stop() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return stop_locked();
}

bool Tape_Agent_Manager::stop_locked() {
  const bool was_respawning = respawn_.exchange(false);
  const pid_t pid = pid_;
  if (pid == -1) return true;

  Process_Manager* manager = Process_Manager::instance();
  const ACE_Time_Value patience(STOP_WAIT_SECONDS);
  pid_t waited = manager->wait(pid, ACE_Time_Value::zero);
  // -1: no child of ours any more (collected or forgotten): nothing to end.
  if (waited == pid || waited == -1) {
    pid_ = -1;
    return true;
  }
  errno = 0;
  // The exit that follows was asked for: no error to report.
  stopping_pid_ = pid;
  if (manager->terminate(pid, SIGTERM) == 0 && manager->wait(pid, patience) == pid) {
    pid_ = -1;
    return true;
  }
  manager->terminate(pid);
  if (manager->wait(pid, patience) == pid) {
    pid_ = -1;
    return true;
  }
  manager->remove(pid);
  pid_ = -1;
  respawn_ = was_respawning;
  return false;
}

bool Tape_Agent_Manager::restart(bool respawn) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return stop_locked() && start_locked(respawn);
}

bool Tape_Agent_Manager::wait_listening(const ACE_Time_Value& patience) {
  const pid_t pid = pid_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(patience.usec()) +
                        std::chrono::seconds(patience.sec());
  for (;;) {
    const Child_Listening state = child_listening(pid);
    if (state == Child_Listening::listening) return true;
    if (state == Child_Listening::ended) {
      // Its last lines say why: let the reactor re-log what it has read
      // before this line, which ends the story.
      Simple_Reactor::instance()->drain();
      Simple_Reactor::instance()->drain();
      ACE_ERROR((LM_ERROR, ACE_TEXT("The process '%C' ended before it listened\n"), args_[0]));
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ACE_ERROR((LM_ERROR, ACE_TEXT("The process '%C' did not listen within %d seconds\n"), args_[0],
                 static_cast<int>(patience.sec())));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Tape_Agent_Manager::handle_exit(ACE_Process* process) {
  const ACE_exitcode status = process->exit_code();
  if (WIFEXITED(status) && normal_exit_codes_.count(WEXITSTATUS(status)) != 0) {
    // The state first: whoever reads the line sees the child gone for good.
    respawn_ = false;
    const pid_t ended = process->getpid();
    normal_exit_pid_ = ended;
    pid_t current = ended;
    pid_.compare_exchange_strong(current, -1);
    ACE_DEBUG((LM_INFO, ACE_TEXT("The process '%C' exited with code %d normally.\n"), args_[0],
               WEXITSTATUS(status)));
    return -1;
  }
  last_run_ms_ = monotonic_now_ms() - started_ms_;
  ended_pid_ = process->getpid();
  const ACE_Log_Priority priority = stopping_pid_ == process->getpid() ? LM_INFO : LM_ERROR;
  ACE_ERROR((priority, ACE_TEXT("The process '%C' %C\n"), args_[0], exit_status_text(status).c_str()));
  if (respawn_) ask_restart();
  return 0;
}

void Tape_Agent_Manager::ask_restart() {
  // Set first: the interval's tick may come before the notification.
  restart_asked_ = true;
  if (Simple_Reactor::instance()->notify(this, ACE_Event_Handler::EXCEPT_MASK) == -1) restart_asked_ = false;
}

int Tape_Agent_Manager::handle_exception(ACE_HANDLE) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  restart_asked_ = false;
  // An exit handled while fini ran: its pause would be a timer left on the
  // reactor for a handler about to be freed.
  if (!respawn_) return 0;
  // A second request for the same exit finds a new child running.
  if (pid_ != -1 && ended_pid_ != pid_) return 0;
  int delay_ms = 0;
  if (last_run_ms_ < STEADY_RUN_MS) {
    delay_ms = std::max(restart_delay_ms_, FIRST_RESTART_DELAY_MS);
    restart_delay_ms_ = std::min(2 * delay_ms, LAST_RESTART_DELAY_MS);
  } else {
    restart_delay_ms_ = 0;
  }
  if (delay_ms == 0 || !schedule_restart(ACE_Time_Value(delay_ms / 1000, (delay_ms % 1000) * 1000))) respawn();
  return 0;
}

int Tape_Agent_Manager::respawn() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!respawn_) return -1;
  const int count = ++respawn_count_;
  if (respawn_limit_count_ != 0 && static_cast<uint32_t>(count) > respawn_limit_count_) {
    ACE_ERROR((LM_EMERGENCY, ACE_TEXT("The process '%C' is respawned over %d times limit\n"), args_[0],
               respawn_limit_count_));
    return -1;
  }
  const bool respawn = respawn_;
  if (stop_locked() && start_locked(respawn)) {
    ACE_DEBUG(
        (LM_INFO, ACE_TEXT("The child process '%C' is respawn, pid=%d\n"), args_[0], static_cast<int>(pid_)));
    return 0;
  }
  ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to respawn '%C'\n"), args_[0]));
  schedule_failed_restart_retry();
  return -1;
}

void Tape_Agent_Manager::schedule_failed_restart_retry() {
  // The interval's tick tries again on its own.
  if (respawn_limit_interval_ != 0 || !respawn_ || pid_ != -1) return;
  schedule_restart(ACE_Time_Value(FAILED_RESTART_RETRY_SECONDS));
}

bool Tape_Agent_Manager::schedule_restart(const ACE_Time_Value& delay) {
  if (retry_timer_ != -1) return true;
  const long id = Simple_Reactor::instance()->schedule_timer(this, &DELAYED_RESTART, delay);
  if (id == -1) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to schedule a new try of '%C', errno=%d, %m\n"), args_[0], errno));
    return false;
  }
  retry_timer_ = id;
  return true;
}

int Tape_Agent_Manager::handle_timeout(const ACE_Time_Value&, const void* act) {
  if (act == &DELAYED_RESTART) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    retry_timer_ = -1;
    // Counted as any restart: a count limit still ends the tries.
    if (respawn_ && (pid_ == -1 || ended_pid_ == pid_)) respawn();
    return 0;
  }
  // A count limit of 0 is no limit, here as in respawn().
  if (respawn_limit_count_ == 0 || static_cast<uint32_t>(respawn_count_) <= respawn_limit_count_) {
    respawn_count_ = 0;
    // A restart whose start failed (the program briefly missing, as
    // during an upgrade) left no child and nothing else to try again;
    // so did an exit seen while restarting was off. A restart already
    // asked for, or waiting out its pause, is left to itself: the tick
    // would cut the pause short.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const bool pending = restart_asked_ || retry_timer_ != -1;
    if (respawn_ && !pending && (pid_ == -1 || ended_pid_ == pid_)) respawn();
    return 0;
  }
  if (respawn_.exchange(false)) {
    ACE_ERROR((LM_EMERGENCY, ACE_TEXT("The process '%C' is respawned more than %d in %d seconds.\n"),
               args_[0], respawn_limit_count_, respawn_limit_interval_));
  }
  return 0;
}

void Tape_Agent_Manager::fini() {
  ACE_ERROR((LM_ERROR, ACE_TEXT("call Tape_Agent_Manager::fini\n")));
  Simple_Reactor* reactor = Simple_Reactor::instance();
  {
    // Once restarting is off under the lock, no upcall schedules a timer:
    // each looks at it under the same lock first. As an orderly stop, the
    // child is asked to end first, so that it can end its own children too.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    respawn_ = false;
    stop_locked();
    respawn_ = false;
  }
  reactor->cancel_timer(this, 1);
  retry_timer_ = -1;
  // No callback may reach this handler once fini returns.
  reactor->purge_pending_notifications(this);
  reactor->drain();
  reactor->purge_pending_notifications(this);
  restart_asked_ = false;
}
