#include "platform/rpc/json_rpc_endpoint.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "brt/factory_kind.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"
#include "platform/net/descriptor_limit.h"
#include "platform/net/exclusive_listen.h"
#include "platform/net/guarded_http_server.h"

using json_spirit::Array;
using json_spirit::Value;

namespace {

typedef void (*Deleter)(void*);

// How often a call's wait looks whether its caller is still there.
const std::chrono::milliseconds CALLER_WATCH_INTERVAL(200);
typedef void* (*Handler_Factory)(Deleter*);

// The text of one reply. A result the writer refuses (bad UTF-8 from a
// peer, say) is not sent half-made: the caller gets an error for that call
// alone, under the call's id.
std::string reply_text(const Value& reply) {
  std::string text;
  if (json_spirit::generate_json(reply, text)) return text;
  const Value* id = reply.type() == json_spirit::obj_type ? json_spirit::object_get_value(reply.get_obj(), "id")
                                                         : nullptr;
  json_spirit::generate_json(JSON_RPC_Object::error_reply(JSON_RPC_E_INTERNAL_ERROR, id ? *id : Value(),
                                                          "Internal error, reply not representable")
                                 .to_value(),
                             text);
  return text;
}

std::string error_text(int code, const std::string& message) {
  return reply_text(JSON_RPC_Object::error_reply(code, Value(), message).to_value());
}

}  // namespace

struct JSON_RPC_Endpoint::Bound {
  void* library = nullptr;
  JSON_RPC_Handler* handler = nullptr;
  Deleter deleter = nullptr;

  ~Bound() {
    if (handler) {
      handler->fini();
      if (deleter) deleter(handler);
    }
    if (library) dlclose(library);
  }
};

// The channel of one call: keeps the reply until the endpoint takes it, or
// until the call's time is up.
class JSON_RPC_Endpoint::Reply_Slot : public JSON_RPC_Channel {
 public:
  // `limit_ms` from `arrived` on; negative: no limit.
  explicit Reply_Slot(const JSON_RPC_Object& call, const std::string& caller = std::string(), int limit_ms = -1,
                      std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now())
      : id_(call.id()),
        caller_(caller),
        limit_ms_(limit_ms),
        deadline_(arrived + std::chrono::milliseconds(std::max(limit_ms, 0))) {}

  const std::string& caller() const override { return caller_; }

  std::chrono::steady_clock::time_point deadline() const override {
    return limit_ms_ < 0 ? std::chrono::steady_clock::time_point::max() : deadline_;
  }

  // A reply from the deadline on is not taken, even when take() has not
  // woken yet: the caller is told it came too late, whichever thread runs
  // first.
  int send(const JSON_RPC_Object& obj) override {
    Value reply = obj.to_value();
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || replied_ || abandoned_ || past_deadline()) return -1;
    reply_ = std::move(reply);
    replied_ = true;
    return 0;
  }

  void close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    on_gone_ = nullptr;
    done_.notify_all();
  }

  bool abandoned() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return abandoned_;
  }

  void when_abandoned(std::function<void()> gone) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!abandoned_) {
        if (!closed_) on_gone_ = std::move(gone);
        return;
      }
    }
    gone();
  }

  // The caller no longer waits: the handler is told, once.
  void abandon() {
    std::function<void()> gone;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (abandoned_) return;
      abandoned_ = true;
      gone.swap(on_gone_);
    }
    if (gone) gone();
  }

  // Waits until the handler is done, the call's time is up or `caller_gone`
  // says so (asked every little while): false, and the call abandoned, in
  // the last case. A request left unanswered gets an internal error rather
  // than no reply at all, and a reply that comes too late is not taken.
  bool take(const std::function<bool()>& caller_gone, Value& reply) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      auto until = std::chrono::steady_clock::now() + CALLER_WATCH_INTERVAL;
      if (limit_ms_ >= 0) until = std::min(until, deadline_);
      if (done_.wait_until(lock, until, [this] { return closed_; })) break;
      if (past_deadline()) break;
      if (caller_gone && caller_gone()) {
        lock.unlock();
        abandon();
        return false;
      }
    }
    if (!replied_ && past_deadline()) {
      lock.unlock();
      abandon();
      reply = JSON_RPC_Object::error_reply(JSON_RPC_E_INTERNAL_ERROR, id_,
                                           "Internal error, no reply within " + std::to_string(limit_ms_) + " ms")
                  .to_value();
      return true;
    }
    if (!replied_)
      reply = JSON_RPC_Object::error_reply(JSON_RPC_E_INTERNAL_ERROR, id_, "Internal error, no reply").to_value();
    else
      reply = std::move(reply_);
    return true;
  }

 private:
  bool past_deadline() const { return limit_ms_ >= 0 && std::chrono::steady_clock::now() >= deadline_; }

  const Value id_;
  const std::string caller_;
  const int limit_ms_;
  const std::chrono::steady_clock::time_point deadline_;
  bool abandoned_ = false;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  Value reply_;
  bool replied_ = false;
  bool closed_ = false;  // by the handler
  std::function<void()> on_gone_;
};

JSON_RPC_Endpoint::JSON_RPC_Endpoint() {}

JSON_RPC_Endpoint::~JSON_RPC_Endpoint() {
  stop();
  unbind_all();
}

void JSON_RPC_Endpoint::unbind_all() {
  methods_.clear();
  while (!order_.empty()) order_.pop_back();
  held_calls_ = 0;
}

bool JSON_RPC_Endpoint::bind_methods(const std::vector<Endpoint_Binding>& bindings, std::string* error) {
  std::vector<std::shared_ptr<Bound>> made;
  auto fail = [&](const Endpoint_Binding& b, const std::string& why) {
    if (error) {
      *error = (b.line ? "line " + std::to_string(b.line) + ": " : std::string()) + b.method + ": " + why;
    }
    while (!made.empty()) made.pop_back();
    return false;
  };
  size_t held = held_calls_;
  for (const Endpoint_Binding& b : bindings) {
    if (methods_.count(b.method)) return fail(b, "bound twice");
    auto bound = std::make_shared<Bound>();
    made.push_back(bound);
    bound->library = dlopen(b.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!bound->library) {
      const char* why = dlerror();
      return fail(b, why ? why : "cannot open " + b.library);
    }
    auto factory = reinterpret_cast<Handler_Factory>(dlsym(bound->library, b.factory.c_str()));
    if (!factory) return fail(b, "no factory " + b.factory + " in " + b.library);
    void* object = factory(&bound->deleter);
    if (!object) return fail(b, b.factory + " made no handler");
    // A factory of another kind is refused, not called through the wrong class.
    bound->handler = brt::made_as<JSON_RPC_Handler>(object);
    if (!bound->handler) {
      const std::string kind = brt::class_name(brt::made_type(object));
      if (bound->deleter) bound->deleter(object);
      return fail(b, b.factory + " makes " + kind + ", which is no JSON_RPC_Handler");
    }
    std::vector<char*> argv;
    for (const std::string& a : b.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (bound->handler->init(static_cast<int>(b.args.size()), argv.data()) != 0)
      return fail(b, "the handler refused its arguments");
    held += std::min<size_t>(bound->handler->max_calls(), MAX_HELD_CALLS + 1);
    if (held > MAX_HELD_CALLS)
      return fail(b, "the methods would hold more than " + std::to_string(MAX_HELD_CALLS) + " calls together");
  }
  held_calls_ = held;
  for (size_t i = 0; i < made.size(); ++i) {
    methods_[bindings[i].method] = made[i];
    order_.push_back(made[i]);
  }
  // Every call held keeps its caller's connection: together they fit in
  // what the listener keeps open, with room for a fresh caller.
  const size_t connections = Guarded_HTTP_Server::connections_for(soft_descriptor_limit());
  for (const auto& bound : order_)
    bound->handler->limit_held_calls(held_calls_per_method(connections, order_.size()));
  return true;
}

size_t JSON_RPC_Endpoint::held_calls_per_method(size_t connections, size_t methods) {
  return std::max<size_t>((connections - connections / 4) / std::max<size_t>(methods, 1), 1);
}

std::shared_ptr<JSON_RPC_Endpoint::Reply_Slot> JSON_RPC_Endpoint::dispatch(
    const Value& call, const std::string& caller, std::chrono::steady_clock::time_point arrived) {
  auto obj = std::make_shared<JSON_RPC_Object>();
  std::string why;
  if (!obj->read_call(call, &why)) {
    auto slot = std::make_shared<Reply_Slot>(*obj);
    slot->send_error(JSON_RPC_E_INVALID_REQUEST, obj->id(), "Invalid Request: " + why);
    slot->close();
    return slot;
  }
  auto found = methods_.find(obj->method());
  if (found == methods_.end()) {
    if (obj->type() != JSON_RPC_Object::TYPE_REQUEST) return nullptr;
    auto slot = std::make_shared<Reply_Slot>(*obj);
    slot->send_error(JSON_RPC_E_METHOD_NOT_FOUND, obj->id(), "Method not found");
    slot->close();
    return slot;
  }
  auto slot = std::make_shared<Reply_Slot>(*obj, caller, found->second->handler->call_time_limit_ms(), arrived);
  found->second->handler->handle(slot, obj);
  return obj->type() == JSON_RPC_Object::TYPE_REQUEST ? slot : nullptr;
}

std::string JSON_RPC_Endpoint::answer(const std::string& body, const std::string& caller,
                                      const std::function<bool()>& caller_gone) {
  if (body.size() > MAX_BODY_BYTES)
    return error_text(JSON_RPC_E_INVALID_REQUEST,
                      "Invalid Request: body larger than " + std::to_string(MAX_BODY_BYTES) + " bytes");
  Value call;
  std::string why;
  if (!json_spirit::parse_json(body, call, &why)) return error_text(JSON_RPC_E_PARSE_ERROR, "Parse error: " + why);

  const bool batch = call.type() == json_spirit::array_type;
  if (batch && call.get_array().empty()) return error_text(JSON_RPC_E_INVALID_REQUEST, "Invalid Request: empty batch");
  // Every call is handed over before any reply is waited for, so the calls
  // of a batch run side by side. Their time counts from the request's
  // arrival: a handler that takes its time before it queues a call (a
  // name looked up) cannot add up one call's limit for each of the batch.
  const auto arrived = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<Reply_Slot>> slots;
  if (batch) {
    for (const Value& element : call.get_array()) slots.push_back(dispatch(element, caller, arrived));
  } else {
    slots.push_back(dispatch(call, caller, arrived));
  }
  std::string replies;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) continue;
    Value reply;
    if (!slots[i]->take(caller_gone, reply)) {
      // Nobody to answer: the other calls let go too.
      for (size_t j = i + 1; j < slots.size(); ++j)
        if (slots[j]) slots[j]->abandon();
      return std::string();
    }
    replies += (replies.empty() ? "" : ",") + reply_text(reply);
  }
  if (!batch || replies.empty()) return replies;
  return "[" + replies + "]";
}

int JSON_RPC_Endpoint::listen(const std::string& address, int port, const HTTP_Limits& limits,
                              std::string* error) {
  server_.reset(new Guarded_HTTP_Server(limits));
  server_->set_payload_max_length(MAX_BODY_BYTES);
  // The body is JSON whatever the client calls it (curl -d says a form).
  server_->post_body("/", [this](const httplib::Request& req, const std::string& body, httplib::Response& res) {
    std::string text = answer(body, req.remote_addr, &Guarded_HTTP_Server::client_gone);
    if (text.empty()) {
      res.status = 204;
      return;
    }
    res.set_content(text, "application/json");
  });
  server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413)
      res.set_content(error_text(JSON_RPC_E_INVALID_REQUEST, "Invalid Request: body larger than " +
                                                                 std::to_string(MAX_BODY_BYTES) + " bytes"),
                      "application/json");
  });
  return bind_exclusive(*server_, address, port, error);
}

size_t JSON_RPC_Endpoint::max_connections() const { return server_ ? server_->max_connections() : 0; }

bool JSON_RPC_Endpoint::serve() { return server_ && server_->listen_after_bind(); }

bool JSON_RPC_Endpoint::running() const { return server_ && server_->is_running(); }

void JSON_RPC_Endpoint::stop() {
  // The HTTP workers wait for their calls' replies, and the stop for the
  // workers: calls held to their time limit would hold the stop as long.
  for (const auto& bound : order_) bound->handler->stop_calls();
  if (server_) server_->stop();
}
