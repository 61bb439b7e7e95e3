// The client's promises around whole images: visible only once closed,
// never over another unless asked, never at a path outside the pool.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <cerrno>
#include <cstring>

#include "folder_sync_fault.h"
#include "platform/runtime/compression_names.h"
#include "storage_fixture.h"
#include "support/process.h"

namespace test {
namespace {

class Client : public Pool_Test {
 protected:
  // stat relative to the pool folder, so any kind of entry counts, not only images.
  bool exists(const std::string& path) const {
    struct stat st;
    return stat((pool_ + "/" + path).c_str(), &st) == 0;
  }
};

TEST_F(Client, ImageAppearsOnlyOnClose) {
  const Bytes data = make_bytes(3 * 1024 * 1024, 5);
  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  ASSERT_TRUE(io.open("a/b/img", Client_IO_Base::OPEN_WRITE, 0, 0)) << io.error();
  EXPECT_TRUE(io.is_open());
  ASSERT_EQ(io.write(data.data(), data.size()), data.size());
  // Every byte is written, yet the name must not exist before close.
  EXPECT_FALSE(exists("a/b/img"));
  // At most a hidden temporary file so far.
  const std::vector<std::string> during = listing("a/b");
  // At most one entry, and its name must start with a dot.
  ASSERT_LE(during.size(), 1u);
  for (const std::string& n : during) EXPECT_EQ(n[0], '.') << n;
  ASSERT_TRUE(io.close()) << io.error();
  EXPECT_FALSE(io.is_open());
  // After close the folder holds exactly the image, with no temporary entry left beside it.
  EXPECT_EQ(listing("a/b"), std::vector<std::string>{"img"});
  struct stat st;
  ASSERT_EQ(stat((pool_ + "/a/b/img").c_str(), &st), 0);
  // Mode bits are compared exactly, including set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Client, ImageNeverClosedLeavesNothing) {
  const Bytes data = make_bytes(2 * 1024 * 1024 + 3, 6);
  struct Ending {
    const char* name;
    // Takes the pointer by reference so the "destroyed" ending can null it.
    void (*end)(Client_IO_Ex*&);
  };
  const Ending endings[] = {
      {"destroyed", [](Client_IO_Ex*& io) {
         delete io;
         // Nulling it makes the delete after the check a no-op for this ending.
         io = nullptr;
       }},
      {"disconnected", [](Client_IO_Ex*& io) { io->disconnect(); }},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    Client_IO_Ex* io = new Client_IO_Ex;
    ASSERT_TRUE(connect(*io));
    ASSERT_TRUE(io->open("set/img", Client_IO_Base::OPEN_WRITE, 0, 0));
    ASSERT_EQ(io->write(data.data(), data.size()), data.size());
    e.end(io);
    // Either ending must leave the folder empty, temporary file included.
    EXPECT_EQ(listing("set"), std::vector<std::string>{});
    delete io;
  }
}

TEST_F(Client, WriterThatDiesLeavesNoImage) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Client_IO_Ex io;
    const Bytes data = make_bytes(1500000, 8);
    if (!connect(io) || !io.open("set/img", Client_IO_Base::OPEN_WRITE, 0, 0)) _exit(2);
    if (io.write(data.data(), data.size()) != data.size()) _exit(3);
    // _exit skips destructors and atexit handlers, so the client cannot clean up; only what is
    // already on disk remains.
    _exit(0);  // no close, no destructor
  }
  int status = 0;
  // Polls every 5 ms for up to 30 seconds; a child still running then is killed so the test cannot
  // hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the writer did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(exists("set/img"));
  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  // Opening the name for reading must fail as well.
  EXPECT_FALSE(io.open("set/img", Client_IO_Base::OPEN_READ, 0, 0));
  // What it left is hidden and not an image.
  for (const std::string& n : listing("set")) EXPECT_EQ(n[0], '.') << n;
}

TEST_F(Client, FailedWriteLosesTheImageNotSilently) {
  // The file system refuses to grow the file past 1 MiB.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, growing past the limit makes the write fail with EFBIG instead of
  // killing the process.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // The soft limit is 1 MiB and the hard limit is kept, so the old limit can be restored.
  struct rlimit small = {1024 * 1024, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  const Bytes data = make_bytes(65536, 9);
  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  ASSERT_TRUE(io.open("full", Client_IO_Base::OPEN_WRITE, 0, 0));
  size_t accepted = 0;
  bool refused = false;
  // At most 64 writes of 65536 bytes, 4 MiB in all, well past the 1 MiB limit. The loop stops at
  // the first write that takes nothing.
  for (int i = 0; i < 64 && !refused; ++i) {
    const size_t n = io.write(data.data(), data.size());
    if (n == 0) refused = true;
    else accepted += n;
  }
  const std::string write_error = io.error();
  // Once refused, always refused.
  const size_t again = io.write(data.data(), data.size());
  const bool closed = io.close();

  // Limit and handler are restored before any check, so later tests run with the usual limit even
  // when one fails here.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(refused) << "accepted " << accepted;
  EXPECT_NE(write_error, "");
  EXPECT_EQ(again, 0u);
  EXPECT_FALSE(closed);
  // Close tells the first cause, not merely that something failed before.
  EXPECT_NE(std::string(io.error()).find(std::strerror(EFBIG)), std::string::npos) << io.error();
  EXPECT_FALSE(io.is_open());
  // The failed image leaves no file at all, temporary or final.
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(Client, ExistingImageIsReplacedOnlyWhenAsked) {
  const Bytes first = make_bytes(1000, 1), second = make_bytes(2000, 2);
  write_image("img", first);

  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  // Without overwrite, an existing name is refused at open, before any bytes are sent.
  EXPECT_FALSE(io.open("img", Client_IO_Base::OPEN_WRITE, 0, 0));
  EXPECT_NE(std::string(io.error()).find("exists"), std::string::npos) << io.error();
  EXPECT_FALSE(io.is_open());

  // From here the fixture's options ask for overwrite.
  options_.overwrite = true;
  write_image("img", second);
  ASSERT_TRUE(connect(io));
  ASSERT_TRUE(io.open("img", Client_IO_Base::OPEN_READ, 0, 0));
  EXPECT_TRUE(read_to_end(io, 65536).bytes == second);
}

TEST_F(Client, ImageCreatedMeanwhileIsNotReplaced) {
  // Two writers of one name: the second to close must not win silently.
  const Bytes first = make_bytes(1000, 1), second = make_bytes(2000, 2);
  Client_IO_Ex a, b;
  ASSERT_TRUE(connect(a));
  ASSERT_TRUE(connect(b));
  ASSERT_TRUE(a.open("img", Client_IO_Base::OPEN_WRITE, 0, 0));
  ASSERT_TRUE(b.open("img", Client_IO_Base::OPEN_WRITE, 0, 0));
  ASSERT_EQ(a.write(first.data(), first.size()), first.size());
  ASSERT_EQ(b.write(second.data(), second.size()), second.size());
  // Both opened before either closed, so it is the second close that must fail.
  EXPECT_TRUE(a.close()) << a.error();
  EXPECT_FALSE(b.close());
  // Only a's image remains, and b left no temporary entry.
  EXPECT_EQ(listing(), std::vector<std::string>{"img"});
  ASSERT_TRUE(a.open("img", Client_IO_Base::OPEN_READ, 0, 0));
  EXPECT_TRUE(read_to_end(a, 65536).bytes == first);
}

TEST_F(Client, TemporaryNamesAreNoImageNames) {
  // Another writer must not be able to name the file being written and
  // have its own bytes published in its place.
  const Bytes first = make_bytes(300000, 1), second = make_bytes(200000, 2);
  options_.overwrite = true;
  Client_IO_Ex a;
  ASSERT_TRUE(connect(a));
  ASSERT_TRUE(a.open("set/img", Client_IO_Base::OPEN_WRITE, 0, 0)) << a.error();
  ASSERT_EQ(a.write(first.data(), first.size()), first.size());
  std::vector<std::string> names = listing("set");
  // Besides a's own hidden file taken from the listing, names of the same shape are tried: another
  // pid, an empty or non-numeric rest, and this process's pid.
  for (const char* n : {".partial-1-0", ".partial-", ".partial-x"}) names.push_back(n);
  names.push_back(".partial-" + std::to_string(getpid()) + "-0");
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    Client_IO_Ex b;
    ASSERT_TRUE(connect(b));
    // Even with overwrite set, such a name must be refused at open, with an error saying it is
    // reserved.
    EXPECT_FALSE(b.open("set/" + n, Client_IO_Base::OPEN_WRITE, 0, 0));
    EXPECT_NE(std::string(b.error()).find("reserved"), std::string::npos) << b.error();
    // Should open succeed anyway, its bytes are written and closed, so the checks at the end show
    // whether they replaced a's image.
    if (b.is_open()) {
      b.write(second.data(), second.size());
      b.close();
    }
    // Reading such a name is refused too.
    EXPECT_FALSE(b.open("set/" + n, Client_IO_Base::OPEN_READ, 0, 0));
    EXPECT_NE(std::string(b.error()).find("reserved"), std::string::npos) << b.error();
  }
  ASSERT_TRUE(a.close()) << a.error();
  EXPECT_EQ(listing("set"), std::vector<std::string>{"img"});
  ASSERT_TRUE(a.open("set/img", Client_IO_Base::OPEN_READ, 0, 0));
  // a's bytes are published intact after every attempt.
  EXPECT_TRUE(read_to_end(a, 65536).bytes == first);
}

// The folder's sync fails once the image has its name. With overwrite the
// old image is gone once the new one is renamed over it: deleting the new
// one then would lose both, so it stays, and its writer is told so. A new
// name is taken back.
struct Folder_Sync_Case {
  const char* name;
  bool overwrite;
  // What left_published() must report after the failed close.
  bool left_published;
};

// Lets gtest print each parameter by its case name.
void PrintTo(const Folder_Sync_Case& c, std::ostream* os) { *os << c.name; }

class Failed_Folder_Sync : public Client, public ::testing::WithParamInterface<Folder_Sync_Case> {};

TEST_P(Failed_Folder_Sync, KeepsOnlyAnImageThatReplacedAnother) {
  const Folder_Sync_Case& c = GetParam();
  const Bytes old_data = make_bytes(1000, 1), new_data = make_bytes(400000, 2);
  options_.overwrite = c.overwrite;
  if (c.overwrite) write_image("img", old_data);
  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  ASSERT_TRUE(io.open("img", Client_IO_Base::OPEN_WRITE, 0, 0)) << io.error();
  ASSERT_EQ(io.write(new_data.data(), new_data.size()), new_data.size());
  bool closed;
  {
    // Scoped so the fault covers this close alone.
    Folder_Sync_Fault fault;
    closed = io.close();
  }
  EXPECT_FALSE(closed);
  EXPECT_NE(std::string(io.error()).find("sync the folder"), std::string::npos) << io.error();
  EXPECT_EQ(io.left_published(), c.left_published);
  if (!c.left_published) {
    // A new image is taken back, so the pool is empty.
    EXPECT_EQ(listing(), std::vector<std::string>{});
    return;
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"img"});
  ASSERT_TRUE(io.open("img", Client_IO_Base::OPEN_READ, 0, 0)) << io.error();
  EXPECT_TRUE(read_to_end(io, 65536).bytes == new_data);
  // A close that publishes tells nothing was left.
  EXPECT_TRUE(io.close());
  EXPECT_FALSE(io.left_published());
}

const Folder_Sync_Case folder_sync_cases[] = {
    {"replacing_image", true, true},
    {"new_image", false, false},
};

// The last argument names each instance after its case, giving
// Cases/Failed_Folder_Sync.KeepsOnlyAnImageThatReplacedAnother/new_image, for example.
INSTANTIATE_TEST_SUITE_P(Cases, Failed_Folder_Sync, ::testing::ValuesIn(folder_sync_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Client, OnlyRegularFilesAreReadAsImages) {
  ASSERT_EQ(mkfifo((pool_ + "/fifo").c_str(), 0640), 0);
  ASSERT_EQ(mkdir((pool_ + "/folder").c_str(), 0750), 0);
  for (const char* name : {"fifo", "folder"}) {
    SCOPED_TRACE(name);
    // In a child, as an open that blocks would never return.
    const Run_Result r = run_forked(
        [&](int) {
          Client_IO_Ex io;
          if (!connect(io)) return 2;
          if (io.open(name, Client_IO_Base::OPEN_READ, 0, 0)) return 3;
          // The return code tells the parent which step went wrong: 2 no connect, 3 opened, 4
          // wrong error text.
          return std::string(io.error()).find("not a regular file") == std::string::npos ? 4 : 0;
        },
        5000);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Client, TemporaryFilesOfDeadWritersAreRemoved) {
  // A process that has surely ended: reaped here.
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string d = std::to_string(dead), self = std::to_string(getpid());
  struct Left {
    std::string name;
    bool stays;
  };
  // Only files named .partial-<pid>-<rest> whose pid has ended are removed. A missing rest,
  // another prefix, or a pid still running keeps the file.
  const Left left[] = {
      {".partial-" + d + "-0", false},
      {".partial-" + d + "-5f3a9c", false},
      {".partial-" + self + "-1", true},  // this live process's
      {".partial-1-0", true},             // a live process
      {".partial-x", true},               // no writer to judge
      {".partial-" + d, true},
      {".other-" + d + "-0", true},
      {"img-" + d, true},
  };
  ASSERT_EQ(mkdir((pool_ + "/set").c_str(), 0750), 0);
  // Ten bytes each, written straight into the folder, bypassing the client.
  for (const Left& l : left) write_file(pool_ + "/set/" + l.name, Bytes(10, 'x'));
  // Reading judges nothing; opening the folder for writing does.
  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  // A read open, even of a missing image, removes nothing, so all eight entries are still there.
  EXPECT_FALSE(io.open("set/missing", Client_IO_Base::OPEN_READ, 0, 0));
  EXPECT_EQ(listing("set").size(), sizeof left / sizeof left[0]);
  // Opening for writing in the folder removes the dead writer's files; the close then publishes
  // img with no data written.
  ASSERT_TRUE(io.open("set/img", Client_IO_Base::OPEN_WRITE, 0, 0)) << io.error();
  ASSERT_TRUE(io.close()) << io.error();
  std::vector<std::string> expected{"img"};
  for (const Left& l : left)
    if (l.stays) expected.push_back(l.name);
  // Sorted to match the order listing gives.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing("set"), expected);
}

TEST_F(Client, PathComponentsAreSingleNames) {
  struct Path_Case {
    const char* path;
    bool ok;
  };
  // Every component must be a non-empty name other than . and .. . An empty path, a leading slash,
  // an empty component or a trailing slash is refused. Names that merely contain dots, like ..img,
  // pass.
  const Path_Case cases[] = {
      {"img", true},
      {"a/b/c/img", true},
      {"a.b/..img", true},
      {"", false},
      {"/img", false},
      {"/etc/passwd", false},
      {"a//img", false},
      {"a/", false},
      {"..", false},
      {"../img", false},
      {"a/../../img", false},
      {".", false},
      {"a/./img", false},
  };
  for (const Path_Case& c : cases) {
    SCOPED_TRACE(c.path);
    Client_IO_Ex io;
    ASSERT_TRUE(connect(io));
    EXPECT_EQ(io.open(c.path, Client_IO_Base::OPEN_WRITE, 0, 0), c.ok) << io.error();
    if (!c.ok) {
      EXPECT_STRNE(io.error(), "");
    }
    EXPECT_EQ(io.is_open(), c.ok);
  }
  // The std::string keeps all three bytes, so the embedded NUL reaches the client, which must
  // refuse the path.
  std::string with_nul("a\0b", 3);
  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  EXPECT_FALSE(io.open(with_nul, Client_IO_Base::OPEN_WRITE, 0, 0));
  // Nothing landed outside the pool.
  EXPECT_EQ(listing(""), (std::vector<std::string>{"a", "a.b"}));
  // No img appears beside the pool, where /img or ../img could have led.
  EXPECT_EQ(test::read_file(dir_.file("img")).size(), 0u);
}

TEST_F(Client, SymbolicLinkBelowThePoolIsNotFollowed) {
  ASSERT_EQ(mkdir(dir_.file("elsewhere").c_str(), 0750), 0);
  // A link inside the pool that points to a folder outside it.
  ASSERT_EQ(symlink(dir_.file("elsewhere").c_str(), (pool_ + "/link").c_str()), 0);
  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  // Opening through the link must fail rather than create the image in elsewhere.
  EXPECT_FALSE(io.open("link/img", Client_IO_Base::OPEN_WRITE, 0, 0));
  EXPECT_FALSE(io.is_open());
}

TEST_F(Client, SecondConnect) {
  const std::string other = dir_.file("other");
  ASSERT_EQ(mkdir(other.c_str(), 0750), 0);
  URI other_uri;
  ASSERT_TRUE(URI_Parser::parse("file://" + other, other_uri));
  const Bytes data = make_bytes(100, 4);

  Client_IO_Ex io;
  ASSERT_TRUE(connect(io));
  // Connecting again, to another pool, takes the new one.
  ASSERT_TRUE(io.connect(other_uri, options_)) << io.error();
  ASSERT_TRUE(io.open("img", Client_IO_Base::OPEN_WRITE, 0, 0));
  ASSERT_EQ(io.write(data.data(), data.size()), data.size());
  // Not while an image is open: that one goes on unharmed.
  EXPECT_FALSE(connect(io));
  EXPECT_TRUE(io.is_open());
  ASSERT_TRUE(io.close()) << io.error();
  // The first pool stays empty.
  EXPECT_EQ(listing(), std::vector<std::string>{});
  // The stored file is larger than the 100 bytes written, so it holds more than the raw data.
  EXPECT_TRUE(test::read_file(other + "/img").size() > data.size());

  // A failed connect leaves no pool behind.
  URI missing;
  ASSERT_TRUE(URI_Parser::parse("file://" + dir_.file("missing"), missing));
  // After a failed connect the earlier pool is dropped too, so open has no pool to use.
  EXPECT_FALSE(io.connect(missing, options_));
  EXPECT_FALSE(io.open("img", Client_IO_Base::OPEN_READ, 0, 0));
}

TEST_F(Client, RefusedRequests) {
  write_image("img", make_bytes(10, 1));
  struct Refusal {
    const char* name;
    // Each attempt gets a fresh client and a copy of options_, so a case that changes options
    // leaves the others untouched.
    std::function<bool(Client_IO_Ex&, Client_IO_Base::Options&)> attempt;
  };
  const Refusal refusals[] = {
      {"open without a pool", [](Client_IO_Ex& io, Client_IO_Base::Options&) {
         // No connect happened, so open has no pool.
         return io.open("img", Client_IO_Base::OPEN_READ, 0, 0);
       }},
      {"missing image", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         return io.connect(uri_, o) && io.open("nothing", Client_IO_Base::OPEN_READ, 0, 0);
       }},
      {"unknown mode", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         return io.connect(uri_, o) && io.open("new", 3, 0, 0);
       }},
      {"an offset", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         // A nonzero offset on open is refused.
         return io.connect(uri_, o) && io.open("img", Client_IO_Base::OPEN_READ, 5, 0);
       }},
      {"lzop", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         o.compression_method = COMPR_LZOP;
         // Opened under set/, so a refusal must not leave a set folder behind; the final listing
         // checks that.
         return io.connect(uri_, o) && io.open("set/new", Client_IO_Base::OPEN_WRITE, 0, 0);
       }},
      {"unknown method", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         o.compression_method = COMPR_MAX;
         return io.connect(uri_, o) && io.open("new", Client_IO_Base::OPEN_WRITE, 0, 0);
       }},
      {"zstd level", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         o.compression_method = COMPR_ZSTD;
         o.compression_level = 99;
         return io.connect(uri_, o) && io.open("set/new", Client_IO_Base::OPEN_WRITE, 0, 0);
       }},
      {"zlib level", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         o.compression_method = COMPR_AUTO;
         o.compression_level = 10;
         return io.connect(uri_, o) && io.open("new", Client_IO_Base::OPEN_WRITE, 0, 0);
       }},
      {"unknown format", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         o.format_version = 2;
         return io.connect(uri_, o);
       }},
      {"file pool on another host", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         URI u = uri_;
         u.host = "filer";
         return io.connect(u, o);
       }},
      {"unserved scheme", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         URI u = uri_;
         u.scheme = "https";
         return io.connect(u, o);
       }},
      {"pool that is a file", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         URI u = uri_;
         u.path += "/img";
         return io.connect(u, o);
       }},
      {"relative pool", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         URI u = uri_;
         u.path = "pool";
         return io.connect(u, o);
       }},
      {"write to an image read", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         // write must not take bytes on an image opened for reading.
         return io.connect(uri_, o) && io.open("img", Client_IO_Base::OPEN_READ, 0, 0) && io.write("x", 1) == 1;
       }},
      {"read from an image written", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         char b;
         // read must return a negative count on an image opened for writing.
         return io.connect(uri_, o) && io.open("new", Client_IO_Base::OPEN_WRITE, 0, 0) && io.read(&b, 1) >= 0;
       }},
      {"close with none open", [this](Client_IO_Ex& io, Client_IO_Base::Options& o) {
         return io.connect(uri_, o) && io.close();
       }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Client_IO_Base::Options options = options_;
    Client_IO_Ex io;
    // Each attempt chains its steps with &&, so it is false when any step is refused.
    EXPECT_FALSE(r.attempt(io, options));
    // Every refusal leaves an error message.
    EXPECT_STRNE(io.error(), "");
  }
  // Refused writes made no folders and left no files.
  EXPECT_EQ(listing(), std::vector<std::string>{"img"});
}

}  // namespace
}  // namespace test
