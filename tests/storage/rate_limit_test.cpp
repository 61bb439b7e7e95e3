// Rate limits pace the stream, on a clock the test holds.
#include "platform/storage/rate_throttle.h"
#include "storage_fixture.h"

namespace test {
namespace {

// Fake_Clock counts time in nanoseconds.
const uint64_t SECOND = 1000000000ull;

// Time moves only when someone sleeps or the test moves it.
class Fake_Clock : public storage::Storage_Clock {
 public:
  explicit Fake_Clock(uint32_t start_second) : start_second_(start_second) {}
  uint64_t now_ns() override { return now_; }
  // Whole elapsed seconds are added to the start second and wrapped at 86400, so windows are
  // matched against a time of day.
  uint32_t second_of_day() override { return static_cast<uint32_t>((start_second_ + now_ / SECOND) % 86400); }
  void sleep_ns(uint64_t ns) override {
    // Sleeping moves time and is tallied; advance moves time without counting as a wait.
    now_ += ns;
    slept_ += ns;
  }
  void advance(uint64_t ns) { now_ += ns; }
  uint64_t slept() const { return slept_; }

 private:
  uint32_t start_second_;
  uint64_t now_ = 0;
  uint64_t slept_ = 0;
};

// Each window is {first second, last second, bytes per second}, and the bounds are inclusive. With
// the rate in force, the second and third 1000-byte transfers wait one second each, which gives 2
// s. At 500/s each one waits 2 s, which gives 4 s. With a rate of 100, 1000 bytes would need 10 s,
// but the wait stops after 1 s, when the clock leaves second 3600. At 8e9/s, 4e9 bytes cost 0.5 s.
TEST(RateThrottle, WaitsAsTheWindowsAsk) {
  struct Case {
    const char* name;
    Rate_Limits::Entries_Type windows;
    uint32_t start_second;
    std::vector<size_t> transfers;
    uint64_t idle_before_last_ns;  // the caller pauses before the last transfer
    uint64_t slept_ns;
  };
  const Case cases[] = {
      {"no windows", {}, 3600, {1000, 1000, 1000}, 0, 0},
      {"window in force", {{3000, 4000, 1000}}, 3600, {1000, 1000, 1000}, 0, 2 * SECOND},
      {"window elsewhere in the day", {{0, 3599, 1000}}, 3600, {1000, 1000, 1000}, 0, 0},
      {"edges are inside", {{3600, 3600, 1000}}, 3600, {500, 500}, 0, SECOND / 2},
      {"lowest rate of overlapping windows", {{0, 86399, 1000}, {3000, 4000, 500}}, 3600, {1000, 1000, 1000}, 0,
       4 * SECOND},
      {"rate 0 is no limit", {{0, 86399, 0}}, 3600, {1000, 1000}, 0, 0},
      {"wait ends with the window", {{3600, 3600, 100}}, 3600, {1000, 1000}, 0, SECOND},
      {"idle time is not saved up", {{0, 86399, 1000}}, 3600, {1000, 1000, 1000}, 10 * SECOND, SECOND},
      {"rates above 4 GiB/s", {{0, 86399, 8000000000ull}}, 3600, {4000000000u, 4000000000u}, 0, SECOND / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake_Clock clock(c.start_second);
    storage::Rate_Throttle throttle;
    throttle.reset(c.windows, &clock);
    for (size_t i = 0; i < c.transfers.size(); ++i) {
      // The pause comes before waiting, so it can cover the debt but must not leave credit for
      // later transfers.
      if (i + 1 == c.transfers.size()) clock.advance(c.idle_before_last_ns);
      throttle.wait();
      throttle.charge(c.transfers[i]);
    }
    EXPECT_EQ(clock.slept(), c.slept_ns);
  }
}

class Rate_Limited : public Pool_Test {};

TEST_F(Rate_Limited, DestinationPacesWritesSourcePacesReads) {
  const size_t record = 65536;
  const Bytes data = make_bytes(4 * record, 3);
  // The destination limit paces the writer and the source limit paces the reader.
  options_.rate_limits.dest_rate_limits = {{0, 86399, 2 * record}};
  options_.rate_limits.src_rate_limits = {{0, 86399, record}};

  // Each side has its own clock, so the writer's and the reader's waits are tallied apart.
  Fake_Clock write_clock(0);
  Client_IO_Ex writer(&write_clock);
  ASSERT_TRUE(writer.connect(uri_, options_));
  ASSERT_TRUE(writer.open("img", Client_IO_Base::OPEN_WRITE, 0, 0));
  for (size_t at = 0; at < data.size(); at += record) ASSERT_EQ(writer.write(data.data() + at, record), record);
  ASSERT_TRUE(writer.close());
  // Four records at two per second: the last goes at 1.5 s.
  EXPECT_EQ(write_clock.slept(), 3 * SECOND / 2);

  Fake_Clock read_clock(0);
  Client_IO_Ex reader(&read_clock);
  ASSERT_TRUE(reader.connect(uri_, options_));
  ASSERT_TRUE(reader.open("img", Client_IO_Base::OPEN_READ, 0, 0));
  const Read_Result r = read_to_end(reader, record);
  EXPECT_TRUE(r.bytes == data);
  // Four records and the read that finds the end, at one per second.
  EXPECT_EQ(read_clock.slept(), 4 * SECOND);
}

}  // namespace
}  // namespace test
