/*
 * Chunks worked on by threads while their owner goes on with its stream:
 * compressed while the writer gathers the next ones, decompressed while the
 * reader hands out the ones before. A fixed ring of slots bounds the memory;
 * the owner fills the slots in order and takes them back in the same order,
 * whichever worker finishes first.
 */
#ifndef PLATFORM_STORAGE_CHUNK_PIPELINE_H
#define PLATFORM_STORAGE_CHUNK_PIPELINE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/storage/chunk_codec.h"
#include "platform/storage/image_format.h"

namespace storage {

class Chunk_Pipeline {
 public:
  // One chunk on its way. The owner sets the inputs, the job the outputs.
  struct Slot {
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
    Chunk_Header header{};
    uint64_t number = 0;  // of the chunk in its image
    uint64_t offset = 0;  // of the chunk in the file
    size_t result = 0;    // the job's answer
    // Why the job failed (what it threw), "" when it did not: its chunk,
    // and with it the image, is then not to be used.
    char failure[96] = "";
  };
  // Runs on a worker with the worker's own codec; what it throws fails
  // its slot, never the process.
  typedef std::function<void(Chunk_Codec& codec, Slot& slot)> Job;

  // A worker per codec, `slots` chunks in flight at most.
  Chunk_Pipeline(std::vector<std::unique_ptr<Chunk_Codec>> codecs, size_t slots, Job job);
  ~Chunk_Pipeline();
  Chunk_Pipeline(const Chunk_Pipeline&) = delete;
  Chunk_Pipeline& operator=(const Chunk_Pipeline&) = delete;

  // The slot to fill next; null while every slot is in flight.
  Slot* free_slot();
  // Hands the slot from free_slot to the workers.
  void submit();
  // The oldest slot in flight once its job is done, waiting for it when
  // `wait`; null when there is none (or, not waiting, it is not done yet).
  Slot* oldest(bool wait);
  // Gives the oldest slot back to be filled again.
  void release_oldest();
  size_t in_flight() const { return count_; }
  // Workers started; 0 when the host had no thread to give.
  size_t workers() const { return workers_.size(); }

 private:
  enum State { FREE, QUEUED, RUNNING, DONE };
  void work(Chunk_Codec* codec);
  void run_job(Chunk_Codec& codec, Slot& slot);

  Job job_;
  std::vector<Slot> slots_;
  std::vector<State> states_;
  size_t head_ = 0;    // oldest in flight
  size_t count_ = 0;   // in flight
  size_t queued_ = 0;  // next to hand to a worker, counted from head_
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::vector<std::unique_ptr<Chunk_Codec>> codecs_;
  std::vector<std::thread> workers_;
};

// Codecs for the workers of an image of `codec` at `level`, each in its
// caller's thread alone.
bool make_worker_codecs(uint32_t codec, int level, int workers, std::vector<std::unique_ptr<Chunk_Codec>>& out,
                        std::string& why);

}  // namespace storage

#endif
