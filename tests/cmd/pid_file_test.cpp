#include "ndmp/cmd/pid_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/row_name.h"
#include "support/temp_dir.h"

namespace {

using test::operator<<;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class Scoped_Umask {
 public:
  explicit Scoped_Umask(mode_t mask) : old_(umask(mask)) {}
  ~Scoped_Umask() { umask(old_); }

 private:
  mode_t old_;
};

struct Umask_Case {
  const char* name;
  mode_t umask;
  bool existing;  // an older pid file is replaced
};

const Umask_Case umask_cases[] = {
    {"open_umask", 0, false},
    {"tight_umask", 077, false},
    {"usual_umask", 022, true},
    {"replaces_loose_file", 0, true},
};

class Pid_File_Write : public ::testing::TestWithParam<Umask_Case> {};

TEST_P(Pid_File_Write, DigitsOnlyWithExactMode) {
  const Umask_Case& c = GetParam();
  test::Temp_Dir dir;
  const std::string path = dir.file("tapesrvd.pid");
  if (c.existing) {
    std::ofstream(path) << "999999\n";
    chmod(path.c_str(), 0666);
  }
  Scoped_Umask mask(c.umask);
  ASSERT_TRUE(write_pid_file(path.c_str(), 4321));
  EXPECT_EQ(read_file(path), "4321");
  EXPECT_EQ(mode_of(path), S_IFREG | 0640);
  // Nothing but the pid file is left in its folder.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tapesrvd.pid"});
}

INSTANTIATE_TEST_SUITE_P(Cases, Pid_File_Write, ::testing::ValuesIn(umask_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A link in the pid file's place is replaced, never followed to what it names.
TEST(PidFile, LinkIsReplacedNotFollowed) {
  test::Temp_Dir dir;
  const std::string victim = dir.file("victim");
  std::ofstream(victim) << "keep";
  const std::string path = dir.file("tapesrvd.pid");
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_TRUE(write_pid_file(path.c_str(), 77));
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_TRUE(S_ISREG(mode_of(path)));
  EXPECT_EQ(read_file(path), "77");
}

struct Refused_Case {
  const char* name;
  mode_t folder_mode;
  bool folder_exists;
};

const Refused_Case refused_cases[] = {
    {"others_write", 0757, true},
    {"everyone_writes", 0777, true},
    {"sticky_but_others_write", 01777, true},
    {"no_folder", 0755, false},
};

class Pid_File_Refused : public ::testing::TestWithParam<Refused_Case> {};

TEST_P(Pid_File_Refused, NothingWritten) {
  const Refused_Case& c = GetParam();
  test::Temp_Dir dir;
  const std::string folder = dir.file("run");
  if (c.folder_exists) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
  }
  const std::string path = folder + "/tapesrvd.pid";
  errno = 0;
  EXPECT_FALSE(write_pid_file(path.c_str(), 1234));
  EXPECT_NE(errno, 0);
  EXPECT_TRUE(names_in(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Pid_File_Refused, ::testing::ValuesIn(refused_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rename fails: no temporary is left behind and the folder in the way
// is untouched.
TEST(PidFile, FailedRenameLeavesNoTemporary) {
  test::Temp_Dir dir;
  const std::string path = dir.file("tapesrvd.pid");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  std::ofstream(path + "/inside") << "x";
  EXPECT_FALSE(write_pid_file(path.c_str(), 1234));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tapesrvd.pid"});
  EXPECT_EQ(read_file(path + "/inside"), "x");
}

// Whether a process other than this one could lock the file at `path`.
bool lockable_by_another(const std::string& path) {
  const test::Run_Result r = test::run_forked(
      [&](int) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
      },
      5000);
  return r.finished && r.status == 1;
}

// The pid file stays locked while its writer lives, so a second start can
// tell that the one the file names is running; one that cannot take it in
// time is told so. (Pid 1 is never stopped by a start.)
TEST(PidFile, HeldUntilTheHolderEnds) {
  test::Temp_Dir dir;
  const std::string path = dir.file("tapesrvd.pid");
  const test::Run_Result holder_and_rival = test::run_forked(
      [&](int out) {
        if (hold_pid_file(path.c_str(), 1) != PID_FILE_HELD) return 10;
        const bool free = lockable_by_another(path);
        const test::Run_Result rival =
            test::run_forked([&](int) { return static_cast<int>(hold_pid_file(path.c_str(), 2, 200)); }, 5000);
        dprintf(out, "%d %d %s", free ? 1 : 0, rival.status, read_file(path).c_str());
        return 0;
      },
      10000);
  ASSERT_TRUE(holder_and_rival.finished);
  ASSERT_EQ(holder_and_rival.status, 0);
  EXPECT_EQ(holder_and_rival.output, "0 " + std::to_string(PID_FILE_BUSY) + " 1");
  EXPECT_EQ(mode_of(path), S_IFREG | 0640);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tapesrvd.pid"});
  // Its holder gone, the next start takes it.
  EXPECT_TRUE(lockable_by_another(path));
  const test::Run_Result next = test::run_forked(
      [&](int) { return hold_pid_file(path.c_str(), 3, 200) == PID_FILE_HELD ? 0 : 1; }, 5000);
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(read_file(path), "3");
}

// At its end the holder removes the pid file only while it still names
// the holder: another pid, or anything else, was put there by someone else.
struct Release_Case {
  const char* name;
  const char* text;  // null: no file
  bool removed;
};

void PrintTo(const Release_Case& c, std::ostream* os) { *os << c.name; }

const Release_Case release_cases[] = {
    {"names_this_process", "4321", true},
    {"names_another", "4322", false},
    {"longer_pid_with_same_start", "43210", false},
    {"not_a_pid", "4321x", false},
    {"empty", "", false},
    {"missing", nullptr, false},
};

class Pid_File_Release : public ::testing::TestWithParam<Release_Case> {};

TEST_P(Pid_File_Release, OnlyWhileItNamesTheHolder) {
  const Release_Case& c = GetParam();
  test::Temp_Dir dir;
  const std::string path = dir.file("tapesrvd.pid");
  if (c.text) std::ofstream(path) << c.text;
  EXPECT_EQ(release_pid_file(path.c_str(), 4321), c.removed);
  if (c.text && !c.removed) {
    EXPECT_EQ(read_file(path), c.text);
  } else {
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Pid_File_Release, ::testing::ValuesIn(release_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
