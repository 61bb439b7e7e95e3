#include "platform/net/worker_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>

namespace {

void join_all(std::vector<std::thread>& threads) {
  for (std::thread& t : threads) t.join();
  threads.clear();
}

}  // namespace

Worker_Pool::Worker_Pool(size_t limit, int idle_ms)
    : limit_(std::max<size_t>(limit, 1)), idle_(std::max(idle_ms, 1)) {}

Worker_Pool::~Worker_Pool() { shutdown(); }

void Worker_Pool::enqueue(std::function<void()> fn) {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended.swap(ended_);
    jobs_.push_back(std::move(fn));
    bool started = false;
    if (jobs_.size() > running_.size() - busy_ && running_.size() < limit_) {
      try {
        running_.emplace_back();
        const Worker_Ref self = std::prev(running_.end());
        // It waits for the lock held here before it looks at itself.
        *self = std::thread(&Worker_Pool::work, this, self);
        started = true;
      } catch (const std::exception& e) {
        running_.pop_back();
        std::fprintf(stderr, "HTTP server: cannot start a worker: %s\n", e.what());
      }
    }
    if (!started) ready_.notify_one();
  }
  join_all(ended);
}

void Worker_Pool::shutdown() {
  std::list<std::thread> running;
  std::vector<std::thread> ended;
  {
    // From here on no worker retires: the lists are the shutdown's alone.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    running.swap(running_);
    ended.swap(ended_);
  }
  ready_.notify_all();
  for (std::thread& t : running) t.join();
  join_all(ended);
}

void Worker_Pool::work(Worker_Ref self) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const bool woken = ready_.wait_for(lock, idle_, [this] { return stopping_ || !jobs_.empty(); });
    if (!woken) {
      // Idle for its time: it ends, and joins those that ended before it,
      // so that at most one ended thread waits to be joined.
      std::vector<std::thread> before;
      before.swap(ended_);
      ended_.push_back(std::move(*self));
      running_.erase(self);
      lock.unlock();
      join_all(before);
      return;
    }
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    job();
    lock.lock();
    --busy_;
  }
}
