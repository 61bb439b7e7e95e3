// Tape states turned into job progress by the backup and restore notifiers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "ndmp/job/backup_notifier.h"
#include "ndmp/job/restore_notifier.h"
#include "platform/jobs/job.h"
#include "platform/jobs/job_event_handler.h"

namespace {

const uint64_t GIB = 1ULL << 30;
const uint64_t MAX = std::numeric_limits<uint64_t>::max();
const int NOTHING = -1;  // no progress reported

// Keeps the percentages as the notifier hands them over, before the
// framework's own clamping could hide a wrong one.
class Recording_Handler : public Job_Event_Handler {
 public:
  explicit Recording_Handler(Job& job) : Job_Event_Handler(job) {}
  int handle_progress(int percent, long a, long b, long c) override {
    percents.push_back(percent);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 0);
    return 0;
  }
  std::vector<int> percents;
};

class Progress_Notifier : public ::testing::Test {
 protected:
  Progress_Notifier()
      : job_(new Job(test::definition_from(
            R"({"type":1,"id":"d","uid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",)"
            R"("source":{"id":"s","minor_resource_id":"res"}})"))),
        handler_(*job_) {}

  // What one tape state makes the notifier report; NOTHING when it
  // reports nothing.
  int report(ndm_notifier& notifier, ndmp9_validity valid, uint64_t written) {
    ndmp9_tape_get_state_reply reply;
    memset(&reply, 0, sizeof reply);
    reply.total_space.valid = valid;
    reply.total_space.value = written;
    handler_.percents.clear();
    notifier.notify_tape_state(&reply);
    EXPECT_LE(handler_.percents.size(), 1u);
    return handler_.percents.empty() ? NOTHING : handler_.percents[0];
  }

  Job_Ptr job_;
  Recording_Handler handler_;
};

struct Progress_Case {
  const char* name;
  uint64_t total;    // volume or chain size
  uint64_t current;  // restored before this session (restore only)
  ndmp9_validity valid;
  uint64_t value;    // total_space of the reply
  int backup;        // percent the backup reports
  int restore;       // percent the restore reports
};

TEST_F(Progress_Notifier, PercentFromTapeState) {
  const Progress_Case cases[] = {
      {"invalid total_space", 100, 0, NDMP9_VALIDITY_INVALID, 50, NOTHING, NOTHING},
      {"total_space maybe valid", 100, 0, NDMP9_VALIDITY_MAYBE_VALID, 50, NOTHING, NOTHING},
      {"nothing moved yet", 100, 0, NDMP9_VALIDITY_VALID, 0, 0, 0},
      {"half", 10 * GIB, 0, NDMP9_VALIDITY_VALID, 5 * GIB, 50, 50},
      {"truncated, not rounded", 3, 0, NDMP9_VALIDITY_VALID, 2, 66, 66},
      {"exactly done", 4096, 0, NDMP9_VALIDITY_VALID, 4096, 100, 100},
      {"over-run capped at 100", 1000, 0, NDMP9_VALIDITY_VALID, 5000, 100, 100},
      {"second incarnation continues from the first", 100, 40, NDMP9_VALIDITY_VALID, 30, 30, 70},
      {"second incarnation before its first byte", 100, 40, NDMP9_VALIDITY_VALID, 0, 0, 40},
      {"sizes summing to 0 divide by 10 GiB", 0, 0, NDMP9_VALIDITY_VALID, 5 * GIB, 50, 50},
      {"sizes summing to 0, past 10 GiB", 0, 0, NDMP9_VALIDITY_VALID, 30 * GIB, 100, 100},
      // value * 100 does not fit in 64 bits from here on
      {"sizes near 2^64, half", MAX, 0, NDMP9_VALIDITY_VALID, MAX / 2, 49, 49},
      {"sizes near 2^64, done", MAX, 0, NDMP9_VALIDITY_VALID, MAX, 100, 100},
      {"2^64 written of a small volume", 1000, 0, NDMP9_VALIDITY_VALID, MAX, 100, 100},
      {"restored before plus read pass 2^64", MAX, MAX - 10, NDMP9_VALIDITY_VALID, MAX / 2, 49, 100},
      // a percentage of 2^32 + 1 would be 1 if narrowed before the cap
      {"percentage past 2^32 capped before narrowing", 100, 0, NDMP9_VALIDITY_VALID, (1ULL << 32) + 1, 100,
       100},
      // ... and negative if it wrapped into the sign bit
      {"percentage past 2^31 capped before narrowing", 100, 0, NDMP9_VALIDITY_VALID, (1ULL << 31) + 5, 100,
       100},
  };
  for (const Progress_Case& c : cases) {
    SCOPED_TRACE(c.name);
    ndmp::Backup_Notifier backup(c.total, handler_);
    ndmp::Restore_Notifier restore(c.total, c.current, handler_);
    EXPECT_EQ(report(backup, c.valid, c.value), c.backup);
    EXPECT_EQ(report(restore, c.valid, c.value), c.restore);
  }
}

TEST_F(Progress_Notifier, ChainOfTwoIncarnationsRisesSteadily) {
  // 60 + 40 bytes restored in two sessions.
  const uint64_t sizes[] = {60, 40};
  uint64_t before = 0;
  std::vector<int> seen;
  for (uint64_t size : sizes) {
    ndmp::Restore_Notifier notifier(100, before, handler_);
    for (uint64_t read = 0; read <= size; read += 20) seen.push_back(report(notifier, NDMP9_VALIDITY_VALID, read));
    before += size;
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 20, 40, 60, 60, 80, 100}));
}

TEST_F(Progress_Notifier, ReachesTheJobAsAProgressEvent) {
  test::Recording_Sink sink;
  job_->report_sink(&sink);
  Job_Event_Handler handler(*job_);
  ndmp::Backup_Notifier notifier(200, handler);
  ndm_notifier& base = notifier;
  ndmp9_tape_get_state_reply reply;
  memset(&reply, 0, sizeof reply);
  reply.total_space.valid = NDMP9_VALIDITY_VALID;
  reply.total_space.value = 150;
  base.notify_tape_state(&reply);
  const std::vector<json_spirit::Object> lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("event").get_str(), "progress");
  EXPECT_EQ(lines[0].at("percent").get_int(), 75);
}

}  // namespace
