// The regular-file test and the single-value file writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "brt/inline_util.h"
#include "brt/read_write_object.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// Open flags for every write_object call here; O_TRUNC matters when a shorter value replaces a
// longer file, as in the "over a longer file" case and the repeated pid writes.
const int pid_flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The ofstream is a temporary, so the file is written and closed before chmod, and chmod then sets
// the exact mode whatever the umask.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Returns the permission bits, including the set-id and sticky bits, or 0 when the path cannot be
// stat'ed.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Restores the umask at the end of the scope.
class Scoped_Umask {
 public:
  // umask returns the previous mask; the destructor puts it back so that later cases and tests run
  // under the original one.
  explicit Scoped_Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Scoped_Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(Is_Regular_File, Kinds) {
  test::Temp_Dir dir;
  write_file(dir.file("file"), "x", 0644);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  // Symbolic links are followed: to-file counts as regular, while to-folder and the dangling link
  // do not. /dev/null is a device, not a regular file.
  ASSERT_EQ(::symlink("file", dir.file("to-file").c_str()), 0);
  ASSERT_EQ(::symlink("folder", dir.file("to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("missing", dir.file("dangling").c_str()), 0);

  const struct {
    std::string path;
    bool regular;
  } cases[] = {
      {dir.file("file"), true},       {dir.file("folder"), false},
      {dir.file("missing"), false},   {dir.file("to-file"), true},
      {dir.file("to-folder"), false}, {dir.file("dangling"), false},
      {"/dev/null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_regular_file(c.path.c_str()), c.regular) << c.path;
  EXPECT_FALSE(is_regular_file(nullptr));
}

struct Write_Case {
  const char* name;
  std::string value;
  bool endl;
  const char* existing;  // earlier contents, nullptr = no file
  mode_t existing_mode;
  int mode;
  mode_t umask;
};

// The file's mode must equal the requested mode exactly, even over an existing 0600 file or under
// umask 077 with 0666. With their line ends, the last two cases write 20001 and 8193 bytes.
TEST(Write_Object, WritesExactlyTheValue) {
  const Write_Case cases[] = {
      {"plain", "1234", false, nullptr, 0, 0640, 022},
      {"line end", "1234", true, nullptr, 0, 0640, 022},
      {"over a longer file", "77", false, "123456789\n", 0640, 0640, 022},
      {"mode of an existing file", "5", false, "old", 0600, 0640, 022},
      {"umask takes nothing", "5", true, nullptr, 0, 0666, 077},
      {"beyond the buffer", std::string(20000, 'v'), true, nullptr, 0, 0640, 022},
      {"buffer exactly full", std::string(8192, 'w'), true, nullptr, 0, 0640, 022},
  };
  for (const Write_Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Temp_Dir dir;
    const std::string path = dir.file("object");
    if (c.existing) write_file(path, c.existing, c.existing_mode);
    // The umask is set after any earlier file is written, so only write_object runs under it.
    Scoped_Umask mask(c.umask);
    test::Log_Capture log;
    EXPECT_TRUE(write_object(path.c_str(), c.value, c.mode, c.endl, pid_flags, false, true));
    EXPECT_EQ(read_file(path), c.value + (c.endl ? "\n" : ""));
    EXPECT_EQ(mode_of(path), static_cast<mode_t>(c.mode));
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(Write_Object, IntegerInDecimal) {
  test::Temp_Dir dir;
  const struct {
    int value;
    const char* text;
  } cases[] = {{1234, "1234"}, {0, "0"}, {-42, "-42"}, {2147483647, "2147483647"}};
  for (const auto& c : cases) {
    // Each value overwrites the same file; without truncation, 0 written over 1234 would read back
    // as 0234.
    EXPECT_TRUE(write_object(dir.file("pid").c_str(), c.value, 0640, false, pid_flags, true, true));
    EXPECT_EQ(read_file(dir.file("pid")), c.text);
  }
}

// Every failure is a failure, logged with the path and the error.
TEST(Write_Object, Failures) {
  test::Temp_Dir dir;
  const std::string in_missing_folder = dir.file("missing/pid");
  struct stat dev_full_before;
  // The device's mode is recorded so that the end of the test can show the failed writes left the
  // permissions of /dev/full as they were.
  ASSERT_EQ(::stat("/dev/full", &dev_full_before), 0);

  const std::string pid = "1234";
  const std::string big(50000, 'b');
  const struct {
    std::string path;
    // A reference, bound to pid or big, both of which outlive the table.
    const std::string& value;
    bool log;
    int error;
    std::string line;  // empty = nothing logged
  } cases[] = {
      // A short value stays in the stream's buffer: only the final flush
      // meets the full disk.
      {"/dev/full", pid, true, ENOSPC, "Failed to write /dev/full, errno=28, No space left on device\n"},
      {"/dev/full", pid, false, ENOSPC, ""},
      // A long one fails while it is written.
      {"/dev/full", big, true, ENOSPC, "Failed to write /dev/full, errno=28, No space left on device\n"},
      {in_missing_folder, pid, true, ENOENT,
       "Failed to open " + in_missing_folder + " for writing, errno=2, No such file or directory\n"},
      {dir.path(), pid, true, EISDIR,
       "Failed to open " + dir.path() + " for writing, errno=21, Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::Log_Capture log;
    // Cleared first so that the check sees the errno left by this call, not an earlier one.
    errno = 0;
    // With log false the call still fails and still sets errno; only the log line is left out.
    EXPECT_FALSE(write_object(c.path.c_str(), c.value, 0640, true, pid_flags, false, c.log));
    EXPECT_EQ(errno, c.error);
    if (c.line.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].priority, LM_ERROR);
      EXPECT_EQ(log.lines()[0].text, c.line);
    }
  }

  struct stat dev_full_after;
  ASSERT_EQ(::stat("/dev/full", &dev_full_after), 0);
  EXPECT_EQ(dev_full_after.st_mode, dev_full_before.st_mode);
}

}  // namespace
