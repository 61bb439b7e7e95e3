#include "platform/rpc/json_rpc_handler.h"

#include <ace/Log_Msg.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

#include "brt/natoi.h"

JSON_RPC_Handler::~JSON_RPC_Handler() {}

int JSON_RPC_Handler::init(int, char*[]) { return 0; }

int JSON_RPC_Handler::fini() { return 0; }

JSON_RPC_Thread_Handler::~JSON_RPC_Thread_Handler() { JSON_RPC_Thread_Handler::fini(); }

bool JSON_RPC_Thread_Handler::set_option(const std::string& name, long value) {
  if (name == "threads" && value >= 1 && value <= MAX_THREADS) {
    threads_ = static_cast<size_t>(value);
    return true;
  }
  if (name == "queue" && value >= 0 && value <= MAX_QUEUE) {
    queue_limit_ = static_cast<size_t>(value);
    return true;
  }
  if (name == "call_time_limit_ms" && value >= -1 && value <= INT_MAX) {
    call_limit_ms_ = static_cast<int>(value);
    return true;
  }
  return false;
}

int JSON_RPC_Thread_Handler::init(int argc, char* argv[]) {
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i] ? argv[i] : "";
    const char* equals = std::strchr(arg, '=');
    long value = 0;
    if (equals) {
      const char* end = arg + std::strlen(arg);
      const char* stop = nullptr;
      errno = 0;
      value = natoi<long>(equals + 1, end, &stop);
      if (errno != 0 || stop != end) equals = nullptr;
    }
    if (!equals || !set_option(std::string(arg, equals), value)) {
      ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: unusable argument '%s'\n"), arg));
      return -1;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!workers_.empty()) return 0;
  stopping_ = false;
  try {
    for (size_t i = 0; i < threads_; ++i) workers_.emplace_back(&JSON_RPC_Thread_Handler::work, this);
  } catch (const std::exception& e) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: cannot start its workers: %s\n"), e.what()));
    stopping_ = true;
    queued_.notify_all();
    return -1;  // fini joins those that started
  }
  return 0;
}

int JSON_RPC_Thread_Handler::fini() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  queued_.notify_all();
  for (auto& w : workers) w.join();
  return 0;
}

int JSON_RPC_Thread_Handler::handle(const std::shared_ptr<JSON_RPC_Channel>& channel,
                                    const std::shared_ptr<const JSON_RPC_Object>& obj) {
  bool stopping = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Calls whose callers gave up hold no place.
    if (queue_.size() + busy_ >= workers_.size() + queue_limit_) {
      for (auto c = queue_.begin(); c != queue_.end();) {
        if (!c->channel->abandoned()) {
          ++c;
          continue;
        }
        c->channel->close();
        c = queue_.erase(c);
      }
    }
    if (!stopping_ && !workers_.empty() && queue_.size() + busy_ < workers_.size() + queue_limit_) {
      queue_.push_back(Call{channel, obj});
      queued_.notify_one();
      return 0;
    }
    stopping = stopping_;
  }
  return refuse(Call{channel, obj}, stopping ? "Server stopping" : "Server busy, try again later");
}

int JSON_RPC_Thread_Handler::refuse(const Call& call, const char* why) {
  int rc = -1;
  if (call.obj->type() == JSON_RPC_Object::TYPE_REQUEST)
    rc = call.channel->send_error(JSON_RPC_E_INTERNAL_ERROR, call.obj->id(), why);
  call.channel->close();
  return rc;
}

void JSON_RPC_Thread_Handler::stop_calls() {
  std::deque<Call> queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queued.swap(queue_);
  }
  queued_.notify_all();
  for (const Call& call : queued) refuse(call, "Server stopping");
  cut_running_calls();
}

void JSON_RPC_Thread_Handler::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to serve
    Call call = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    if (call.channel->abandoned())
      call.channel->close();
    else
      serve(call);
    lock.lock();
    --busy_;
  }
}

void JSON_RPC_Thread_Handler::serve(const Call& call) {
  try {
    handle_object(*call.channel, *call.obj);
  } catch (const std::exception& e) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: exception '%s'\n"), e.what()));
    if (call.obj->type() == JSON_RPC_Object::TYPE_REQUEST)
      call.channel->send_error(JSON_RPC_E_INTERNAL_ERROR, call.obj->id(), "Internal error");
  } catch (...) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("JSON-RPC handler: unknown exception\n")));
    if (call.obj->type() == JSON_RPC_Object::TYPE_REQUEST)
      call.channel->send_error(JSON_RPC_E_INTERNAL_ERROR, call.obj->id(), "Internal error");
  }
  call.channel->close();
}

int JSON_RPC_Thread_Handler::handle_object(JSON_RPC_Channel& channel, const JSON_RPC_Object& obj) {
  int rc = handle_object_i(channel, obj);
  handle_object_post(channel, obj, rc);
  return rc;
}

void JSON_RPC_Thread_Handler::handle_object_post(JSON_RPC_Channel&, const JSON_RPC_Object&, int) {}
