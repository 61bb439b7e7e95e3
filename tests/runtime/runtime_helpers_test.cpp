/*
 * Checks three runtime helpers against the real system: the SHA-1 text form against digests
 * computed with OpenSSL, rm_rf on a temporary tree holding links that point outside it, and
 * kill_legacy_process on pid files naming nothing, this process, a reaped child, another program
 * and forked copies of this program. Every child the test forks is either killed and reaped by the
 * test itself or expected to be reaped by kill_legacy_process, so none outlives it.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/runtime/legacy_process.h"
#include "platform/runtime/sha1_text.h"
#include "platform/runtime/tree_removal.h"
#include "support/temp_dir.h"

namespace {

TEST(Sha1Text, LowerCaseHexOfTheDigest) {
  const struct {
    std::string input;
    const char* text;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const auto& c : cases) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(c.input.data()), c.input.size(), digest);
    // out starts non-empty so the test shows that sha1_binary_to_string replaces the string rather
    // than appending to it.
    std::string out = "left over";
    sha1_binary_to_string(digest, out);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(sha1_text(c.input), c.text);
  }
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// lstat rather than stat, so a dangling link, or a link given as the root, counts as present until
// the link itself is gone.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(RmRf, RemovesTreesWithoutFollowingLinksOut) {
  test::Temp_Dir tmp;
  const std::string outside = tmp.file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  write_file(outside + "/keep", "precious");

  const std::string tree = tmp.file("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/a").c_str(), 0755), 0);
  // b stays empty; rm_rf must still remove it although its mode forbids listing it to an owner who
  // is not root.
  ASSERT_EQ(mkdir((tree + "/a/b").c_str(), 0000), 0);  // unreadable for others; we are its owner
  write_file(tree + "/a/file", "x");
  // The closing checks that outside and its file still exist prove that rm_rf removed these links
  // without descending through them.
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/link_to_folder").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep").c_str(), (tree + "/a/link_to_file").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);
  const std::string link_as_root = tmp.file("root_link");
  ASSERT_EQ(symlink(outside.c_str(), link_as_root.c_str()), 0);
  const std::string plain = tmp.file("plain");
  write_file(plain, "y");

  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"folder tree", tree},
      {"link given as the root", link_as_root},
      {"plain file", plain},
      {"nothing there", tmp.file("missing")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rm_rf(c.path), 0) << c.name << ": " << strerror(errno);
    EXPECT_FALSE(exists(c.path)) << c.name;
  }
  EXPECT_TRUE(exists(outside + "/keep"));
  EXPECT_TRUE(exists(outside));
}

TEST(RmRf, ReportsAFailure) {
  // Nothing under /proc can be unlinked; the call goes on and reports it.
  errno = 0;
  EXPECT_EQ(rm_rf("/proc/self/fdinfo"), -1);
  EXPECT_NE(errno, 0);
  // An empty path is refused with -1 too.
  EXPECT_EQ(rm_rf(""), -1);
}

// A forked copy of this program that waits for signals; it tells the
// parent when it is ready.
pid_t start_copy(bool ignore_term) {
  // The pipe is a handshake: the parent waits until the child has set its SIGTERM disposition, so
  // a signal sent early cannot kill the copy that is meant to ignore it.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (ignore_term) signal(SIGTERM, SIG_IGN);
    close(ready[0]);
    (void)!write(ready[1], "r", 1);
    // The child never returns into the test runner; only a signal ends it.
    for (;;) pause();
  }
  close(ready[1]);
  struct pollfd p = {ready[0], POLLIN, 0};
  char c;
  // On a failed fork, no byte within 5000 ms or a failed read, any child is killed and reaped so
  // that no copy is left running, and -1 is returned.
  if (pid < 0 || poll(&p, 1, 5000) != 1 || read(ready[0], &c, 1) != 1) {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(ready[0]);
    return -1;
  }
  close(ready[0]);
  return pid;
}

pid_t start_other_program() {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    // _exit with 127 keeps a child whose exec failed from running the parent's test code or exit
    // handlers.
    _exit(127);
  }
  return pid;
}

// True once `pid` runs /bin/sleep (the exec has happened).
bool wait_exec(pid_t pid) {
  // Until the exec the child is still a copy of this program, which kill_legacy_process would
  // stop; /proc/<pid>/exe is polled every 10 ms for at most 500 tries, about 5 s.
  for (int i = 0; i < 500; ++i) {
    char buffer[256];
    const ssize_t n =
        readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof buffer);
    if (n > 0 && std::string(buffer, n).find("sleep") != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

TEST(KillLegacyProcess, StopsOnlyALiveCopyOfThisProgram) {
  test::Temp_Dir tmp;
  const std::string pidfile = tmp.file("daemon.pid");

  // Files that name nothing to stop.
  const struct {
    const char* name;
    const char* text;  // null: no file
  } nothing[] = {
      {"no file", nullptr},    {"empty", ""},
      {"garbage", "twelve\n"}, {"pid and garbage", "123abc"},
      {"negative", "-5"},      {"pid 1", "1\n"},
      {"pid 0", "0"},          {"huge", "99999999999999999999"},
  };
  for (const auto& c : nothing) {
    unlink(pidfile.c_str());
    if (c.text) write_file(pidfile, c.text);
    EXPECT_EQ(kill_legacy_process(pidfile), 0) << c.name;
  }

  // This very process is never stopped.
  write_file(pidfile, std::to_string(getpid()) + "\n");
  EXPECT_EQ(kill_legacy_process(pidfile), 0);

  // A stale pid: a process that has ended and been reaped.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Reaping first means the pid written below names no live process.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  write_file(pidfile, std::to_string(gone));
  EXPECT_EQ(kill_legacy_process(pidfile), 0);

  // Another program is left running.
  const pid_t other = start_other_program();
  ASSERT_GT(other, 0);
  ASSERT_TRUE(wait_exec(other));
  write_file(pidfile, std::to_string(other));
  EXPECT_EQ(kill_legacy_process(pidfile, 100), 0);
  // Signal 0 only checks that the process still exists.
  EXPECT_EQ(kill(other, 0), 0) << "another program was signalled";
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);

  // Copies of this program: one that ends on SIGTERM, one that ignores it.
  for (const bool ignore_term : {false, true}) {
    const pid_t copy = start_copy(ignore_term);
    ASSERT_GT(copy, 0);
    write_file(pidfile, std::to_string(copy) + "\n");
    EXPECT_EQ(kill_legacy_process(pidfile, 200), 0) << "ignore_term=" << ignore_term;
    // Stopped and already reaped.
    errno = 0;
    // ECHILD from a non-blocking waitpid shows the copy was already reaped, so kill_legacy_process
    // waited for it and, in the ignoring case, ended it although SIGTERM had no effect.
    EXPECT_EQ(waitpid(copy, nullptr, WNOHANG), -1) << "ignore_term=" << ignore_term;
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
