// Exported factories reached the way a host process reaches them, through
// dlopen and dlsym of a module, and the creators they hand out.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include "brt/object_creator_impl_t.h"
#include "platform/jobs/object_creator_t.h"
#include "platform/yajl/yajl_handler.h"

namespace {

// This must be the same instantiation the module uses, so the pointers its factories return can be
// used here through the same type.
typedef Object_Creator_T<YAJL_Handler> Parser_Creator_Base;
typedef void (*Deleter)(void*);
// These are the signatures of the exported _make_<name> and _gobble_<name> functions. Make stores
// the matching deleter through its out parameter and returns the new creator.
typedef Parser_Creator_Base* (*Make)(Deleter*);

// Each test loads the module named by CREATOR_FIXTURE afresh. RTLD_NOW makes a symbol the module
// cannot resolve fail at load time, and RTLD_LOCAL keeps its symbols out of the test's global
// lookup. set_(0, 0) clears the failure switches and the event log.
class Exported_Factory : public testing::Test {
 protected:
  void SetUp() override {
    module_ = dlopen(CREATOR_FIXTURE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    set_ = reinterpret_cast<void (*)(int, int)>(sym("probe_fixture_set"));
    events_ = reinterpret_cast<const char* (*)()>(sym("probe_fixture_events"));
    strings_ = reinterpret_cast<int (*)(YAJL_Handler*)>(sym("probe_parser_strings"));
    set_(0, 0);
  }
  void TearDown() override {
    if (module_) dlclose(module_);
  }
  // It uses EXPECT rather than ASSERT so it can return a value; callers still check the pointer
  // for null themselves.
  void* sym(const char* name) {
    void* p = dlsym(module_, name);
    EXPECT_NE(p, nullptr) << name;
    return p;
  }

  void* module_ = nullptr;
  void (*set_)(int, int) = nullptr;
  const char* (*events_)() = nullptr;
  int (*strings_)(YAJL_Handler*) = nullptr;
};

// Both factories go through the whole life cycle: make, init, create, parse, destroy, then the
// deleter. Only the deleter's recorded events differ, with "fini;" appearing only for the factory
// declared with fini.
TEST_F(Exported_Factory, MakeUseAndGobble) {
  struct Case {
    const char* name;
    const char* expected_events;  // what the deleter does
  } cases[] = {
      {"Probe_Parser_Creator", "fini;delete;"},
      {"Plain_Probe_Creator", "delete;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_(0, 0);
    // The symbol names are the factory name with the _make_ and _gobble_ prefixes.
    auto make = reinterpret_cast<Make>(sym(("_make_" + std::string(c.name)).c_str()));
    auto gobble = reinterpret_cast<Deleter>(sym(("_gobble_" + std::string(c.name)).c_str()));
    ASSERT_TRUE(make && gobble);

    Deleter deleter = nullptr;
    Parser_Creator_Base* creator = make(&deleter);
    ASSERT_NE(creator, nullptr);
    // make hands back the module's own _gobble_ function as the deleter.
    EXPECT_EQ(deleter, gobble);

    char a0[] = "-c", a1[] = "5";
    char* argv[] = {a0, a1, nullptr};
    ASSERT_EQ(creator->init(2, argv), 0);
    // Changing the caller's buffer after init shows the creator copied the strings. argv()[2] is
    // the null entry that ends the copied list.
    a0[1] = 'x';  // the creator keeps its own copy
    EXPECT_EQ(creator->argc(), 2);
    EXPECT_STREQ(creator->argv()[0], "-c");
    EXPECT_EQ(creator->argv()[2], nullptr);

    YAJL_Handler* parser = creator->create();
    ASSERT_NE(parser, nullptr);
    // The document has four strings, but only the values "b" and "d" reach handle_string_i; the
    // keys "a" and "c" are not counted.
    EXPECT_EQ(parser->parse(std::string(R"({"a":"b","c":["d"]})")), YAJL_Handler::PARSE_OK);
    EXPECT_EQ(strings_(parser), 2);
    creator->destroy(parser);
    // Destroying a null parser must be harmless.
    creator->destroy(nullptr);

    deleter(creator);
    EXPECT_STREQ(events_(), c.expected_events);
    // A null creator passed to the deleter records no event.
    deleter(nullptr);
    EXPECT_STREQ(events_(), c.expected_events);
  }
}

// make(nullptr) still creates a creator when no deleter is wanted, and freeing it through gobble
// runs fini then delete.
TEST_F(Exported_Factory, NullOutParameterStillMakes) {
  auto make = reinterpret_cast<Make>(sym("_make_Probe_Parser_Creator"));
  auto gobble = reinterpret_cast<Deleter>(sym("_gobble_Probe_Parser_Creator"));
  Parser_Creator_Base* creator = make(nullptr);
  ASSERT_NE(creator, nullptr);
  gobble(creator);
  EXPECT_STREQ(events_(), "fini;delete;");
}

// Neither a failed allocation nor a constructor that throws gets out of
// the extern "C" factory: null and ENOMEM, the deleter still handed back.
TEST_F(Exported_Factory, FailureGivesNullAndEnomem) {
  struct Case {
    const char* name;
    int allocation, construction;
  } cases[] = {
      {"allocation fails", 1, 0},
      {"constructor throws", 0, 1},
  };
  auto make = reinterpret_cast<Make>(sym("_make_Probe_Parser_Creator"));
  auto gobble = reinterpret_cast<Deleter>(sym("_gobble_Probe_Parser_Creator"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_(c.allocation, c.construction);
    Deleter deleter = nullptr;
    errno = 0;
    EXPECT_EQ(make(&deleter), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(deleter, gobble);
    // No event shows that the deleter did not run. Also, the destructor of a creator whose
    // constructor threw was never entered.
    EXPECT_STREQ(events_(), "");
  }
}

// create() of the generic creator, in process.
bool refuse_memory = false;
// These switches make Fragile_Handler fail either at allocation or inside its constructor.
bool throw_bad_alloc = false;

// The class-level nothrow new lets the test refuse memory. The matching nothrow delete is what the
// language calls to free the storage when the constructor throws after that new.
struct Fragile_Handler : YAJL_Handler {
  Fragile_Handler() {
    if (throw_bad_alloc) throw std::bad_alloc();
  }
  static void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return refuse_memory ? nullptr : ::operator new(n, std::nothrow);
  }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
};

// This handler's constructor fails with something other than bad_alloc, to check that create()
// does not turn every failure into ENOMEM.
struct Throwing_Handler : YAJL_Handler {
  Throwing_Handler() { throw std::runtime_error("no handler"); }
};

// create() turns a null allocation and a bad_alloc from the constructor into the same result: null
// with errno set to ENOMEM.
TEST(Object_Creator_Impl_T, CreateWithoutMemoryGivesNullAndEnomem) {
  struct Case {
    const char* name;
    bool refuse, bad_alloc;
  } cases[] = {
      {"allocation fails", true, false},
      {"constructor runs out of memory", false, true},
  };
  Object_Creator_Impl_T<Parser_Creator_Base, Fragile_Handler> creator;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refuse_memory = c.refuse;
    throw_bad_alloc = c.bad_alloc;
    errno = 0;
    EXPECT_EQ(creator.create(), nullptr);
    EXPECT_EQ(errno, ENOMEM);
  }
  // With both switches off, the same creator still creates and destroys a handler, so the earlier
  // failures left it usable.
  refuse_memory = throw_bad_alloc = false;
  YAJL_Handler* h = creator.create();
  ASSERT_NE(h, nullptr);
  creator.destroy(h);
}

TEST(Object_Creator_Impl_T, OtherConstructorFailurePropagates) {
  Object_Creator_Impl_T<Parser_Creator_Base, Throwing_Handler> creator;
  EXPECT_THROW(creator.create(), std::runtime_error);
}

// argc and argv are 0 and null before init and again after fini. A second init replaces the first
// copy, and the copy is kept apart from the caller's string.
TEST(Object_Creator, InitKeepsACopyUntilFini) {
  Object_Creator_Impl_T<Parser_Creator_Base, Fragile_Handler> creator;
  EXPECT_EQ(creator.argc(), 0);
  EXPECT_EQ(creator.argv(), nullptr);
  std::string arg = "-l";
  char* argv[] = {&arg[0]};
  ASSERT_EQ(creator.init(1, argv), 0);
  ASSERT_EQ(creator.init(1, argv), 0);  // again: the first copy is released
  arg.assign("zz");
  EXPECT_STREQ(creator.argv()[0], "-l");
  EXPECT_EQ(creator.fini(), 0);
  EXPECT_EQ(creator.argc(), 0);
  EXPECT_EQ(creator.argv(), nullptr);
}

}  // namespace
