// Every HTTP listener's port is its own: a second instance on a port that
// the first listens on fails and says why, and the first goes on serving.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "raw_http_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Bound in milliseconds on every wait below: the first instance's start line, the second run, each
// POST and the stop.
const int WAIT_MS = 10000;

// One program under test; `name` also names the test case, through PrintTo and the instantiation's
// name lambda.
struct Listener {
  const char* name;
  // The command line for `port` (0: any free one), files in `dir`.
  std::function<std::vector<std::string>(const test::Temp_Dir& dir, int port)> argv;
  // A substring the test waits for on the first instance's standard error before it reads the port
  // from it.
  const char* up;  // the output that says it serves
};

// Lets gtest print a Listener parameter by its name.
void PrintTo(const Listener& l, std::ostream* os) { *os << l.name; }

// Writes `text` to `name` in `dir` and returns the path, so a command-line builder can pass it on;
// the temporary ofstream is closed at the end of its statement, before the program reads the file.
std::string write_file(const test::Temp_Dir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  std::ofstream(path) << text;
  return path;
}

// Each builder puts `port` into the command line, and for product_server and agent_host into a
// file name too, so the first instance (port 0) and the second (its real port) get different
// files, e.g. "records-0.db" and "records-8610.db".
const Listener LISTENERS[] = {
    {"product_server",
     [](const test::Temp_Dir& dir, int port) {
       return std::vector<std::string>{PRODUCT_SERVER_PROGRAM, "--listen", "127.0.0.1:" + std::to_string(port), "--db",
                                       dir.file("records-" + std::to_string(port) + ".db")};
     },
     "until SIGTERM"},
    {"jsonrpc_endpoint",
     [](const test::Temp_Dir& dir, int port) {
       // Both instances are given an empty "endpoint.conf" in the same directory, rewritten on
       // each call.
       return std::vector<std::string>{JSONRPC_ENDPOINT_PROGRAM, "-p", std::to_string(port),
                                       write_file(dir, "endpoint.conf", "")};
     },
     "listening on"},
    {"agent_host",
     [](const test::Temp_Dir& dir, int port) {
       return std::vector<std::string>{
           AGENT_HOST_PROGRAM, write_file(dir, "host-" + std::to_string(port) + ".conf",
                                          std::string("library ") + TAPEAGENT_LIBRARY + "\nlisten 127.0.0.1 " +
                                              std::to_string(port) + "\n")};
     },
     "ready"},
};

// The port in what the first instance says: "...127.0.0.1:PORT...".
int port_in(const std::string& out) {
  const std::string mark = "127.0.0.1:";
  const size_t at = out.rfind(mark);
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + mark.size());
}

class Exclusive_Port : public testing::TestWithParam<Listener> {};

TEST_P(Exclusive_Port, SecondInstanceFailsAndTheFirstServesOn) {
  const Listener& l = GetParam();
  test::Temp_Dir dir;
  // Points VELLISK3_ROOT at the temporary directory for the children this test starts.
  test::Scoped_Env root("VELLISK3_ROOT", dir.path().c_str());
  // Port 0 lets the first instance take any free port, so this test clashes with no other
  // listener.
  test::Child first(l.argv(dir, 0), true);
  ASSERT_TRUE(first.wait_for_stderr(l.up, WAIT_MS)) << first.stderr_text();
  const int port = port_in(first.stderr_text());
  ASSERT_GT(port, 0) << first.stderr_text();

  // The second instance gets the same directory and the first one's port; it has to exit within
  // WAIT_MS rather than serve.
  const test::Run_Result second = test::run_command(l.argv(dir, port), WAIT_MS, true);
  ASSERT_TRUE(second.finished) << second.output;
  EXPECT_NE(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": address in use"),
            std::string::npos)
      << second.output;

  // Four POSTs show the first instance still answers after the second one's failure; `i` tells
  // which one failed.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(test::post_from("127.0.0.1", port, "{}", WAIT_MS).received) << i;
  // SIGTERM has to end the first instance with status 0.
  EXPECT_EQ(first.stop(SIGTERM, WAIT_MS), 0) << first.stderr_text();
}

// Names each instance of the test after its Listener, e.g.
// "Listeners/Exclusive_Port.SecondInstanceFailsAndTheFirstServesOn/agent_host".
INSTANTIATE_TEST_SUITE_P(Listeners, Exclusive_Port, testing::ValuesIn(LISTENERS),
                         [](const testing::TestParamInfo<Listener>& i) { return std::string(i.param.name); });

}  // namespace
