// The agent host's configuration file: what each directive makes and what
// is refused, with the line that says why.
#include <gtest/gtest.h>

#include <string>

#include "platform/agent_host/host_config.h"

namespace {

TEST(Host_Config, ReadsEveryDirective) {
  Host_Config c;
  std::string error;
  // Blank lines and '#' lines are skipped, and a run of blanks, as after 'service', separates
  // words like one blank.
  ASSERT_TRUE(parse_host_config("# the agent\n"
                                "library /opt/lib/libtapeagent.so\n"
                                "\n"
                                "service  tapes _make_Tape_Agent_Manager_Service --tapesrvd /bin/t -c 3\n"
                                "job_creator _make_NDMP_Job_Creator -c 4\n"
                                "instance _make_NDMP_Instance_Handler\n"
                                "listen 127.0.0.1 8620 request_time_limit_ms=900 connections_per_peer=4\n"
                                "method ndmp.fs_info _make_FS reply_time_limit_ms=100\n"
                                "method ndmp.host_info _make_Host\n",
                                c, &error))
      << error;
  EXPECT_EQ(c.library, "/opt/lib/libtapeagent.so");
  ASSERT_EQ(c.services.size(), 1u);
  EXPECT_EQ(c.services[0].name, "tapes");
  EXPECT_EQ(c.services[0].factory, "_make_Tape_Agent_Manager_Service");
  EXPECT_EQ(c.services[0].args, (std::vector<std::string>{"--tapesrvd", "/bin/t", "-c", "3"}));
  ASSERT_EQ(c.job_creators.size(), 1u);
  EXPECT_EQ(c.job_creators[0].args, (std::vector<std::string>{"-c", "4"}));
  ASSERT_EQ(c.instances.size(), 1u);
  // An instance given only a factory gets an empty args list, not an error.
  EXPECT_TRUE(c.instances[0].args.empty());
  EXPECT_EQ(c.listen_address, "127.0.0.1");
  EXPECT_EQ(c.listen_port, 8620);
  // listen parses its name=value words into listen_limits instead of keeping them as words.
  EXPECT_EQ(c.listen_limits.request_time_limit_ms, 900);
  EXPECT_EQ(c.listen_limits.connections_per_peer, 4u);
  ASSERT_EQ(c.methods.size(), 2u);
  EXPECT_EQ(c.methods[0].method, "ndmp.fs_info");
  // A method records the path from the file's library directive, which must come before it.
  EXPECT_EQ(c.methods[0].library, "/opt/lib/libtapeagent.so");
  EXPECT_EQ(c.methods[0].factory, "_make_FS");
  // Unlike on listen, a name=value word after a method's factory stays a plain argument, unparsed.
  EXPECT_EQ(c.methods[0].args, (std::vector<std::string>{"reply_time_limit_ms=100"}));
}

TEST(Host_Config, QuotedWordsKeepTheirBlanks) {
  Host_Config c;
  std::string error;
  ASSERT_TRUE(parse_host_config("library \"/opt/product root/lib.so\"\n"
                                "service tapes _make_S --tapesrvd \"/opt/product root/tapesrvd\" "
                                "--pidfile=\"/run/a b\" \"say \\\"hi\\\" \\\\\" \"\" x\"y z\"w\n",
                                c, &error))
      << error;
  EXPECT_EQ(c.library, "/opt/product root/lib.so");
  ASSERT_EQ(c.services.size(), 1u);
  EXPECT_EQ(c.services[0].args, (std::vector<std::string>{"--tapesrvd", "/opt/product root/tapesrvd",
                                                          "--pidfile=/run/a b", "say \"hi\" \\", "",
                                                          "xy zw"}));
  // Lines count from 1, so the service directive on the second line records 2.
  EXPECT_EQ(c.services[0].line, 2);
}

// One refused file: its case name, the text parsed, and a part that the error message must
// contain.
struct Refused_Case {
  const char* name;
  const char* text;
  const char* says;
};

// gtest prints a failing parameter through PrintTo, so a failure names the case instead of dumping
// the struct's bytes.
void PrintTo(const Refused_Case& c, std::ostream* os) { *os << c.name; }

// Errors tied to a line start with its 1-based number; errors about the whole file, such as a
// missing library or methods without a listen, carry none.
const Refused_Case REFUSED_CASES[] = {
    {"empty", "# nothing\n", "no library"},
    {"directive_before_library", "instance _make_I\nlibrary l.so\n", "line 1: 'instance' before the library"},
    {"second_library", "library a.so\nlibrary b.so\n", "line 2: a second library"},
    {"library_with_two_paths", "library a.so b.so\n", "line 1: expected library <path>"},
    {"service_without_factory", "library a.so\nservice tapes\n", "line 2: expected service"},
    {"service_named_twice", "library a.so\nservice s _make_A\nservice s _make_B\n", "line 3: service 's' is named twice"},
    {"job_creator_without_factory", "library a.so\njob_creator\n", "line 2: expected job_creator"},
    {"port_not_a_number", "library a.so\nlisten 127.0.0.1 http\n", "line 2: port 'http' is not 0 to 65535"},
    {"port_too_large", "library a.so\nlisten 127.0.0.1 65536\n", "line 2: port '65536'"},
    {"port_negative", "library a.so\nlisten 127.0.0.1 -1\n", "line 2: port '-1'"},
    {"listen_limit_unknown", "library a.so\nlisten 127.0.0.1 0 threads=2\n",
     "line 2: unusable listener limit 'threads=2'"},
    {"second_listen", "library a.so\nlisten 127.0.0.1 1\nlisten 127.0.0.1 2\n", "line 3: a second listen"},
    {"method_bound_twice", "library a.so\nlisten 127.0.0.1 0\nmethod m _make_A\nmethod m _make_B\n",
     "line 4: method 'm' is bound twice"},
    {"method_without_factory", "library a.so\nmethod m\n", "line 2: expected method"},
    {"methods_without_listen", "library a.so\nmethod m _make_A\n", "methods without a listen address"},
    {"unknown_directive", "library a.so\nservices x _make_A\n", "line 2: unknown directive 'services'"},
    {"quote_not_closed", "library a.so\nservice s _make_A --tapesrvd \"/opt/a b\n", "line 2: a quote is not closed"},
};

class Host_Config_Refused : public testing::TestWithParam<Refused_Case> {};

TEST_P(Host_Config_Refused, SaysWhy) {
  const Refused_Case& c = GetParam();
  Host_Config config;
  // A value set before parsing lets the last check show that a refused parse writes nothing into
  // config.
  config.library = "kept";
  std::string error;
  EXPECT_FALSE(parse_host_config(c.text, config, &error));
  EXPECT_NE(error.find(c.says), std::string::npos) << error;
  EXPECT_EQ(config.library, "kept");  // nothing taken from a refused file
}

// Test names come from each case's name, so those must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(Cases, Host_Config_Refused, testing::ValuesIn(REFUSED_CASES),
                         [](const testing::TestParamInfo<Refused_Case>& i) { return std::string(i.param.name); });

}  // namespace
