// The NDMP instance handler, created through its exported factory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/rpc/instance_handler.h"

namespace {

// The factory returns a new handler and writes its matching deleter through the out-parameter.
// This test frees handlers through that deleter.
typedef void (*Deleter)(void*);
typedef Instance_Handler* (*Factory)(Deleter*);

TEST(NDMP_Instance, ProbeTwiceLeavesOneFreshEntryAndAlwaysEnabled) {
  // RTLD_NOW resolves every symbol at open, so a missing one fails here with dlerror's text rather
  // than later.
  void* lib = dlopen(TAPEAGENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto make = reinterpret_cast<Factory>(dlsym(lib, "_make_NDMP_Instance_Handler"));
  ASSERT_NE(make, nullptr);
  Deleter deleter = nullptr;
  Instance_Handler* handler = make(&deleter);
  ASSERT_NE(handler, nullptr);
  // The deleter handed out must be the library's exported _gobble_NDMP_Instance_Handler.
  EXPECT_EQ(deleter, reinterpret_cast<Deleter>(dlsym(lib, "_gobble_NDMP_Instance_Handler")));
  EXPECT_EQ(handler->name(), "NDMP");
  EXPECT_EQ(handler->init(0, nullptr), 0);

  Instance_Map instances;
  auto other = std::make_shared<Instance>();
  instances["Other"] = other;
  // Probing adds an NDMP entry beside the existing one and leaves the existing one in place.
  ASSERT_EQ(handler->probe_instances(instances), 0);
  ASSERT_EQ(instances.size(), 2u);
  std::shared_ptr<Instance> first = instances["NDMP"];
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, "ndmp");
  EXPECT_EQ(first->name, "NDMP");
  EXPECT_EQ(first->uuid, "");
  EXPECT_EQ(first->options, (json_spirit::Object{{"is_proxy", true}}));

  ASSERT_EQ(handler->probe_instances(instances), 0);
  EXPECT_EQ(instances.size(), 2u);
  // A second probe replaces the NDMP entry with a new object instead of updating it.
  EXPECT_NE(instances["NDMP"], first);  // a fresh object
  EXPECT_EQ(instances["Other"], other);

  std::string state;
  EXPECT_EQ(handler->get_state("NDMP", state), "enabled");
  state.clear();
  // Any name, known or not, is enabled, and the state is also written to the out-parameter.
  EXPECT_EQ(handler->get_state("no such instance", state), "enabled");
  EXPECT_EQ(state, "enabled");
  std::map<std::string, std::string> states;
  EXPECT_EQ(handler->get_states(instances, states), 0);
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"NDMP", "enabled"}, {"Other", "enabled"}}));
  EXPECT_EQ(handler->logon("NDMP", "user", "password", nullptr), 0);

  EXPECT_EQ(handler->fini(), 0);
  deleter(handler);
  deleter(nullptr);  // harmless
  // make(nullptr) still returns a handler, and the deleter from the first call frees it.
  Instance_Handler* second = make(nullptr);  // a null out-parameter is allowed
  ASSERT_NE(second, nullptr);
  deleter(second);
  // The library is closed only after its handlers are deleted, since the deleter's code lives in
  // it.
  dlclose(lib);
}

}  // namespace
