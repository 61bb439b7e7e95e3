// Which records name one filer volume: the filer's address as its data
// agent is reached, or its host record when the address does not resolve,
// with the path dumped.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ndmp/core/ndmconn.h"
#include "ndmp/job/filer_volume.h"
#include "support/row_name.h"

namespace {

// One record's view of a volume: its host record, the address and port its data agent is reached
// at, and the dumped path.
struct Named {
  const char* host_id;
  const char* address;
  int port;
  const char* path;
};

// Two records, whether their identities must match, and the host the first identity must carry.
struct Identity_Case {
  const char* name;
  Named a, b;
  bool same;
  const char* a_host;  // as the first one's identity names it
};

// Makes gtest print the row's name instead of its bytes when a row fails.
void PrintTo(const Identity_Case& c, std::ostream* os) { *os << c.name; }

// Only host and port are filled in on a zeroed ndmagent; snprintf cuts an address longer than the
// host buffer and still terminates it.
ndmp::Filer_Volume derive(const Named& named) {
  ndmagent agent{};
  snprintf(agent.host, sizeof agent.host, "%s", named.address);
  agent.port = named.port;
  return ndmp::filer_volume_of(named.host_id, agent, named.path);
}

// The same address makes one volume whatever the host record or port, and "localhost" is expected
// to come out as 127.0.0.1. With an empty address the host becomes "host id <host_id>", so the
// host record alone decides.
const Identity_Case CASES[] = {
    {"one host record, one path", {"h1", "127.0.0.1", 10000, "/vol/vol0"}, {"h1", "127.0.0.1", 10000, "/vol/vol0"},
     true, "127.0.0.1"},
    {"two host records of one address", {"h1", "127.0.0.1", 10000, "/vol/vol0"},
     {"h2", "127.0.0.1", 10000, "/vol/vol0"}, true, "127.0.0.1"},
    {"a name and the address it resolves to", {"h1", "localhost", 10000, "/vol/vol0"},
     {"h2", "127.0.0.1", 10000, "/vol/vol0"}, true, "127.0.0.1"},
    {"one address on two ports: one machine", {"h1", "127.0.0.1", 10000, "/vol/vol0"},
     {"h2", "127.0.0.1", 10001, "/vol/vol0"}, true, "127.0.0.1"},
    {"two addresses", {"h1", "127.0.0.1", 10000, "/vol/vol0"}, {"h1", "127.0.0.2", 10000, "/vol/vol0"}, false,
     "127.0.0.1"},
    {"two paths of one filer", {"h1", "127.0.0.1", 10000, "/vol/vol0"}, {"h1", "127.0.0.1", 10000, "/vol/vol1"},
     false, "127.0.0.1"},
    {"unresolved: one host record", {"h1", "", 10000, "/vol/vol0"}, {"h1", "", 10000, "/vol/vol0"}, true,
     "host id h1"},
    {"unresolved: two host records", {"h1", "", 10000, "/vol/vol0"}, {"h2", "", 10000, "/vol/vol0"}, false,
     "host id h1"},
};

class Filer_Volume_Identity : public ::testing::TestWithParam<Identity_Case> {};

// Digest and text are both checked, so in every row digest equality must agree with text equality.
TEST_P(Filer_Volume_Identity, SameWhenTheFilerDatesThemAlike) {
  const Identity_Case& c = GetParam();
  const ndmp::Filer_Volume a = derive(c.a), b = derive(c.b);
  EXPECT_EQ(a.host, c.a_host);
  EXPECT_EQ(a.path, c.a.path);
  EXPECT_EQ(a.digest() == b.digest(), c.same) << a.text() << " | " << b.text();
  EXPECT_EQ(a.text() == b.text(), c.same);
}

INSTANTIATE_TEST_SUITE_P(Records, Filer_Volume_Identity, ::testing::ValuesIn(CASES),
                         test::Row_Test_Name());

}  // namespace
