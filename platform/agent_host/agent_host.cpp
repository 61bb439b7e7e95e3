/*
 * Loads one shared library and calls its named factory functions to make instance handlers, job
 * creators and service objects. Each object is initialised with its configured arguments, and then
 * JSON-RPC methods may be bound and served on a thread of their own. Each factory hands back a raw
 * object and the library's deleter; make() checks the object's type and keeps both pointers, so
 * stop() can end each object with fini() and give it back through that deleter. start() runs the
 * four stages in a fixed order and calls stop() on the first failure, which undoes in reverse
 * whatever had been recorded. stop() clears every list and resets the endpoint, so a second call,
 * such as the destructor's, finds nothing left to end.
 */
#include "platform/agent_host/agent_host.h"

#include <dlfcn.h>

#include <chrono>

#include <ace/Service_Object.h>

#include "brt/factory_kind.h"
#include "platform/jobs/job_creator.h"
#include "platform/runtime/arg_vector.h"
#include "platform/rpc/instance_handler.h"
#include "platform/rpc/json_rpc_endpoint.h"

namespace {

// This bounds start_rpc's wait: 10000 polls of at least 1 ms each, so ten seconds or more before
// giving up.
const int RPC_START_WAIT_MS = 10000;

template <typename T>
void give_back(T* object, void (*deleter)(void*)) {
  // Nothing is given back when either the object or the deleter is null.
  if (object && deleter) deleter(object);
}

}  // namespace

Agent_Host::Agent_Host(const Host_Config& config) : config_(config) {}

Agent_Host::~Agent_Host() { stop(); }

std::string Agent_Host::where(const Host_Factory& f) const {
  return (config_.path.empty() ? "" : config_.path + ", ") + "line " + std::to_string(f.line) + ": ";
}

template <typename T>
bool Agent_Host::make(const Host_Factory& f, Made<T>& made, std::string* error) {
  typedef void* (*Factory)(Deleter*);
  // The factory is looked up by name in the handle that start() opened. The factory receives the
  // deleter by pointer and may leave it null.
  auto factory = reinterpret_cast<Factory>(dlsym(library_, f.factory.c_str()));
  if (!factory) {
    if (error) *error = config_.library + " has no " + f.factory;
    return false;
  }
  made.name = f.name;
  Deleter deleter = nullptr;
  void* object = factory(&deleter);
  if (!object) {
    if (error) *error = f.factory + " gave nothing";
    return false;
  }
  // A null here is reported as the wrong kind of object. The object is then given back at once,
  // since nothing else holds it.
  made.object = brt::made_as<T>(object);
  if (!made.object) {
    if (error) {
      *error = where(f) + f.factory + " makes " + brt::class_name(brt::made_type(object)) + ", which is no " +
               brt::class_name(typeid(T));
    }
    give_back(object, deleter);
    return false;
  }
  made.raw = object;
  made.deleter = deleter;
  return true;
}

bool Agent_Host::start(std::string* error) {
  // The library stays loaded to the end of the process: threads and
  // records it made may outlive every object given back.
  library_ = dlopen(config_.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    if (error) *error = dlerror();
    return false;
  }
  // The && chain stops at the first stage that fails, leaving the later stages unstarted. stop()
  // then ends whatever the earlier stages recorded.
  if (start_instances(error) && start_job_creators(error) && start_services(error) && start_rpc(error)) return true;
  stop();
  return false;
}

bool Agent_Host::start_instances(std::string* error) {
  for (const Host_Factory& f : config_.instances) {
    Made<Instance_Handler> made;
    if (!make(f, made, error)) return false;
    // The handler is recorded before init, so stop() calls fini on a handler whose init or probe
    // failed. Services are treated differently.
    instance_handlers_.push_back(made);
    Arg_Vector args(f.name, f.args);
    if (made.object->init(args.argc(), args.argv()) != 0) {
      if (error) *error = f.factory + ": init failed";
      return false;
    }
    Instance_Map found;
    if (made.object->probe_instances(found) != 0) {
      if (error) *error = f.factory + ": probe_instances failed";
      return false;
    }
    for (const auto& i : found) {
      std::string state;
      // Each entry is the instance name, a space, and the text get_state returns.
      instances_.push_back(i.first + " " + made.object->get_state(i.first, state));
    }
  }
  return true;
}

bool Agent_Host::start_job_creators(std::string* error) {
  for (const Host_Factory& f : config_.job_creators) {
    Made<Job_Creator> made;
    if (!make(f, made, error)) return false;
    job_creators_.push_back(made);
    Arg_Vector args(f.name, f.args);
    // The creator's own arguments follow the name, as getopt expects.
    if (made.object->init(args.argc(), args.argv()) != 0) {
      if (error) *error = f.factory + ": init failed";
      return false;
    }
  }
  return true;
}

bool Agent_Host::start_services(std::string* error) {
  for (const Host_Factory& f : config_.services) {
    Made<ACE_Service_Object> made;
    if (!make(f, made, error)) return false;
    Arg_Vector args(f.name, f.args);
    if (made.object->init(args.argc(), args.argv()) != 0) {
      // A service whose init failed is not ended by fini.
      give_back(made.raw, made.deleter);
      if (error) *error = where(f) + "service " + f.name + " did not start (the log above says why)";
      return false;
    }
    // Only services whose init succeeded are recorded, so stop() calls fini only on services that
    // started.
    services_.push_back(made);
  }
  return true;
}

bool Agent_Host::start_rpc(std::string* error) {
  // With no listen address there is no endpoint, no methods are bound, and rpc_port_ stays -1.
  if (config_.listen_address.empty()) return true;
  endpoint_.reset(new JSON_RPC_Endpoint);
  if (!endpoint_->bind_methods(config_.methods, error)) {
    if (error && !config_.path.empty()) *error = config_.path + ", " + *error;
    return false;
  }
  rpc_port_ = endpoint_->listen(config_.listen_address, config_.listen_port, config_.listen_limits, error);
  if (rpc_port_ < 0) return false;
  JSON_RPC_Endpoint* endpoint = endpoint_.get();
  // The thread gets the raw pointer. stop() resets endpoint_ only after joining this thread.
  rpc_thread_ = std::thread([endpoint] { endpoint->serve(); });
  // A stop must find it serving, or it would not be heard.
  for (int waited_ms = 0; !endpoint->running(); ++waited_ms) {
    if (waited_ms >= RPC_START_WAIT_MS) {
      if (error) *error = "the JSON-RPC endpoint did not start serving";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Agent_Host::stop() {
  if (endpoint_) {
    // The endpoint is stopped and its thread joined before the endpoint is destroyed.
    endpoint_->stop();
    if (rpc_thread_.joinable()) rpc_thread_.join();
    endpoint_.reset();  // its handlers go back to the library
  }
  rpc_port_ = -1;
  // Services go first, then job creators, then instance handlers, each list walked back to front.
  // This is the reverse of the order start() made them.
  for (auto s = services_.rbegin(); s != services_.rend(); ++s) {
    s->object->fini();
    give_back(s->raw, s->deleter);
  }
  services_.clear();
  for (auto c = job_creators_.rbegin(); c != job_creators_.rend(); ++c) {
    c->object->fini();
    give_back(c->raw, c->deleter);
  }
  job_creators_.clear();
  for (auto h = instance_handlers_.rbegin(); h != instance_handlers_.rend(); ++h) {
    h->object->fini();
    give_back(h->raw, h->deleter);
  }
  instance_handlers_.clear();
}
