/*
 * Runs one job on chunks held in a ring of slots, with a worker thread per codec. The owner takes
 * free_slot, fills it and calls submit. A worker takes the queued slots in ring order, runs the
 * job with the lock released, and marks the slot DONE. The owner collects slots through oldest and
 * hands them back with release_oldest, in the order they were submitted. head_, count_ and queued_
 * index the ring from the oldest slot and change under mutex_.
 */
#include "platform/storage/chunk_pipeline.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace storage {

Chunk_Pipeline::Chunk_Pipeline(std::vector<std::unique_ptr<Chunk_Codec>> codecs, size_t slots, Job job)
    : job_(std::move(job)), slots_(slots), states_(slots, FREE), codecs_(std::move(codecs)) {
  // A host out of threads gets fewer workers, or none: the owner then does
  // the work alone.
  try {
    // Each worker gets its own codec, so no codec is used by two threads. When a thread cannot
    // start, the workers already started stay, and workers() counts them.
    for (auto& codec : codecs_) workers_.emplace_back(&Chunk_Pipeline::work, this, codec.get());
  } catch (const std::system_error&) {
  }
}

Chunk_Pipeline::~Chunk_Pipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set under the lock so that no worker misses it between its check and its wait.
    // Queued slots that no worker has taken yet are not run.
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

Chunk_Pipeline::Slot* Chunk_Pipeline::free_slot() {
  // The next free slot is count_ places after head_. With 4 slots, head 3 and 2 in flight, that is
  // slot 1.
  return count_ < slots_.size() ? &slots_[(head_ + count_) % slots_.size()] : nullptr;
}

void Chunk_Pipeline::submit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This marks the slot that free_slot returned, the one count_ places after head_.
    states_[(head_ + count_) % slots_.size()] = QUEUED;
    ++count_;
  }
  work_ready_.notify_one();
}

Chunk_Pipeline::Slot* Chunk_Pipeline::oldest(bool wait) {
  if (count_ == 0) return nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for the head slot itself, so a later slot that finishes first is held back until the
  // slots before it are taken.
  if (wait) work_done_.wait(lock, [this] { return states_[head_] == DONE; });
  return states_[head_] == DONE ? &slots_[head_] : nullptr;
}

void Chunk_Pipeline::release_oldest() {
  std::lock_guard<std::mutex> lock(mutex_);
  states_[head_] = FREE;
  // queued_ counts from head_, so moving head_ on by one lowers it by one.
  head_ = (head_ + 1) % slots_.size();
  --count_;
  --queued_;
}

void Chunk_Pipeline::run_job(Chunk_Codec& codec, Slot& slot) {
  // Nothing here allocates: the failure may be that memory ran out.
  const char* what = nullptr;
  try {
    job_(codec, slot);
  } catch (const std::exception& e) {
    what = e.what()[0] != '\0' ? e.what() : "an exception";
  } catch (...) {
    what = "an unknown exception";
  }
  // snprintf cuts the message to what fits in 96 bytes, and writes "" after a success, clearing a
  // failure left from the slot's last use.
  snprintf(slot.failure, sizeof slot.failure, "%s", what ? what : "");
}

void Chunk_Pipeline::work(Chunk_Codec* codec) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Work is ready while some in-flight slot has not yet been handed to a worker.
    work_ready_.wait(lock, [this] { return stopping_ || queued_ < count_; });
    if (stopping_) return;
    // Incrementing queued_ under the lock gives each slot to exactly one worker.
    const size_t index = (head_ + queued_++) % slots_.size();
    states_[index] = RUNNING;
    lock.unlock();
    run_job(*codec, slots_[index]);
    lock.lock();
    states_[index] = DONE;
    // notify_all, because the owner waits for one particular slot and any slot that finishes may
    // be it.
    work_done_.notify_all();
  }
}

bool make_worker_codecs(uint32_t codec, int level, int workers, std::vector<std::unique_ptr<Chunk_Codec>>& out,
                        std::string& why) {
  out.clear();
  for (int i = 0; i < workers; ++i) {
    std::unique_ptr<Chunk_Codec> one;
    // Each codec gets no threads of its own; the pipeline's workers supply the parallelism.
    if (!make_chunk_codec(codec, level, 0, one, why)) return false;
    // CODEC_NONE gives a null codec on the first pass, leaving `out` empty and the pipeline
    // without workers.
    if (!one) break;
    out.push_back(std::move(one));
  }
  return true;
}

}  // namespace storage
