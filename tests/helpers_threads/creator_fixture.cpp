// A loadable module with exported factories, as a host process finds them:
// a parser creator (deleter calls fini) and a plain one (deleter only
// deletes), both over a creator whose allocation or construction can be
// made to fail.
#include <new>
#include <stdexcept>
#include <string>

#include "brt/exported_factory.h"
#include "brt/object_creator_impl_t.h"
#include "platform/jobs/object_creator_t.h"
#include "platform/yajl/yajl_handler.h"

namespace {

std::string events;
bool fail_allocation = false;
bool fail_construction = false;

// Counts the strings of a document.
class Probe_Parser : public YAJL_Handler {
 public:
  int strings = 0;

 protected:
  int handle_string_i(const char*, size_t) override {
    ++strings;
    return 1;
  }
};

typedef Object_Creator_T<YAJL_Handler> Parser_Creator_Base;

class Probe_Creator : public Object_Creator_Impl_T<Parser_Creator_Base, Probe_Parser> {
 public:
  Probe_Creator() {
    if (fail_construction) throw std::runtime_error("creator refused");
  }
  ~Probe_Creator() override { events += "delete;"; }
  int fini() override {
    events += "fini;";
    return Parser_Creator_Base::fini();
  }

  static void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return fail_allocation ? nullptr : ::operator new(n, std::nothrow);
  }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
};

}  // namespace

BRT_EXPORTED_FACTORY_FINI(Probe_Parser_Creator, Parser_Creator_Base, Probe_Creator)
BRT_EXPORTED_FACTORY(Plain_Probe_Creator, Parser_Creator_Base, Probe_Creator)

extern "C" __attribute__((visibility("default"))) void probe_fixture_set(int allocation,
                                                                          int construction) {
  fail_allocation = allocation != 0;
  fail_construction = construction != 0;
  events.clear();
}

extern "C" __attribute__((visibility("default"))) const char* probe_fixture_events() {
  return events.c_str();
}

extern "C" __attribute__((visibility("default"))) int probe_parser_strings(YAJL_Handler* h) {
  return static_cast<Probe_Parser*>(h)->strings;
}
