#include "ndmp/cmd/pid_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/row_name.h"
#include "support/syscall_gate.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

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
        int held = -1;
        if (hold_pid_file(path.c_str(), 1, &held) != PID_FILE_HELD) return 10;
        const bool free = lockable_by_another(path);
        const test::Run_Result rival =
            test::run_forked([&](int) {
              int fd = -1;
              return static_cast<int>(hold_pid_file(path.c_str(), 2, &fd, 200));
            }, 5000);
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
      [&](int) {
        int fd = -1;
        return hold_pid_file(path.c_str(), 3, &fd, 200) == PID_FILE_HELD ? 0 : 1;
      },
      5000);
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(read_file(path), "3");
}

// At its end the holder removes the pid file only while the path still
// names the file it holds and that file names the holder: anything else
// there was put by someone else.
enum class Path_Names { HELD_FILE, ANOTHER_FILE, NOTHING };

struct Release_Case {
  const char* name;
  const char* held_text;  // what the held file says
  Path_Names path;
  bool removed;
};

void PrintTo(const Release_Case& c, std::ostream* os) { *os << c.name; }

const Release_Case release_cases[] = {
    {"names_this_process", "4321", Path_Names::HELD_FILE, true},
    {"names_another", "4322", Path_Names::HELD_FILE, false},
    {"longer_pid_with_same_start", "43210", Path_Names::HELD_FILE, false},
    {"not_a_pid", "4321x", Path_Names::HELD_FILE, false},
    {"empty", "", Path_Names::HELD_FILE, false},
    {"replaced_by_a_file_naming_this_process", "4321", Path_Names::ANOTHER_FILE, false},
    {"removed_by_someone_else", "4321", Path_Names::NOTHING, false},
};

class Pid_File_Release : public ::testing::TestWithParam<Release_Case> {};

TEST_P(Pid_File_Release, OnlyWhileThePathNamesTheHeldFileAndItNamesTheHolder) {
  const Release_Case& c = GetParam();
  test::Temp_Dir dir;
  const std::string path = dir.file("tapesrvd.pid");
  std::ofstream(path) << c.held_text;
  const int held = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  if (c.path != Path_Names::HELD_FILE) {
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
  if (c.path == Path_Names::ANOTHER_FILE) std::ofstream(path) << "4321";
  EXPECT_EQ(release_pid_file(path.c_str(), held, 4321), c.removed);
  // The held descriptor is closed either way.
  EXPECT_NE(fcntl(held, F_GETFD), 0);
  switch (c.path) {
    case Path_Names::HELD_FILE:
      if (c.removed) {
        EXPECT_TRUE(names_in(dir.path()).empty());
      } else {
        EXPECT_EQ(read_file(path), c.held_text);
      }
      break;
    case Path_Names::ANOTHER_FILE:
      EXPECT_EQ(read_file(path), "4321");
      break;
    case Path_Names::NOTHING:
      EXPECT_TRUE(names_in(dir.path()).empty());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Pid_File_Release, ::testing::ValuesIn(release_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A start that waits for the lock takes it the moment it is free and puts
// its own file in place. The stop's removal of the name is held back (by
// the kernel, at the call) until that start has done so or cannot: the
// lock must last until the name is gone, so that the start's file
// survives. (Pid 1 is never stopped by a start.)
TEST(PidFile, ReleaseKeepsTheLockUntilTheNameIsGone) {
  test::Temp_Dir dir;
  const std::string path = dir.file("tapesrvd.pid");
  const test::Run_Result stop = test::run_forked(
      [&](int out) {
        int held = -1;
        if (hold_pid_file(path.c_str(), 1, &held) != PID_FILE_HELD) return 10;
        int started[2];
        if (pipe(started) != 0) return 11;
        const pid_t start = fork();
        if (start == 0) {
          int fd = -1;
          const char held_it = hold_pid_file(path.c_str(), 2, &fd, 5000) == PID_FILE_HELD ? 1 : 0;
          _exit(write(started[1], &held_it, 1) == 1 ? 0 : 1);
        }
        close(started[1]);
        bool start_held_first = false;
        {
          test::Syscall_Stall stall([&] {
            pollfd ready = {started[0], POLLIN, 0};
            if (poll(&ready, 1, 500) == 1) start_held_first = true;
          });
#ifdef __NR_unlink
          if (!stall.arm({__NR_unlink, __NR_unlinkat})) return 12;
#else
          if (!stall.arm({__NR_unlinkat})) return 12;
#endif
          release_pid_file(path.c_str(), held, 1);
        }
        char start_held = 0;
        pollfd ready = {started[0], POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1 || read(started[0], &start_held, 1) != 1) start_held = 0;
        int status = -1;
        test::wait_until([&] { return waitpid(start, &status, WNOHANG) == start; }, 5000);
        dprintf(out, "%d %d %s", start_held_first ? 1 : 0, start_held, read_file(path).c_str());
        return 0;
      },
      15000);
  ASSERT_TRUE(stop.finished);
  ASSERT_EQ(stop.status, 0);
  // The start got the lock only after the name was gone, and its own file
  // is in place.
  EXPECT_EQ(stop.output, "0 1 2");
}

}  // namespace
