// Job runs: the order of checks, actions and events, cancel and pause, the
// run thread, and the per-resource mutex.
#include <gtest/gtest.h>
#include <pthread.h>

#include <ace/Guard_T.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "job/default_job_t.h"
#include "job/job_executor_t.h"
#include "job_fixture.h"
#include "ndmp/job/backup_options.h"
#include "ndmp/job/backup_source.h"
#include "platform/jobs/job_event_handler.h"
#include "platform/jobs/job_mutex.h"
#include "platform/json_value/json_reader.h"

namespace {

// Upper bound in milliseconds for every wait in these tests, both on the probe's condition
// variable and in wait_runs_completed, so a run that hangs fails its test instead of blocking the
// whole binary.
const long WAIT_MS = 10000;

// What the next runs of Plan_Executor do.
struct Plan {
  // Returned by check_password; the "password refused" case sets 5 and expects "failure:5" with no
  // start event, while "no password, no check" shows the check is only consulted when the
  // definition carries backup_protection_password.
  int password_rc = 0;
  bool active = true;
  bool condition = true;
  bool work_ok = true;
  // Applied to act_.state after the work's other steps, which lets a case make a cancel or pause
  // arrive during the work; e.g. CANCELING with work_ok true still ends the run as "canceled",
  // never "success".
  Job_State state_during_work = JOB_STATE_RUNNING;  // RUNNING: left alone
  bool wait_for_cancel = false;                     // the work waits until a cancel reaches it
  bool hold_resource = false;                       // the work holds the resource's job mutex
};

// One global plan read by every Plan_Executor; each test assigns it before starting runs and
// resets it to Plan() afterwards so the next test starts from the defaults.
Plan plan;

// Shared by the runs of the cancel and mutex tests.
struct Probe {
  std::mutex lock;
  std::condition_variable cv;
  bool working = false;
  bool canceled = false;
  // Count of runs currently inside hold_resource's guarded section; most_inside keeps the highest
  // count ever seen, which RunsOnOneResourceNeverOverlap expects to stay 1.
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<size_t> stack_size{0};
  std::string args_seen;  // "null" or the run arguments' keys
};

// Points at a Probe on the running test's stack and is set back to nullptr before that Probe is
// destroyed; execute_i checks it for null, but hold_resource and wait_for_cancel rely on the test
// having set it.
Probe* probe = nullptr;

class Plan_Executor : public Job_Executor_T<ndmp::Backup_Source, ndmp::Backup_Options, Job_Event_Handler> {
 public:
  explicit Plan_Executor(Job& job) : Job_Executor_T(job) {}

  int check_password() override { return plan.password_rc; }
  bool is_active(const Action_Options*) override { return plan.active; }
  bool check_condition() override { return plan.condition; }

  // Records what the run received (argument keys, thread stack size) into the probe, then performs
  // the planned hold and wait, applies the planned state, and returns plan.work_ok as the work's
  // result.
  bool execute_i(const Action_Options* args) override {
    job_.log_msg_callback()("work");
    if (probe) {
      // "null" is written only when args itself is null; the RunArguments "empty object" case
      // expects "null", so an empty argument object must reach the work as a null pointer.
      probe->args_seen = args ? "" : "null";
      if (args)
        for (const auto& kv : *args) probe->args_seen += kv.first + ";";
    }
    // Reads the real stack size of the thread running the work; RunThreadStackAndUid expects at
    // least JOB_RUN_STACK_SIZE, and if pthread_getattr_np fails the probe keeps 0 and that check
    // fails.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      size_t size = 0;
      pthread_attr_getstacksize(&attr, &size);
      if (probe) probe->stack_size = size;
      pthread_attr_destroy(&attr);
    }
    if (plan.hold_resource) hold_resource();
    if (plan.wait_for_cancel) wait_for_cancel();
    if (plan.state_during_work != JOB_STATE_RUNNING) act_.state = plan.state_during_work;
    return plan.work_ok;
  }

 private:
  void hold_resource() {
    // Job_Mutex::get hands out one mutex per resource id, so every run whose source names "res"
    // serializes on this guard regardless of which job object started it.
    ACE_Guard<ACE_Thread_Mutex> guard(Job_Mutex::get(src_->minor_resource_id()));
    const int now = ++probe->inside;
    int most = probe->most_inside.load();
    // Lock-free maximum: on failure compare_exchange_weak reloads `most`, so the loop ends once
    // the stored maximum is at least `now` or `now` has been stored.
    while (now > most && !probe->most_inside.compare_exchange_weak(most, now)) {
    }
    // Long enough for the other runs to try the mutex meanwhile.
    for (int i = 0; i < 20; ++i) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Decremented while the guard is still held, so `inside` never counts a run that has already
    // released the mutex.
    --probe->inside;
  }

  void wait_for_cancel() {
    // The callback sets canceled under the probe's lock and notifies, which ends the wait below;
    // `scope` is kept until the function returns so the callback stays in place for the whole
    // wait.
    auto scope = on_cancel([] {
      std::lock_guard<std::mutex> guard(probe->lock);
      probe->canceled = true;
      probe->cv.notify_all();
    });
    std::unique_lock<std::mutex> guard(probe->lock);
    // Tells the test thread the work has begun, so abort_i is only sent after the cancel callback
    // above is in place.
    probe->working = true;
    probe->cv.notify_all();
    // The predicate covers both spurious wakeups and a cancel flagged before this wait started;
    // without a cancel the wait ends after WAIT_MS.
    probe->cv.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [] { return probe->canceled; });
  }
};

typedef Default_Job_T<Plan_Executor> Plan_Job;

// Builds a definition on resource "res" and appends `fields` as further members, e.g. fields
// "\"pre_action\":\"x\"" gives {...,"source":{...},"pre_action":"x"}; an empty `fields` adds no
// stray comma.
std::string definition_text(const std::string& fields) {
  return R"({"type":1,"id":"d","uid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",)"
         R"("source":{"id":"s","minor_resource_id":"res"})" +
         (fields.empty() ? "" : "," + fields) + "}";
}

struct Run {
  Job_Ptr job;
  test::Recording_Sink sink;
};

// Starts one run of a plan job (after giving the run record `state` when it
// is not IDLE) and waits for its end.
std::string run_once(const std::string& fields, Job_State state_before, Job_Activity* act_out = nullptr) {
  Job_Definition_Ptr def = test::definition_from(definition_text(fields));
  // A marker string instead of events makes the calling case fail with a readable mismatch rather
  // than crash on a null definition.
  if (!def.get()) return "no definition";
  Job_Ptr job(new Plan_Job(def));
  test::Recording_Sink sink;
  job->report_sink(&sink);
  // Setting the state before start_i lets a case begin a run that is already pausing or canceling,
  // as the "pausing during pre-action" and "canceling before the work" cases need.
  if (state_before != JOB_STATE_IDLE) job->state(state_before);
  EXPECT_EQ(job->start_i(nullptr), 0);
  EXPECT_TRUE(job->wait_runs_completed(1, WAIT_MS));
  if (act_out) {
    // The activity fields are atomics, so each is copied with load() into the plain Job_Activity
    // the caller passed.
    act_out->state = job->activity().state.load();
    act_out->start_time = job->activity().start_time.load();
    act_out->last_run_time = job->activity().last_run_time.load();
  }
  return sink.joined();
}

TEST(JobRun, ExecuteOrder) {
  struct Case {
    const char* name;
    Plan plan;
    Job_State before;
    std::string fields;
    std::string events;
  };
  // Starts from the default Plan and applies one change, so each case spells out only the field it
  // varies.
  auto with = [](auto change) {
    Plan p;
    change(p);
    return p;
  };
  const Plan ok;
  const Plan fails = with([](Plan& p) { p.work_ok = false; });
  const Case cases[] = {
      {"plain run", ok, JOB_STATE_IDLE, "", "start log:work success"},
      {"all actions", ok, JOB_STATE_IDLE, R"("precondition":"true","pre_action":"echo pre","post_action":"echo post")",
       "start log:pre log:work log:post success"},
      {"password refused", with([](Plan& p) { p.password_rc = 5; }), JOB_STATE_IDLE,
       R"("backup_protection_password":"pw")", "failure:5"},
      {"no password, no check", with([](Plan& p) { p.password_rc = 5; }), JOB_STATE_IDLE, "",
       "start log:work success"},
      {"not active", with([](Plan& p) { p.active = false; }), JOB_STATE_IDLE, "", ""},
      {"precondition fails", ok, JOB_STATE_IDLE, R"("precondition":"exit 1","pre_action":"echo pre")", "record:1"},
      {"condition fails", with([](Plan& p) { p.condition = false; }), JOB_STATE_IDLE, "", "record:1"},
      {"pre-action fails", ok, JOB_STATE_IDLE, R"("pre_action":"echo pre; exit 1","post_action":"echo post")",
       "start log:pre failure:-1"},
      {"pre-action fails, post always", ok, JOB_STATE_IDLE,
       R"("pre_action":"exit 1","post_action":"echo post","run_post_action_always":true)",
       "start log:post failure:-1"},
      {"pre-action failure ignored", ok, JOB_STATE_IDLE, R"("pre_action":"exit 1","ignore_pre_action_failure":true)",
       "start log:work success"},
      {"pausing during pre-action", ok, JOB_STATE_PAUSING,
       R"("pre_action":"exit 1","ignore_pre_action_failure":true,"post_action":"echo post")", "start paused"},
      {"pausing, post always", ok, JOB_STATE_PAUSING,
       R"("pre_action":"echo pre","post_action":"echo post","run_post_action_always":true)",
       "start log:pre log:post paused"},
      {"canceling before the work", ok, JOB_STATE_CANCELING, "", "start canceled"},
      {"work fails", fails, JOB_STATE_IDLE, R"("post_action":"echo post")", "start log:work failure:-1"},
      {"work fails, post always", fails, JOB_STATE_IDLE, R"("post_action":"echo post","run_post_action_always":true)",
       "start log:work log:post failure:-1"},
      {"work fails while canceling", with([](Plan& p) { p.work_ok = false; p.state_during_work = JOB_STATE_CANCELING; }),
       JOB_STATE_IDLE, "", "start log:work canceled"},
      {"work fails while pausing", with([](Plan& p) { p.work_ok = false; p.state_during_work = JOB_STATE_PAUSING; }),
       JOB_STATE_IDLE, "", "start log:work paused"},
      {"canceled work never succeeds", with([](Plan& p) { p.state_during_work = JOB_STATE_CANCELING; }),
       JOB_STATE_IDLE, R"("post_action":"echo post")", "start log:work log:post canceled"},
      {"canceled, post always keeps the cancel",
       with([](Plan& p) { p.work_ok = false; p.state_during_work = JOB_STATE_CANCELING; }), JOB_STATE_IDLE,
       R"("post_action":"echo post","run_post_action_always":true)", "start log:work log:post canceled"},
      {"post-action fails", ok, JOB_STATE_IDLE, R"("post_action":"echo post; exit 3")",
       "start log:work log:post failure:-1"},
      {"post-action failure ignored", ok, JOB_STATE_IDLE,
       R"("post_action":"exit 3","ignore_post_action_failure":true)", "start log:work success"},
  };
  // Each case builds a new job; the global plan is reassigned before its run and reset once the
  // loop is done.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plan = c.plan;
    EXPECT_EQ(run_once(c.fields, c.before), c.events);
  }
  plan = Plan();
}

TEST(JobRun, RunRecord) {
  plan = Plan();
  Job_Activity act;
  // A false precondition gives only "record:1", no start event, and the run record stays IDLE with
  // start_time equal to last_run_time.
  EXPECT_EQ(run_once(R"("precondition":"false")", JOB_STATE_IDLE, &act), "record:1");
  EXPECT_EQ(act.state, JOB_STATE_IDLE);
  EXPECT_NE(act.start_time, 0);
  EXPECT_EQ(act.start_time, act.last_run_time);

  // An inactive job reports no event at all, yet the record turns SKIPPED and still gets a
  // last_run_time.
  plan.active = false;
  EXPECT_EQ(run_once("", JOB_STATE_IDLE, &act), "");
  EXPECT_EQ(act.state, JOB_STATE_SKIPPED);
  EXPECT_NE(act.last_run_time, 0);
  plan = Plan();

  EXPECT_EQ(run_once("", JOB_STATE_IDLE, &act), "start log:work success");
  EXPECT_EQ(act.state, JOB_STATE_COMPLETED);
}

// A definition read without the parsers of its type has no source.
TEST(JobRun, RunWithoutSourceFails) {
  plan = Plan();
  json_spirit::Value doc;
  ASSERT_TRUE(json_spirit::parse_json(R"({"type":1,"id":"d","uid":"u"})", doc));
  std::string error;
  // An empty Job_Parser_Lookup means no source parser is found, so the run must fail with
  // "failure:-1" before any start event.
  Job_Definition_Ptr def = Job_Definition::from_object(doc.get_obj(), Job_Parser_Lookup(), error);
  ASSERT_TRUE(def.get()) << error;
  Job_Ptr job(new Plan_Job(def));
  test::Recording_Sink sink;
  job->report_sink(&sink);
  ASSERT_EQ(job->start_i(nullptr), 0);
  ASSERT_TRUE(job->wait_runs_completed(1, WAIT_MS));
  EXPECT_EQ(sink.joined(), "failure:-1");
}

TEST(JobRun, CancelReachesTheWork) {
  // The cancel must win in both cases: whether the work then returns true or false, the run ends
  // "canceled" with state CANCELED.
  for (bool work_ok : {true, false}) {
    SCOPED_TRACE(work_ok ? "work ends well" : "work fails");
    Probe p;
    probe = &p;
    plan = Plan();
    plan.wait_for_cancel = true;
    plan.work_ok = work_ok;
    Job_Definition_Ptr def = test::definition_from(definition_text(""));
    Job_Ptr job(new Plan_Job(def));
    test::Recording_Sink sink;
    job->report_sink(&sink);
    ASSERT_EQ(job->start_i(nullptr), 0);
    {
      std::unique_lock<std::mutex> guard(p.lock);
      // Waits until wait_for_cancel has set working, so abort_i cannot race ahead of the cancel
      // callback's registration.
      ASSERT_TRUE(p.cv.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return p.working; }));
    }
    EXPECT_EQ(job->abort_i(nullptr), 0);
    ASSERT_TRUE(job->wait_runs_completed(1, WAIT_MS));
    EXPECT_TRUE(p.canceled);
    EXPECT_EQ(sink.joined(), "start log:work canceled");
    EXPECT_EQ(job->activity().state, JOB_STATE_CANCELED);
    probe = nullptr;
  }
  plan = Plan();
}

TEST(JobRun, RunThreadStackAndUid) {
  Probe p;
  probe = &p;
  plan = Plan();
  Job_Definition_Ptr def = test::definition_from(definition_text(""));
  Job_Ptr job(new Plan_Job(def));
  test::Recording_Sink sink;
  job->report_sink(&sink);
  ASSERT_EQ(job->start_i(nullptr), 0);
  ASSERT_TRUE(job->wait_runs_completed(1, WAIT_MS));
  EXPECT_GE(p.stack_size.load(), JOB_RUN_STACK_SIZE);
  const unsigned char uid[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(job->activity().uid), 16),
            std::string(reinterpret_cast<const char*>(uid), 16));
  probe = nullptr;
}

TEST(JobRun, RunArguments) {
  struct Case {
    const char* name;
    bool given;
    Action_Options args;
    std::string seen;
  };
  const Case cases[] = {
      {"none", false, {}, "null"},
      {"empty object", true, {}, "null"},
      {"two members", true, {{"a", 1}, {"b", "x"}}, "a;b;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe p;
    probe = &p;
    plan = Plan();
    // Each case gets a fresh Probe and job so args_seen reflects only this run's arguments.
    Job_Ptr job(new Plan_Job(test::definition_from(definition_text(""))));
    test::Recording_Sink sink;
    job->report_sink(&sink);
    ASSERT_EQ(job->start_i(c.given ? &c.args : nullptr), 0);
    ASSERT_TRUE(job->wait_runs_completed(1, WAIT_MS));
    EXPECT_EQ(p.args_seen, c.seen);
    probe = nullptr;
  }
}

// Counts Counted_Job destructions, showing when the last reference to the job is dropped.
std::atomic<int> jobs_deleted{0};

class Counted_Job : public Plan_Job {
 public:
  using Plan_Job::Plan_Job;
  ~Counted_Job() override { ++jobs_deleted; }
};

// The framework may let go of a job while its run still works.
TEST(JobRun, RunOutlivesTheFrameworksReference) {
  Probe p;
  probe = &p;
  plan = Plan();
  plan.wait_for_cancel = true;
  test::Recording_Sink sink;
  {
    // This Job_Ptr is the test's only reference and is released at the end of the block while the
    // run still waits in wait_for_cancel.
    Job_Ptr job(new Counted_Job(test::definition_from(definition_text(""))));
    job->report_sink(&sink);
    ASSERT_EQ(job->start_i(nullptr), 0);
    std::unique_lock<std::mutex> guard(p.lock);
    ASSERT_TRUE(p.cv.wait_for(guard, std::chrono::milliseconds(WAIT_MS), [&] { return p.working; }));
  }
  {
    std::lock_guard<std::mutex> guard(p.lock);
    // Ends the wait by flagging canceled directly, not through abort_i, so the work returns
    // normally and the run reports "success".
    p.canceled = true;
    p.cv.notify_all();
  }
  // The run's thread deletes the job at its end.
  for (int i = 0; i < 1000 && jobs_deleted == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Exactly one deletion, and only after the run ended, shows the run thread held its own
  // reference past the test's release.
  EXPECT_EQ(jobs_deleted.load(), 1);
  EXPECT_EQ(sink.joined(), "start log:work success");
  probe = nullptr;
}

TEST(JobRun, RunsOnOneResourceNeverOverlap) {
  Probe p;
  probe = &p;
  plan = Plan();
  plan.hold_resource = true;
  Job_Ptr a(new Plan_Job(test::definition_from(definition_text(""))));
  Job_Ptr b(new Plan_Job(test::definition_from(definition_text(""))));
  test::Recording_Sink sink;
  a->report_sink(&sink);
  b->report_sink(&sink);
  // Eight runs in all, four per job, each holding the mutex about 5 ms while yielding, giving the
  // others many chances to enter at once if the mutex failed.
  const unsigned runs = 4;
  for (unsigned i = 0; i < runs; ++i) {
    ASSERT_EQ(a->start_i(nullptr), 0);
    ASSERT_EQ(b->start_i(nullptr), 0);
  }
  ASSERT_TRUE(a->wait_runs_completed(runs, WAIT_MS));
  ASSERT_TRUE(b->wait_runs_completed(runs, WAIT_MS));
  // One at most inside shows no two runs on "res" overlapped, across both jobs and across repeated
  // starts of one job.
  EXPECT_EQ(p.most_inside.load(), 1);
  // The same id gives the same mutex whether passed as a literal or a std::string, and a different
  // id gives another one.
  EXPECT_EQ(&Job_Mutex::get("res"), &Job_Mutex::get(std::string("res")));
  EXPECT_NE(&Job_Mutex::get("res"), &Job_Mutex::get("other"));
  probe = nullptr;
  plan = Plan();
}

}  // namespace
