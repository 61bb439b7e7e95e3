// Paths of the product's fixed folders under a root moved into a temporary
// folder, and the folders they make.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "brt/path.h"
#include "brt/path_conf.h"
#include "platform/runtime/product_env.h"
#include "support/temp_dir.h"

namespace {

// Folder template with a $COMPONENT marker. Path_Conf expands the marker from the component
// variable and puts the product root in front. With the fixture's settings it becomes root +
// "/var/.../testcomp/tmp".
const char* const tmp_prefix = "/var/opt/brenvik/vellisk3/$COMPONENT/tmp";

// Gives the permission bits of path, special bits included through 07777, only when path exists
// and is a directory. Otherwise it gives 0, so 0 means "no folder here", even where a regular file
// stands (see FileInTheWayIsAFailure).
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? st.st_mode & 07777 : 0;
}

// dir_ must be declared before root_, because members are built in declaration order and root_'s
// initialiser reads dir_.path(). Each test then sees the root variable pointing at the temporary
// folder and the component set to "testcomp".
class Moved_Root : public ::testing::Test {
 protected:
  test::Temp_Dir dir_;
  test::Scoped_Env root_{brt::PRODUCT_ROOT_ENV, dir_.path().c_str()};
  test::Scoped_Env component_{brt::COMPONENT_ENV, "testcomp"};
};

struct Path_Case {
  std::string path;
  // path is the string the join produced; expected is the full string it must equal.
  std::string expected;  // relative to the root when it starts with '/'
};

// Absolute paths under a product folder get the root put in front, and everything else comes out
// unchanged. A char argument sets the separator, so ':' gives "a:b". A true flag turns on
// $COMPONENT and ${COMPONENT} expansion, so "${COMPONENT}x" becomes "testcompx".
// "/etc/.../vellisk30" only shares a prefix with a product folder and is not moved.
TEST_F(Moved_Root, PathsUnderTheRoot) {
  const std::string root = dir_.path();
  const Path_Case cases[] = {
      {brt::Path_T<char>("/etc/opt/brenvik/vellisk3", "agent", "key.d").c_str(),
       root + "/etc/opt/brenvik/vellisk3/agent/key.d"},
      {brt::Path_T<char>("/var/opt/brenvik/vellisk3/$COMPONENT/tmp", '/', true).c_str(),
       root + "/var/opt/brenvik/vellisk3/testcomp/tmp"},
      {brt::Path_T<char>("/var/opt/brenvik/vellisk3/${COMPONENT}x", '/', true).c_str(),
       root + "/var/opt/brenvik/vellisk3/testcompx"},
      // Not a product folder: left alone.
      {brt::Path_T<char>("/etc/opt/brenvik/vellisk30", "a").c_str(), "/etc/opt/brenvik/vellisk30/a"},
      {brt::Path_T<char>("/tmp", "x").c_str(), "/tmp/x"},
      // Relative joins (storage sub-folders) are never moved.
      {brt::Path_T<char>("src", "vol", "act").c_str(), "src/vol/act"},
      {brt::Path_T<char>("sub/", "name").c_str(), "sub/name"},
      {brt::Path_T<char>("sub", std::string(), "name").c_str(), "sub/name"},
      {brt::Path_T<char>("a", "b", ':').c_str(), "a:b"},
      // Expansion only when asked for; a lone '$' stays.
      {brt::Path_T<char>("$COMPONENT", "x").c_str(), "$COMPONENT/x"},
      {brt::Path_T<char>("a$", "${COMPONENT", '/', true).c_str(), "a$/${COMPONENT"},
      {Path_Conf(tmp_prefix, "def-1", false, "img.json", 0750).str(),
       root + "/var/opt/brenvik/vellisk3/testcomp/tmp/def-1/img.json"},
      {Path_Conf(tmp_prefix, "def-1", false, nullptr, 0750).str(),
       root + "/var/opt/brenvik/vellisk3/testcomp/tmp/def-1"},
      // Sub-path and name are data: nothing in them is expanded.
      {Path_Conf(tmp_prefix, "$HOME", false, "$COMPONENT", 0750).str(),
       root + "/var/opt/brenvik/vellisk3/testcomp/tmp/$HOME/$COMPONENT"},
  };
  // Each path was built while the fixture's variables were set, so only the comparison is left to
  // do here.
  for (const Path_Case& c : cases) EXPECT_EQ(c.path, c.expected);
}

// Sub-paths and names are data: one that could lead outside the folder it
// is joined below is refused, and nothing is made for it.
TEST_F(Moved_Root, PartsThatLeaveTheFolderAreRefused) {
  // Every entry has a part that is "." or "..", starts with '/', has an empty part ("a//b") or
  // ends with '/'.
  const struct {
    const char* sub;
    const char* name;
  } refused[] = {
      {"..", nullptr},   {"def/..", "x"},  {"def/../..", nullptr}, {".", nullptr},
      {"/etc", nullptr}, {"a//b", nullptr}, {"def/", nullptr},     {"def", ".."},
      {"def", "../x"},   {"def", "/x"},     {"def", "a/./b"},      {"def", "x/"},
  };
  // Each pair goes through both Path_Conf, with creation asked for, and a plain Path_T join. Both
  // must report invalid and give an empty string rather than a partly built path.
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.sub) + " " + (c.name ? c.name : "(none)"));
    const Path_Conf conf(tmp_prefix, c.sub, true, c.name, 0750);
    EXPECT_FALSE(conf.valid());
    EXPECT_EQ(conf.str(), "");
    const brt::Path_T<char> joined("/base", c.sub, c.name ? c.name : "");
    EXPECT_FALSE(joined.valid());
    EXPECT_STREQ(joined.c_str(), "");
  }
  // Every refused Path_Conf asked for creation, so a missing root/var shows that none of them made
  // even the prefix's parent folders.
  EXPECT_EQ(mode_of(dir_.path() + "/var"), 0u);

  // Dots inside a name are only a name.
  const Path_Conf dotted(tmp_prefix, "def..1/.x", false, "..json", 0750);
  // "def..1", ".x" and "..json" hold dots, but none of their parts is exactly "." or "..", so they
  // are accepted.
  EXPECT_TRUE(dotted.valid());
  EXPECT_EQ(dotted.str(), dir_.path() + "/var/opt/brenvik/vellisk3/testcomp/tmp/def..1/.x/..json");
  const brt::Path_T<char> joined("src/", "vol..", "...");
  EXPECT_TRUE(joined.valid());
  EXPECT_STREQ(joined.c_str(), "src/vol../...");
}

// The mode is set exactly whatever the umask. For example, 0750 under umask 077 would otherwise
// come out 0700, and 0777 under 0 stays 0777. The case "e/f" shows that a two-level sub-path gets
// its mode too.
TEST_F(Moved_Root, FoldersGetExactlyTheirMode) {
  const std::string tmp = dir_.path() + "/var/opt/brenvik/vellisk3/testcomp/tmp";
  const struct {
    const char* sub;
    int mode;
    mode_t umask;
  } cases[] = {
      {"a", 0750, 022},
      {"b", 0750, 077},
      {"c", 0777, 0},
      {"d", 0775, 027},
      {"e/f", 0700, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sub);
    // The umask is process-wide and the folders are made in the constructor, so it is lowered only
    // around construction and put back at once.
    const mode_t old = ::umask(c.umask);
    const Path_Conf file(tmp_prefix, c.sub, true, "x.json", c.mode);
    ::umask(old);
    EXPECT_EQ(file.str(), tmp + "/" + c.sub + "/x.json");
    EXPECT_EQ(mode_of(tmp + "/" + c.sub), static_cast<mode_t>(c.mode));
  }
  // The first call made the parents, with its mode.
  EXPECT_EQ(mode_of(dir_.path() + "/var/opt/brenvik/vellisk3/testcomp"), 0750u);
}

// With create false, str() still gives the full path, but neither the folder nor any parent is
// made on disk.
TEST_F(Moved_Root, WithoutCreateNothingIsMade) {
  const Path_Conf folder(tmp_prefix, "def", false, nullptr, 0750);
  EXPECT_EQ(mode_of(folder.str()), 0u);
  EXPECT_EQ(mode_of(dir_.path() + "/var"), 0u);
}

// A second Path_Conf with a different mode must not change the mode of a folder that already
// exists: 0700 stays 0700.
TEST_F(Moved_Root, ExistingFolderKeepsItsMode) {
  const std::string def = Path_Conf(tmp_prefix, "def", true, nullptr, 0700).str();
  ASSERT_EQ(mode_of(def), 0700u);
  const Path_Conf again(tmp_prefix, "def", true, "y.sum", 0750);
  EXPECT_EQ(again.str(), def + "/y.sum");
  EXPECT_EQ(mode_of(def), 0700u);
}

// With a null sub-path and name, Path_Conf stands for the prefix folder itself, and asking for
// creation makes it. A regular file at tmp/def then blocks tmp/def/sub. str() still returns the
// path, but no folder appears.
TEST_F(Moved_Root, FileInTheWayIsAFailure) {
  const std::string tmp = Path_Conf(tmp_prefix, nullptr, true, nullptr, 0750).str();
  ASSERT_NE(mode_of(tmp), 0u);
  { std::FILE* f = std::fopen((tmp + "/def").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  const Path_Conf blocked(tmp_prefix, "def/sub", true, nullptr, 0750);
  EXPECT_EQ(blocked.str(), tmp + "/def/sub");
  EXPECT_EQ(mode_of(blocked.str()), 0u);
}

// A root that is empty or "/" adds nothing, and a trailing '/' on the root is not doubled. A
// component that is empty, holds "..", or holds '/' falls back to "agent", so it cannot lead
// outside the product folder.
TEST(Product_Env, ComponentAndRoot) {
  const struct {
    const char* root;
    const char* component;
    std::string expected;
  } cases[] = {
      {nullptr, nullptr, "/var/opt/brenvik/vellisk3/agent/tmp/d"},
      {"/", "", "/var/opt/brenvik/vellisk3/agent/tmp/d"},
      {"", "web", "/var/opt/brenvik/vellisk3/web/tmp/d"},
      {"/r/", "web", "/r/var/opt/brenvik/vellisk3/web/tmp/d"},
      {"/r", "../etc", "/r/var/opt/brenvik/vellisk3/agent/tmp/d"},
      {"/r", "a/b", "/r/var/opt/brenvik/vellisk3/agent/tmp/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Both variables are set per case, inside the loop, so each case starts from its own settings
    // rather than the previous case's.
    test::Scoped_Env root(brt::PRODUCT_ROOT_ENV, c.root);
    test::Scoped_Env component(brt::COMPONENT_ENV, c.component);
    EXPECT_EQ(Path_Conf(tmp_prefix, "d", false, nullptr, 0750).str(), c.expected);
  }
}

}  // namespace
