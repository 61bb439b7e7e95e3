/*
 * Checks how each program in PROGRAMS reports its usage. With "--help" or "-h" it must exit 0,
 * begin standard output with its usage and leave standard error empty. With its wrong arguments it
 * must exit with the listed status, print nothing on standard output and put the usage somewhere
 * in standard error. `run` runs each command twice to get the two streams apart, and both runs
 * must end with the same status. Two further tests start product_server with no arguments in a
 * private network namespace and check what it says, and feed passwords to its "--encrypt-password"
 * to check that the printed form decrypts back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/stored_password_key.h"
#include "platform/runtime/string_cipher.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Bound in milliseconds for each command run and each wait.
const int WAIT_MS = 10000;

struct Program {
  const char* name;
  const char* path;
  const char* usage;  // how its usage line begins
  // `wrong` is the argument list that must be refused, and `wrong_status` the exit status expected
  // for it.
  std::vector<std::string> wrong;
  int wrong_status;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// tapesrvd and bench_mover each appear twice with different wrong arguments; `name` has to differ
// between rows, since it names the test.
const Program PROGRAMS[] = {
    {"tapesrvd_option", TAPESRVD_PROGRAM, "Usage: ", {"-d", "tapesrvd.json", "tapesrvd.pid"}, 255},
    {"tapesrvd_extra_argument", TAPESRVD_PROGRAM, "Usage: ", {"a", "b", "c"}, 255},
    {"agent_host", AGENT_HOST_PROGRAM, "usage: ", {"--config", "x"}, 2},
    {"jobdriver", JOBDRIVER_PROGRAM, "usage: ", {"--library", "x", "f.json"}, 64},
    {"jsonrpc_endpoint", JSONRPC_ENDPOINT_PROGRAM, "usage: ", {"--port", "1", "x"}, 2},
    {"product_server", PRODUCT_SERVER_PROGRAM, "usage: ", {"--port", "1"}, 1},
    {"demo_filer", DEMO_FILER_PROGRAM, "usage: ", {"--size", "1"}, 2},
    {"bench_mover", BENCH_MOVER_PROGRAM, "usage: ", {"--mb", "1"}, 1},
    {"bench_mover_without_value", BENCH_MOVER_PROGRAM, "usage: ", {"--mib"}, 1},
    {"bench_storage", BENCH_STORAGE_PROGRAM, "usage: ", {"--mb", "1"}, 1},
};

// What the program writes on standard output, and on standard error, for
// these arguments.
struct Outputs {
  // Stays -1 unless `run` fills it from a finished command.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program directly and takes its output as standard output, then runs it again through
// the shell with standard error alone captured; a program that runs differently each time would
// break the comparison.
Outputs run(const char* path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  const test::Run_Result out = test::run_command(argv, WAIT_MS);
  // Redirections apply left to right: "2>&1" sends standard error to the captured stream, then
  // ">/dev/null" drops standard output. $0 is the program path and "$@" its arguments, e.g. {"sh",
  // "-c", "...", path, "--help"}; exec makes the shell's status the program's own.
  argv.insert(argv.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null"});
  const test::Run_Result err = test::run_command(argv, WAIT_MS);
  EXPECT_TRUE(out.finished && err.finished);
  // Only one status is returned, so the two runs must agree on it.
  EXPECT_EQ(out.status, err.status);
  return Outputs{out.status, out.output, err.output};
}

// compare(0, n, part) compares at most what `text` holds, so a text shorter than `part` never
// matches; an empty `part` always does.
bool starts_with(const std::string& text, const std::string& part) { return text.compare(0, part.size(), part) == 0; }

class Program_Usage : public testing::TestWithParam<Program> {};

TEST_P(Program_Usage, HelpPrintsTheUsageOnStandardOutput) {
  const Program& p = GetParam();
  for (const char* help : {"--help", "-h"}) {
    const Outputs o = run(p.path, {help});
    EXPECT_EQ(o.status, 0) << help;
    EXPECT_TRUE(starts_with(o.out, p.usage)) << help << ": " << o.out;
    EXPECT_EQ(o.err, "") << help;
  }
}

TEST_P(Program_Usage, AWrongArgumentPrintsTheUsageOnStandardError) {
  const Program& p = GetParam();
  const Outputs o = run(p.path, p.wrong);
  EXPECT_EQ(o.status, p.wrong_status);
  EXPECT_EQ(o.out, "");
  // find, not starts_with: the usage may follow other text on standard error.
  EXPECT_NE(o.err.find(p.usage), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, Program_Usage, testing::ValuesIn(PROGRAMS),
                         [](const testing::TestParamInfo<Program>& i) { return std::string(i.param.name); });

// Started bare, the stand-in says what it serves and where, beside the
// port that programs read from its first line.
TEST(Product_Server_Program, SaysWhatItDoesWhenStartedBare) {
  // The test is skipped, not failed, without root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace (default port)";
  std::string why;
  // On failure `why` holds the reason, which is printed with the assertion.
  ASSERT_TRUE(test::enter_private_netns(&why)) << why;
  test::Temp_Dir root;
  test::Scoped_Env env("VELLISK3_ROOT", root.path().c_str());
  // No arguments at all, so the program picks its default database, pool, key and address under
  // VELLISK3_ROOT.
  test::Child server({PRODUCT_SERVER_PROGRAM});
  ASSERT_TRUE(server.wait_for_stderr("until SIGTERM or Ctrl-C", WAIT_MS)) << server.stderr_text();
  const std::string said = server.stderr_text();
  // Both paths must sit under the temporary root, with the line ending right after the access key
  // path.
  EXPECT_NE(said.find("a new database, with the pool \"default\" in " + root.path() +
                      "/var/opt/brenvik/vellisk3/pools/default and the access key in " + root.path() +
                      "/etc/opt/brenvik/vellisk3/product_server/access_key\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("serving the records in " + root.path() +
                      "/var/opt/brenvik/vellisk3/product_server/records.db on http://127.0.0.1:8610"),
            std::string::npos)
      << said;
  EXPECT_EQ(server.stop(SIGTERM, WAIT_MS), 0);
}

// The stored form it prints is what the jobs and the JSON-RPC methods
// decrypt back to the password.
TEST(Product_Server_Program, PrintsTheStoredFormOfAPassword) {
  // Each case gives the text fed on standard input, the expected exit status, and the password
  // that the printed stored form must decrypt to.
  const struct {
    const char* input;
    int status;
    const char* clear;  // null: nothing printed
  } cases[] = {
      {"s3cret pass\n", 0, "s3cret pass"},
      {"no line end", 0, "no line end"},
      {"dos line\r\n", 0, "dos line"},
      {"", 1, nullptr},
  };
  for (const auto& c : cases) {
    // printf '%s' "$1" writes the input exactly, with no newline added and no % expanded; this is
    // how "no line end" reaches the program without one. $0 is the program.
    const test::Run_Result r = test::run_command(
        {"sh", "-c", "printf '%s' \"$1\" | \"$0\" --encrypt-password", PRODUCT_SERVER_PROGRAM, c.input}, WAIT_MS);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, c.status) << c.input;
    // Empty input must fail with status 1 and print nothing.
    if (!c.clear) {
      EXPECT_EQ(r.output, "") << c.input;
      continue;
    }
    ASSERT_FALSE(r.output.empty());
    // The stored form is printed on one line; its newline is stripped before decrypting.
    ASSERT_EQ(r.output.back(), '\n');
    const std::string stored = r.output.substr(0, r.output.size() - 1);
    EXPECT_EQ(decrypt_string(stored, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH), c.clear);
  }
}

}  // namespace
