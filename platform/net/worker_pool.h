/*
 * The workers of an HTTP listener. One is started only when every worker
 * is busy, up to a limit (beyond it a task waits for the first free one),
 * and one left without work for the idle time ends: a burst of connections
 * leaves no crowd of threads behind it.
 */
#ifndef PLATFORM_NET_WORKER_POOL_H
#define PLATFORM_NET_WORKER_POOL_H

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

class Worker_Pool : public httplib::TaskQueue {
 public:
  Worker_Pool(size_t limit, int idle_ms);
  ~Worker_Pool() override;
  Worker_Pool(const Worker_Pool&) = delete;
  Worker_Pool& operator=(const Worker_Pool&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Runs what is queued, then ends every worker; nothing may be queued
  // after it.
  void shutdown() override;

 private:
  typedef std::list<std::thread>::iterator Worker_Ref;
  void work(Worker_Ref self);

  const size_t limit_;
  const std::chrono::milliseconds idle_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> running_;
  // Ended on their own, not yet joined: a thread's stack stays until then.
  std::vector<std::thread> ended_;
  size_t busy_ = 0;
  bool stopping_ = false;
};

#endif
