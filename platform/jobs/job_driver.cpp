// Runs one job definition file through the job creator of a loaded agent
// library, as the framework's job process does, and prints every event,
// alert, run-record update and script line of the run on standard output,
// one JSON object per line.
//
//   jobdriver [-L library] [-c N] [-l N] [-w N] [-x MS] [-t SECONDS] definition.json
//
// -L  the agent library (default "libtapeagent.so", found the usual way)
// -c  -l  -w  passed to the job creator's init as "-c N", "-l N", "-w N"
// -x  cancels the run MS milliseconds after it started
// -t  longest wait for the run (default 3600 seconds); then the run is
//     canceled and given 10 seconds to unwind through its own cleanup
// --help  prints this usage on standard output
//
// Exit status: 0 success, 1 failure, 2 canceled, 3 paused, 4 the run ended
// without an event (skipped, or its precondition not met), 5 time-out,
// 64 usage, 65 library, factory or definition not usable, 66 no job for
// the definition.
#include <dlfcn.h>
#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ace/Thread_Manager.h>

#include "brt/natoi.h"
#include "platform/jobs/job.h"
#include "platform/jobs/job_creator.h"
#include "platform/jobs/job_definition.h"
#include "platform/jobs/job_report_sink.h"
#include "platform/jobs/object_creator_t.h"
#include "platform/json_value/json_object_get.h"

namespace {

typedef void (*Deleter)(void*);
typedef Object_Creator_T<YAJL_Handler> Parser_Creator;

// How long a run canceled at its deadline has to unwind through its own
// cleanup before the process leaves under it.
const int UNWIND_SECONDS = 10;

enum Exit_Code {
  EXIT_SUCCESS_EVENT = 0,
  EXIT_FAILURE_EVENT = 1,
  EXIT_CANCELED = 2,
  EXIT_PAUSED = 3,
  EXIT_NO_EVENT = 4,
  EXIT_TIMEOUT = 5,
  EXIT_USAGE = 64,
  EXIT_UNUSABLE = 65,
  EXIT_NO_JOB = 66
};

// Prints each report and remembers the last final event.
class Printing_Sink : public Fd_Report_Sink {
 public:
  Printing_Sink() : Fd_Report_Sink(STDOUT_FILENO) {}

  void report(const json_spirit::Object& line) override {
    std::string event;
    if (json_spirit::object_get(line, "event", event) &&
        (event == "success" || event == "failure" || event == "canceled" || event == "paused")) {
      std::lock_guard<std::mutex> guard(lock_);
      final_ = event;
    }
    Fd_Report_Sink::report(line);
  }

  std::string final_event() {
    std::lock_guard<std::mutex> guard(lock_);
    return final_;
  }

 private:
  std::mutex lock_;
  std::string final_;
};

// An object of the library, given back through its own deleter.
struct Library_Object_Deleter {
  Deleter deleter = nullptr;
  void operator()(void* p) const {
    if (deleter) deleter(p);
  }
};
template <typename T>
using Library_Object = std::unique_ptr<T, Library_Object_Deleter>;

template <typename T>
Library_Object<T> make_from(void* lib, const std::string& name) {
  typedef T* (*Factory)(Deleter*);
  auto factory = reinterpret_cast<Factory>(dlsym(lib, ("_make_" + name).c_str()));
  if (!factory) {
    std::fprintf(stderr, "jobdriver: the library has no _make_%s\n", name.c_str());
    return Library_Object<T>();
  }
  Library_Object_Deleter deleter;
  T* object = factory(&deleter.deleter);
  if (!object) std::fprintf(stderr, "jobdriver: _make_%s gave nothing\n", name.c_str());
  return Library_Object<T>(object, deleter);
}

int usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: jobdriver [-L library] [-c N] [-l N] [-w N] [-x MS] [-t SECONDS] definition.json\n");
  return asked ? 0 : EXIT_USAGE;
}

const option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};

bool number_arg(const char* text, long& out) {
  errno = 0;
  const char* end = text + std::strlen(text);
  const char* stop = nullptr;
  out = natoi<long>(text, end, &stop);
  return errno == 0 && stop == end && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* library = "libtapeagent.so";
  std::vector<std::string> creator_args;
  long cancel_after_ms = -1;
  long timeout_s = 3600;
  int opt;
  while ((opt = getopt_long(argc, argv, "L:c:l:w:x:t:h", LONG_OPTIONS, nullptr)) != -1) {
    long n = 0;
    switch (opt) {
      case 'h':
        return usage(true);
      case 'L':
        library = optarg;
        break;
      case 'c':
      case 'l':
      case 'w':
        creator_args.push_back(std::string("-") + static_cast<char>(opt));
        creator_args.push_back(optarg);
        break;
      case 'x':
        if (!number_arg(optarg, n)) return usage();
        cancel_after_ms = n;
        break;
      case 't':
        if (!number_arg(optarg, n)) return usage();
        timeout_s = n;
        break;
      default:
        return usage();
    }
  }
  if (optind + 1 != argc) return usage();
  const char* path = argv[optind];

  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "jobdriver: %s\n", dlerror());
    return EXIT_UNUSABLE;
  }
  // The library stays loaded: the records it made may outlive every object
  // here.
  Library_Object<Job_Creator> creator = make_from<Job_Creator>(lib, "NDMP_Job_Creator");
  Library_Object<Parser_Creator> parsers[4] = {
      make_from<Parser_Creator>(lib, "NDMP_Backup_Source_Parser_Creator"),
      make_from<Parser_Creator>(lib, "NDMP_Backup_Options_Parser_Creator"),
      make_from<Parser_Creator>(lib, "NDMP_Restore_Source_Parser_Creator"),
      make_from<Parser_Creator>(lib, "NDMP_Restore_Options_Parser_Creator")};
  if (!creator || !parsers[0] || !parsers[1] || !parsers[2] || !parsers[3]) return EXIT_UNUSABLE;
  for (auto& p : parsers) p->init(0, nullptr);

  std::vector<char*> args;
  for (std::string& a : creator_args) args.push_back(&a[0]);
  args.push_back(nullptr);
  // The creator's arguments are the driver's own: one it refuses is a
  // usage error, not a default.
  if (creator->init(static_cast<int>(creator_args.size()), args.data()) != 0) return usage();

  std::string error;
  Job_Definition_Ptr def = Job_Definition::load(
      path,
      [&parsers](int type) {
        Job_Part_Parsers p;
        if (type == JOB_DEFINITION_BACKUP) {
          p.source = parsers[0].get();
          p.options = parsers[1].get();
        } else if (type == JOB_DEFINITION_RESTORE) {
          p.source = parsers[2].get();
          p.options = parsers[3].get();
        }
        return p;
      },
      error);
  if (!def.get()) {
    std::fprintf(stderr, "jobdriver: %s: %s\n", path, error.c_str());
    return EXIT_UNUSABLE;
  }

  Job_Ptr job = creator->create(def);
  if (!job.get()) {
    std::fprintf(stderr, "jobdriver: no job for a definition of type %d\n", def->type());
    return EXIT_NO_JOB;
  }
  Printing_Sink sink;
  job->report_sink(&sink);
  job->state(JOB_STATE_STARTING);
  if (job->start_i(nullptr) != 0) {
    std::fprintf(stderr, "jobdriver: the run did not start\n");
    return EXIT_UNUSABLE;
  }
  if (cancel_after_ms >= 0 && !job->wait_runs_completed(1, cancel_after_ms)) job->abort_i(nullptr);
  const bool in_time = job->wait_runs_completed(1, timeout_s * 1000);
  if (!in_time) {
    // A run left behind keeps its temporary files: it is canceled, so that
    // it goes out through its own cleanup as any failed run does.
    std::fprintf(stderr, "jobdriver: the run did not end within %ld s; canceling it\n", timeout_s);
    job->abort_i(nullptr);
    if (!job->wait_runs_completed(1, UNWIND_SECONDS * 1000L)) {
      // What the run said it would remove on its way out is removed here;
      // the next run of the definition clears anything else. Its locks
      // hold until the process is gone.
      job->remove_leftovers();
      std::fprintf(stderr, "jobdriver: the run did not unwind within %d s\n", UNWIND_SECONDS);
      std::fflush(nullptr);
      _exit(EXIT_TIMEOUT);  // the run thread still uses the job
    }
  }
  creator->fini();
  // The run has reported its end but its thread may still be unwinding;
  // leaving main under it would tear the process down beneath that thread.
  // Waited for in steps on the monotonic clock: the manager's own timed wait
  // runs on the wall clock.
  ACE_Thread_Manager* const threads = ACE_Thread_Manager::instance();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threads->count_threads() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (threads->count_threads() == 0) threads->wait();
  job->report_sink(nullptr);  // the run has reported its last
  if (!in_time) return EXIT_TIMEOUT;
  const std::string final_event = sink.final_event();
  if (final_event == "success") return EXIT_SUCCESS_EVENT;
  if (final_event == "failure") return EXIT_FAILURE_EVENT;
  if (final_event == "canceled") return EXIT_CANCELED;
  if (final_event == "paused") return EXIT_PAUSED;
  return EXIT_NO_EVENT;
}
