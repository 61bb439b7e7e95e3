// Chunks through the worker threads come back in the order they were given,
// whichever worker finishes first, and never more than the slots at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "codec_fault.h"
#include "platform/storage/chunk_pipeline.h"
#include "platform/storage/image_reader.h"
#include "platform/storage/image_writer.h"
#include "support/process.h"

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

// Some chunks of bytes that compress.
std::vector<unsigned char> image_data() {
  std::vector<unsigned char> data(3 * storage::DEFAULT_CHUNK_SIZE + 100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 / 7);
  return data;
}

// Writes `data` as a zstd image with two workers into `fd`; false, saying
// why, when the writer fails.
bool write_image(int fd, const std::vector<unsigned char>& data, std::string& why) {
  std::unique_ptr<storage::Chunk_Codec> codec;
  if (!storage::make_chunk_codec(storage::CODEC_ZSTD, 1, 0, codec, why)) return false;
  storage::Writer_Tuning tuning;
  tuning.workers = 2;
  tuning.write_back_window = 0;
  storage::Image_Writer writer(fd, storage::Image_Header{storage::CODEC_ZSTD, 1, storage::DEFAULT_CHUNK_SIZE},
                               std::move(codec), tuning);
  return writer.start(why) && writer.write(data.data(), data.size(), why) && writer.finish(why);
}

// Reads the image in `fd` back with two workers into `back`; false, saying
// why, when the reader fails.
bool read_image(int fd, std::vector<unsigned char>& back, std::string& why) {
  back.clear();
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  storage::Image_Reader reader(fd, 2);
  if (!reader.start(why)) return false;
  unsigned char buf[65536];
  ssize_t n;
  while ((n = reader.read(buf, sizeof buf, why)) > 0) back.insert(back.end(), buf, buf + n);
  return n == 0;
}

// Writes and reads back a zstd image with workers asked for; 0 when the
// bytes come back whole.
int round_trip_with_workers() {
  const int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) return 2;
  const std::vector<unsigned char> data = image_data();
  std::vector<unsigned char> back;
  std::string why;
  const int rc = !write_image(fd, data, why) ? 4 : !read_image(fd, back, why) ? 6 : back == data ? 0 : 7;
  close(fd);
  return rc;
}

TEST(Chunk_Pipeline, AHostOutOfThreadsWritesAndReadsWithTheCallersThread) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An unprivileged user allowed no more processes: no thread can start.
    const struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    try {
      std::thread([] {}).join();
      _exit(77);
    } catch (const std::system_error&) {
    }
    try {
      _exit(round_trip_with_workers());
    } catch (...) {
      _exit(8);
    }
  }
  int status = 0;
  for (int i = 0; i < 3000 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the round trip hangs";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "threads cannot be denied here";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A worker whose codec throws (out of memory, say) fails the image it works
// on, writing or reading, with the cause; the process goes on and the next
// image is whole.
TEST(Chunk_Pipeline, AWorkerThatThrowsFailsItsImageOnly) {
  struct Case {
    const char* name;
    bool fault_in_write;  // else in the read of a sound image
  } cases[] = {{"compressing", true}, {"decompressing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run_Result run = run_forked(
        [&](int out) {
          const int fd = memfd_create("image", MFD_CLOEXEC);
          if (fd < 0) return 2;
          const std::vector<unsigned char> data = image_data();
          std::vector<unsigned char> back;
          std::string why;
          bool ok;
          {
            std::unique_ptr<Codec_Fault> fault;
            if (c.fault_in_write) fault = std::make_unique<Codec_Fault>();
            ok = write_image(fd, data, why);
            if (!c.fault_in_write) {
              if (!ok) return 3;
              fault = std::make_unique<Codec_Fault>();
              ok = read_image(fd, back, why);
            }
          }
          close(fd);
          dprintf(out, "%s", why.c_str());
          if (ok) return 4;
          return round_trip_with_workers() == 0 ? 0 : 5;
        },
        10000);
    ASSERT_TRUE(run.finished) << "hangs";
    EXPECT_EQ(run.status, 0) << "the process ended, or the image did not fail: " << run.output;
    EXPECT_NE(run.output.find("std::bad_alloc"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace test
