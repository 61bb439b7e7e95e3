/*
 * Tests the local key service's argument checking and both ways of loading it. The parse cases
 * call Local_Key_Service::parse directly on an argv built from each case, with "@" swapped for a
 * fresh temporary folder. The directive and loader cases load the service into the ACE service
 * repository and look it up by the name LOCAL_KEY. Each loading test closes the configurator or
 * removes the service before it ends, so the next one finds no LOCAL_KEY entry and can load its
 * own.
 */
#include "platform/keysvc/local_key_service.h"

#include <ace/Service_Config.h>
#include <ace/Service_Repository.h>
#include <ace/Service_Types.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime/service_loader.h"
#include "support/row_name.h"
#include "support/temp_dir.h"

namespace {

using test::operator<<;

// The service named LOCAL_KEY in the repository, or null.
const Local_Key_Service* loaded_key_service() {
  // A nonzero result from find is taken to mean nothing is loaded under that name.
  const ACE_Service_Type* found = nullptr;
  if (ACE_Service_Repository::instance()->find("LOCAL_KEY", &found) != 0) return nullptr;
  // The repository keeps the object as an untyped pointer to the ACE_Service_Object the factory
  // made. Casting to that base first and then down to Local_Key_Service lets the compiler apply
  // any base-class offset.
  return static_cast<const Local_Key_Service*>(static_cast<const ACE_Service_Object*>(found->type()->object()));
}

// "@" in an argument stands for the test's key folder.
struct Parse_Case {
  // Suffix of the generated test name.
  const char* name;
  std::vector<std::string> args;  // after the placeholder program name
  // When set, the refusal reason only has to contain this text, so parse may add detail around it.
  const char* why;                // null: accepted
};

// Only a leading "@" is replaced, so "@/none" becomes the temporary folder plus "/none", a path
// that does not exist, and "@/file" names the plain file each test writes. Option order does not
// matter, but a repeated option, a trailing option with no value, or any word parse does not know
// is refused.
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
  // Gives the folder_is_file case a regular file to point at.
  std::ofstream(dir.file("file")) << "x";
  std::vector<std::string> words{"dummy"};
  for (std::string arg : c.args) {
    if (!arg.empty() && arg[0] == '@') arg = dir.path() + arg.substr(1);
    words.push_back(arg);
  }
  std::vector<char*> argv;
  // The pointers aim into the strings held by words, which is not grown after this, so none of
  // them move. An empty argument still yields a pointer to its terminating zero.
  for (std::string& w : words) argv.push_back(&w[0]);
  // argv ends with a null like a real one, while argc counts only the words.
  argv.push_back(nullptr);

  // Seeded with "before" so a refusal can be shown to leave the key folder as it was.
  Local_Key_Service::Settings settings{"before", "before"};
  std::string why;
  const bool ok =
      Local_Key_Service::parse(static_cast<int>(words.size()), argv.data(), settings, why);
  if (!c.why) {
    ASSERT_TRUE(ok) << why;
    // The folder must come back exactly as the temporary path, with nothing added or normalized.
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

// Mode 0757 grants write to others, and parse must refuse such a folder even though the arguments
// are otherwise the usual ones.
TEST(KeyService, FolderOthersCanWriteIsRefused) {
  test::Temp_Dir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0757), 0);
  std::string folder = dir.path(), type = "sqlite", s = "-s", t = "-t", name = "dummy";
  char* argv[] = {&name[0], &s[0], &folder[0], &t[0], &type[0], nullptr};
  Local_Key_Service::Settings settings;
  std::string why;
  // argc of 5 counts the program name and four words, not the closing null.
  EXPECT_FALSE(Local_Key_Service::parse(5, argv, settings, why));
  EXPECT_NE(why.find("writable by others"), std::string::npos) << why;
}

// Loaded by its library name and factory, as a service directive of a
// configuration file loads it, with its arguments; bad arguments make the
// directive fail.
struct Directive_Case {
  const char* name;
  // Store type written after -t in the directive's argument string.
  const char* type;
  // Whether process_directive and the repository lookup should both succeed.
  bool loads;
};

class Key_Service_Directive : public ::testing::TestWithParam<Directive_Case> {};

TEST_P(Key_Service_Directive, LoadsThroughTheServiceConfigurator) {
  const Directive_Case& c = GetParam();
  test::Temp_Dir dir;
  // The quoted string after the factory is the argument list, which the configurator splits into
  // words. The folder therefore arrives as one word only while its path holds no blank; the loader
  // test covers a folder that would not.
  const std::string directive =
      "dynamic LOCAL_KEY Service_Object* quillet:_make_Local_Key_Service()\"dummy -s " +
      dir.path() + " -t " + c.type + "\"";
  // process_directive returns 0 on success; an unknown store type must make init fail, and the
  // directive with it.
  EXPECT_EQ(ACE_Service_Config::process_directive(directive.c_str()) == 0, c.loads);
  const Local_Key_Service* service = loaded_key_service();
  EXPECT_EQ(service != nullptr, c.loads);
  if (service) {
    // A service found in the repository must already report ready.
    EXPECT_TRUE(service->ready());
    EXPECT_EQ(service->settings().key_folder, dir.path());
    EXPECT_EQ(service->settings().store_type, c.type);
  }
  // Closing unloads every service, so the next case can load LOCAL_KEY afresh.
  ACE_Service_Config::close();
}

INSTANTIATE_TEST_SUITE_P(Cases, Key_Service_Directive,
                         ::testing::Values(Directive_Case{"sqlite", "sqlite", true},
                                           Directive_Case{"unknown_store", "flatfile", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Loaded from its library with an argument vector, as the tape server
// loads it: the folder comes through word for word, and every failure says
// why and leaves no service behind.
struct Loader_Case {
  const char* name;
  const char* library;
  const char* factory;
  // When false the key folder is never created, so init refuses and the load must fail with the
  // init message.
  bool make_folder;
  const char* why;  // null: loaded
};

// Each failure reason names what failed, e.g. a missing factory gives "quillet has no
// _make_Nothing".
const Loader_Case loader_cases[] = {
    {"loads", "quillet", "_make_Local_Key_Service", true, nullptr},
    {"no_library", "quillet_none", "_make_Local_Key_Service", true, "cannot load library quillet_none"},
    {"no_factory", "quillet", "_make_Nothing", true, "quillet has no _make_Nothing"},
    {"init_refuses", "quillet", "_make_Local_Key_Service", false, "LOCAL_KEY: init failed"},
};

class Key_Service_Loader : public ::testing::TestWithParam<Loader_Case> {};

TEST_P(Key_Service_Loader, LoadsWithItsArgumentsWordForWord) {
  const Loader_Case& c = GetParam();
  test::Temp_Dir dir;
  // What a directive's text would split, expand or refuse.
  const std::string folder = dir.file("keys of \"$HOME\" \\ r\xc3\xa9sum\xc3\xa9");
  if (c.make_folder) {
    // Mode 0700 keeps the folder from being writable by others, which parse would refuse.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  std::string why;
  // Arguments go as a vector of whole words, and the result must be true exactly when the case
  // expects a load.
  EXPECT_EQ(load_service_object("LOCAL_KEY", c.library, c.factory, {"-s", folder, "-t", "sqlite"}, why), !c.why);
  if (c.why) {
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  const Local_Key_Service* service = loaded_key_service();
  // Every failing case, a failed init included, must leave no LOCAL_KEY entry behind.
  EXPECT_EQ(service != nullptr, !c.why);
  if (service) {
    EXPECT_TRUE(service->ready());
    // Byte-for-byte equality shows the odd name reached the service unsplit and unescaped.
    EXPECT_EQ(service->settings().key_folder, folder);
  }
  ACE_Service_Config::close();
}

INSTANTIATE_TEST_SUITE_P(Cases, Key_Service_Loader, ::testing::ValuesIn(loader_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The repository keeps the first service. The second load, with a different folder, is refused by
// name, and the first one's settings stay in place.
TEST(KeyServiceLoader, ASecondServiceOfTheSameNameIsRefused) {
  test::Temp_Dir first, second;
  std::string why;
  ASSERT_TRUE(load_service_object("LOCAL_KEY", "quillet", "_make_Local_Key_Service",
                                  {"-s", first.path(), "-t", "sqlite"}, why))
      << why;
  EXPECT_FALSE(load_service_object("LOCAL_KEY", "quillet", "_make_Local_Key_Service",
                                   {"-s", second.path(), "-t", "sqlite"}, why));
  EXPECT_NE(why.find("a service named LOCAL_KEY is loaded already"), std::string::npos) << why;
  const Local_Key_Service* service = loaded_key_service();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->settings().key_folder, first.path());
  // Removing by name, rather than closing the configurator, must also clear the entry, which the
  // null lookup after it confirms.
  EXPECT_EQ(ACE_Service_Config::remove("LOCAL_KEY"), 0);
  EXPECT_EQ(loaded_key_service(), nullptr);
}

}  // namespace
