// Chunks through the worker threads come back in the order they were given,
// whichever worker finishes first, and never more than the slots at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/storage/chunk_pipeline.h"

namespace test {
namespace {

// A codec the job does not use: the order is the job's to upset.
class Idle_Codec : public storage::Chunk_Codec {
 public:
  size_t compress(const void*, size_t, void*, size_t) override { return 0; }
  bool decompress(const void*, size_t, void*, size_t) override { return false; }
};

std::vector<std::unique_ptr<storage::Chunk_Codec>> idle_codecs(int n) {
  std::vector<std::unique_ptr<storage::Chunk_Codec>> out;
  for (int i = 0; i < n; ++i) out.push_back(std::make_unique<Idle_Codec>());
  return out;
}

const uint64_t CHUNKS = 40;

// The first chunk of every `hold_every` is held back until the chunk after
// it is done, so later chunks always finish first.
struct Held_Jobs {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint64_t> finished;  // chunk numbers in the order their jobs ended
  size_t running = 0;
  size_t most_running = 0;

  void run(storage::Chunk_Pipeline::Slot& slot, uint64_t hold_every) {
    std::unique_lock<std::mutex> lock(mutex);
    most_running = std::max(most_running, ++running);
    if (slot.number % hold_every == 0 && slot.number + 1 < CHUNKS) {
      const uint64_t next = slot.number + 1;
      changed.wait_for(lock, std::chrono::seconds(10), [&] {
        return std::find(finished.begin(), finished.end(), next) != finished.end();
      });
    }
    lock.unlock();
    slot.out.assign(slot.in.rbegin(), slot.in.rend());
    slot.result = slot.number * 7;
    lock.lock();
    --running;
    finished.push_back(slot.number);
    changed.notify_all();
  }
};

TEST(Chunk_Pipeline, ResultsComeBackInOrderWhenWorkersFinishOutOfOrder) {
  struct Case {
    const char* name;
    int workers;
    size_t slots;
    uint64_t hold_every;
  };
  const Case cases[] = {
      {"two workers, two slots", 2, 2, 2},
      {"three workers, six slots", 3, 6, 3},
      {"four workers, eight slots", 4, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held_Jobs held;
    storage::Chunk_Pipeline pipeline(idle_codecs(c.workers), c.slots,
                                     [&](storage::Chunk_Codec&, storage::Chunk_Pipeline::Slot& slot) {
                                       held.run(slot, c.hold_every);
                                     });
    const uint64_t chunks = CHUNKS;
    uint64_t given = 0;
    std::vector<uint64_t> taken;
    while (taken.size() < chunks) {
      // Fill every free slot, then take the oldest back.
      while (given < chunks) {
        storage::Chunk_Pipeline::Slot* slot = pipeline.free_slot();
        if (!slot) break;
        EXPECT_LE(pipeline.in_flight(), c.slots);
        slot->number = given;
        slot->in.assign(100 + given, static_cast<unsigned char>(given));
        slot->in.front() = 0xee;
        pipeline.submit();
        ++given;
      }
      storage::Chunk_Pipeline::Slot* slot = pipeline.oldest(true);
      ASSERT_NE(slot, nullptr);
      ASSERT_EQ(slot->out.size(), 100 + slot->number);
      EXPECT_EQ(slot->out.back(), 0xee);
      EXPECT_EQ(slot->result, slot->number * 7);
      taken.push_back(slot->number);
      pipeline.release_oldest();
    }
    EXPECT_EQ(pipeline.oldest(true), nullptr);
    for (uint64_t i = 0; i < chunks; ++i) EXPECT_EQ(taken[i], i);
    // The workers really did finish out of order, and side by side.
    std::lock_guard<std::mutex> lock(held.mutex);
    EXPECT_EQ(held.finished.size(), chunks);
    EXPECT_NE(held.finished, taken);
    EXPECT_LE(held.most_running, static_cast<size_t>(c.workers));
    EXPECT_GE(held.most_running, 2u);
  }
}

TEST(Chunk_Pipeline, StopsWithChunksStillInFlight) {
  Held_Jobs held;
  {
    storage::Chunk_Pipeline pipeline(idle_codecs(2), 4,
                                     [&](storage::Chunk_Codec&, storage::Chunk_Pipeline::Slot& slot) {
                                       held.run(slot, 1000);
                                     });
    for (uint64_t i = 0; i < 4; ++i) {
      storage::Chunk_Pipeline::Slot* slot = pipeline.free_slot();
      ASSERT_NE(slot, nullptr);
      slot->number = i + 1;
      pipeline.submit();
    }
    EXPECT_EQ(pipeline.free_slot(), nullptr);
  }
  // Nothing hangs, and no job runs after the pipeline is gone.
  std::lock_guard<std::mutex> lock(held.mutex);
  EXPECT_EQ(held.running, 0u);
}

}  // namespace
}  // namespace test
