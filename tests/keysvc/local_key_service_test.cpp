#include "platform/keysvc/local_key_service.h"

#include <ace/Service_Config.h>
#include <ace/Service_Repository.h>
#include <ace/Service_Types.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/row_name.h"
#include "support/temp_dir.h"

namespace {

using test::operator<<;

// "@" in an argument stands for the test's key folder.
struct Parse_Case {
  const char* name;
  std::vector<std::string> args;  // after the placeholder program name
  const char* why;                // null: accepted
};

const Parse_Case parse_cases[] = {
    {"usual", {"-s", "@", "-t", "sqlite"}, nullptr},
    {"type_first", {"-t", "sqlite", "-s", "@"}, nullptr},
    {"nothing", {}, "no key folder"},
    {"no_folder", {"-t", "sqlite"}, "no key folder"},
    {"no_type", {"-s", "@"}, "no store type"},
    {"unknown_type", {"-s", "@", "-t", "berkeley"}, "unknown store type"},
    {"empty_type", {"-s", "@", "-t", ""}, "unknown store type"},
    {"relative_folder", {"-s", "key.d", "-t", "sqlite"}, "not an absolute path"},
    {"empty_folder", {"-s", "", "-t", "sqlite"}, "not an absolute path"},
    {"missing_folder", {"-s", "@/none", "-t", "sqlite"}, "No such file"},
    {"folder_is_file", {"-s", "@/file", "-t", "sqlite"}, "not a folder"},
    {"folder_twice", {"-s", "@", "-s", "@", "-t", "sqlite"}, "given twice"},
    {"value_missing", {"-t", "sqlite", "-s"}, "needs a value"},
    {"unknown_option", {"-s", "@", "-t", "sqlite", "-x", "1"}, "unknown argument"},
    {"stray_word", {"-s", "@", "-t", "sqlite", "extra"}, "unknown argument"},
};

class Key_Service_Parse : public ::testing::TestWithParam<Parse_Case> {};

TEST_P(Key_Service_Parse, AcceptsOnlyAFolderAndAKnownStore) {
  const Parse_Case& c = GetParam();
  test::Temp_Dir dir;
  std::ofstream(dir.file("file")) << "x";
  std::vector<std::string> words{"dummy"};
  for (std::string arg : c.args) {
    if (!arg.empty() && arg[0] == '@') arg = dir.path() + arg.substr(1);
    words.push_back(arg);
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  Local_Key_Service::Settings settings{"before", "before"};
  std::string why;
  const bool ok =
      Local_Key_Service::parse(static_cast<int>(words.size()), argv.data(), settings, why);
  if (!c.why) {
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(settings.key_folder, dir.path());
    EXPECT_EQ(settings.store_type, "sqlite");
  } else {
    EXPECT_FALSE(ok);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(settings.key_folder, "before");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Key_Service_Parse, ::testing::ValuesIn(parse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyService, FolderOthersCanWriteIsRefused) {
  test::Temp_Dir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0757), 0);
  std::string folder = dir.path(), type = "sqlite", s = "-s", t = "-t", name = "dummy";
  char* argv[] = {&name[0], &s[0], &folder[0], &t[0], &type[0], nullptr};
  Local_Key_Service::Settings settings;
  std::string why;
  EXPECT_FALSE(Local_Key_Service::parse(5, argv, settings, why));
  EXPECT_NE(why.find("writable by others"), std::string::npos) << why;
}

// Loaded by its library name and factory, as the tape server's directive
// does, with its arguments; bad arguments make the directive fail.
struct Directive_Case {
  const char* name;
  const char* type;
  bool loads;
};

class Key_Service_Directive : public ::testing::TestWithParam<Directive_Case> {};

TEST_P(Key_Service_Directive, LoadsThroughTheServiceConfigurator) {
  const Directive_Case& c = GetParam();
  test::Temp_Dir dir;
  const std::string directive =
      "dynamic LOCAL_KEY Service_Object* quillet:_make_Local_Key_Service()\"dummy -s " +
      dir.path() + " -t " + c.type + "\"";
  EXPECT_EQ(ACE_Service_Config::process_directive(directive.c_str()) == 0, c.loads);
  const ACE_Service_Type* found = nullptr;
  const bool present = ACE_Service_Repository::instance()->find("LOCAL_KEY", &found) == 0;
  EXPECT_EQ(present, c.loads);
  if (present) {
    const auto* service = static_cast<const Local_Key_Service*>(
        static_cast<const ACE_Service_Object*>(found->type()->object()));
    EXPECT_TRUE(service->ready());
    EXPECT_EQ(service->settings().key_folder, dir.path());
    EXPECT_EQ(service->settings().store_type, c.type);
  }
  ACE_Service_Config::close();
}

INSTANTIATE_TEST_SUITE_P(Cases, Key_Service_Directive,
                         ::testing::Values(Directive_Case{"sqlite", "sqlite", true},
                                           Directive_Case{"unknown_store", "flatfile", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
