// Buffer accounting of a channel, and the poll round over real descriptors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/core/ndmchan.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock since `since`. The timeout tests compare this against a
// bound a little under the requested wait, such as 140 for 150, to allow for rounding.
long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A channel over its own buffer.
struct Test_Chan {
  ndmchan ch;
  // Backing storage handed to the channel by ndmchan_setbuf. The channel's data pointer points
  // into it, so the vector must never be resized while the channel is in use.
  std::vector<char> buf;

  // A size of 0 gives the channel an empty buffer. The "no buffer" accounting row relies on this.
  explicit Test_Chan(unsigned size, const char* name = "test") : buf(size) {
    ndmchan_initialize(&ch, name);
    ndmchan_setbuf(&ch, buf.data(), size);
  }
  // Appends bytes at end_ix as if they had been read in. The caller must leave room: end_ix plus
  // the byte count must stay within the buffer size.
  void queue(const std::string& bytes) {
    memcpy(ch.data + ch.end_ix, bytes.data(), bytes.size());
    ch.end_ix += static_cast<unsigned>(bytes.size());
  }
  // The unconsumed bytes, from beg_ix up to end_ix.
  std::string ready_bytes() const { return std::string(ch.data + ch.beg_ix, ch.end_ix - ch.beg_ix); }
};

// Both ends of a connected pair, closed unless handed over.
struct Fd_Pair {
  // -1 marks an end that is already closed or was handed over, and the destructor skips it.
  int fd[2] = {-1, -1};
  Fd_Pair() = default;
  // Copying is disabled, so two objects can never close the same descriptor numbers.
  Fd_Pair(const Fd_Pair&) = delete;
  Fd_Pair& operator=(const Fd_Pair&) = delete;
  ~Fd_Pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // Marks the end as -1 after closing it, so the destructor does not close that number again after
  // it may have been reused.
  void close_end(int i) {
    close(fd[i]);
    fd[i] = -1;
  }
  // An ASSERT inside a void helper only leaves the helper, so the calling test goes on after a
  // failed write.
  void put(int i, const std::string& bytes) {
    ASSERT_EQ(write(fd[i], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

void make_socketpair(Fd_Pair& p) { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p.fd), 0); }
void make_pipe(Fd_Pair& p) {  // fd[1] writes, fd[0] reads
  ASSERT_EQ(pipe(p.fd), 0);
  // pipe() returns the read end in slot 0. After the swap, fd[0] is the write end, like the socket
  // pair where the channel takes fd[0] and the peer is fd[1].
  std::swap(p.fd[0], p.fd[1]);
}

// A channel in `mode` on one end of a socket pair; the test is the peer, fd[1].
struct Pair_Chan : Test_Chan {
  Fd_Pair p;
  // EXPECT rather than ASSERT, because a constructor cannot return early. The channel owns fd[0]
  // from here on.
  Pair_Chan(unsigned size, int mode, const char* name = "test") : Test_Chan(size, name) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p.fd), 0);
    ndmchan_start_mode(&ch, p.fd[0], mode);
  }
};

// Takes whatever one read returns, up to max bytes. A failed read or end of file yields an empty
// string.
std::string take(int fd, size_t max) {
  std::string out(max, '\0');
  ssize_t n = read(fd, &out[0], max);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Return value, as these tests expect: the number of channels on which the round did a read or
// write. Listen and readchk channels that only become ready count 0.
int quantum(std::vector<ndmchan*> chans, int milli_timo) {
  return ndmchan_quantum(chans.data(), static_cast<unsigned>(chans.size()), milli_timo);
}

// One setup of the indices and buffer size, with the expected ready, available and total-available
// counts and the indices left after ndmchan_n_avail.
struct Accounting_Case {
  unsigned beg, end, size;
  unsigned ready, avail, avail_total;
  unsigned beg_after, end_after;  // after ndmchan_n_avail
};

// Example {2,8,8}: 6 bytes are ready. end equals size, so n_avail moves them to 0..6 and reports
// 2. Example {2,5,8}: avail is 8-5=3 with no move. avail_total is 8-3=5 because it also counts the
// 2 bytes before beg.
const Accounting_Case accounting_cases[] = {
    {0, 0, 8, 0, 8, 8, 0, 0},
    {3, 3, 8, 0, 8, 8, 0, 0},  // consumed: both indices restart at 0
    {8, 8, 8, 0, 8, 8, 0, 0},
    {0, 5, 8, 5, 3, 3, 0, 5},
    {2, 5, 8, 3, 3, 5, 2, 5},  // end not reached: no compaction
    {2, 8, 8, 6, 2, 2, 0, 6},  // end reached: compacted
    {7, 8, 8, 1, 7, 7, 0, 1},
    {0, 8, 8, 8, 0, 0, 0, 8},  // full
    {0, 0, 0, 0, 0, 0, 0, 0},  // no buffer
};

// Two channels are used because ndmchan_n_avail may move the indices, while ndmchan_n_avail_total
// is checked on an untouched copy.
TEST(ChannelAccounting, ReadyAvailableAndCompaction) {
  for (const Accounting_Case& c : accounting_cases) {
    SCOPED_TRACE(testing::Message() << "beg=" << c.beg << " end=" << c.end << " size=" << c.size);
    auto fill = [&](Test_Chan& t) {
      // Distinct letters, so any move of the ready bytes can be compared against their original
      // contents.
      for (unsigned i = 0; i < c.size; i++) t.buf[i] = static_cast<char>('a' + i);
      t.ch.beg_ix = c.beg;
      t.ch.end_ix = c.end;
    };
    Test_Chan t(c.size), total(c.size);
    fill(t);
    fill(total);
    std::string before = t.ready_bytes();

    EXPECT_EQ(ndmchan_n_ready(&t.ch), c.ready);
    EXPECT_EQ(ndmchan_n_avail(&t.ch), c.avail);
    EXPECT_EQ(t.ch.beg_ix, c.beg_after);
    EXPECT_EQ(t.ch.end_ix, c.end_after);
    EXPECT_EQ(t.ready_bytes(), before);  // compaction keeps the ready bytes
    EXPECT_EQ(ndmchan_n_avail_total(&total.ch), c.avail_total);
  }
}

TEST(ChannelAccounting, CompactionDropsBrokenIndices) {
  Test_Chan t(8);
  t.ch.beg_ix = 6;
  t.ch.end_ix = 3;  // beg past end
  // With beg past end there is no valid count, and the test expects both indices reset to 0.
  ndmchan_compress(&t.ch);
  EXPECT_EQ(t.ch.beg_ix, 0u);
  EXPECT_EQ(t.ch.end_ix, 0u);
}

// A channel state (indices, eof and error flags) with the expected read and write interpretations
// and byte counts.
struct Interpret_Case {
  unsigned beg, end, size, eof, error;
  ndmchan_read_interpretation ri;
  unsigned n_ready;
  ndmchan_write_interpretation wi;
  unsigned n_avail;
};

// Example {0,3,8,1,1}: with error set, the read side still hands over its 3 bytes as DRAIN_ERROR,
// while the write side is already DONE_ERROR. With eof alone, both sides drain.
const Interpret_Case interpret_cases[] = {
    {0, 0, 8, 0, 0, NDMCHAN_RI_EMPTY, 0, NDMCHAN_WI_AVAIL_EMPTY, 8},
    {0, 3, 8, 0, 0, NDMCHAN_RI_READY, 3, NDMCHAN_WI_AVAIL, 5},
    {0, 8, 8, 0, 0, NDMCHAN_RI_READY_FULL, 8, NDMCHAN_WI_FULL, 0},
    {2, 8, 8, 0, 0, NDMCHAN_RI_READY, 6, NDMCHAN_WI_AVAIL, 2},
    {0, 3, 8, 1, 0, NDMCHAN_RI_DRAIN_EOF, 3, NDMCHAN_WI_DRAIN_EOF, 5},
    {0, 0, 8, 1, 0, NDMCHAN_RI_DONE_EOF, 0, NDMCHAN_WI_DONE_EOF, 8},
    {0, 3, 8, 1, 1, NDMCHAN_RI_DRAIN_ERROR, 3, NDMCHAN_WI_DONE_ERROR, 5},
    {0, 0, 8, 1, 1, NDMCHAN_RI_DONE_ERROR, 0, NDMCHAN_WI_DONE_ERROR, 8},
};

TEST(ChannelAccounting, ReadAndWriteInterpretation) {
  for (const Interpret_Case& c : interpret_cases) {
    SCOPED_TRACE(testing::Message() << "beg=" << c.beg << " end=" << c.end << " eof=" << c.eof
                                    << " error=" << c.error);
    Test_Chan r(c.size), w(c.size);
    for (Test_Chan* t : {&r, &w}) {
      t->ch.beg_ix = c.beg;
      t->ch.end_ix = c.end;
      t->ch.eof = c.eof;
      t->ch.error = c.error;
    }
    char* p = nullptr;
    // p and n are seeded with nullptr and 99, so the checks show that each call writes both
    // outputs.
    unsigned n = 99;
    EXPECT_EQ(ndmchan_read_interpret(&r.ch, &p, &n), c.ri);
    EXPECT_EQ(n, c.n_ready);
    EXPECT_EQ(p, r.ch.data + c.beg);
    EXPECT_EQ(ndmchan_write_interpret(&w.ch, &p, &n), c.wi);
    EXPECT_EQ(n, c.n_avail);
    // end_ix is read after the call because write_interpret may compact first. For {2,8,8} it
    // moves 6 bytes to the front, so the pointer is data+6 and 2 bytes are free.
    EXPECT_EQ(p, w.ch.data + w.ch.end_ix);
  }
}

struct Pp_Case {
  const char* name;
  int mode;
  unsigned end, ready, check, eof, error;
  const char* text;
};

const Pp_Case pp_cases[] = {
    {"#TS", NDMCHAN_MODE_READ, 3, 1, 0, 1, 0, "name=#TS read ready=3 avail=5 -rdy-eof"},
    {"#TS", NDMCHAN_MODE_READCHK, 0, 0, 1, 0, 0, "name=#TS readchk -chk"},
    {"w", NDMCHAN_MODE_WRITE, 0, 0, 0, 1, 1, "name=w write ready=0 avail=8 -eof-err"},
    {"r", NDMCHAN_MODE_RESIDENT, 8, 0, 0, 0, 0, "name=r resident ready=8 avail=0 "},
    {"l", NDMCHAN_MODE_LISTEN, 0, 1, 1, 0, 0, "name=l listen -rdy-chk"},
    {"i", NDMCHAN_MODE_IDLE, 0, 0, 0, 0, 0, "name=i idle "},
    {"p", NDMCHAN_MODE_PENDING, 0, 0, 0, 0, 0, "name=p pending "},
    {"c", NDMCHAN_MODE_CLOSED, 0, 0, 0, 1, 0, "name=c closed -eof"},
    {"u", 9, 0, 0, 0, 0, 0, "name=u mode=??? "},
    {nullptr, NDMCHAN_MODE_IDLE, 0, 0, 0, 0, 0, "name=??? idle "},
};

TEST(ChannelPrint, OneLineState) {
  for (const Pp_Case& c : pp_cases) {
    SCOPED_TRACE(c.text);
    Test_Chan t(8, c.name);
    t.ch.mode = static_cast<char>(c.mode);
    t.ch.end_ix = c.end;
    t.ch.ready = c.ready;
    t.ch.check = c.check;
    t.ch.eof = c.eof;
    t.ch.error = c.error;
    char buf[128];
    ndmchan_pp(&t.ch, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text);
  }
}

// A long name or a small buffer cuts the line, never runs past the buffer.
TEST(ChannelPrint, CutToTheBuffer) {
  // Each expected string is c.size-1 characters long, which leaves room for the terminator. For
  // example, 64 gives "name=" plus 58 characters, that is 63.
  const std::string long_name(300, 'n');
  const struct {
    const char* name;
    size_t size;
    std::string want;
  } cases[] = {
      {long_name.c_str(), 64, "name=" + long_name.substr(0, 58)},
      {"c", 10, "name=c re"},
      {"c", 1, ""},
      {"c", 26, "name=c read ready=0 avail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Test_Chan t(8, c.name);
    t.ch.mode = NDMCHAN_MODE_READ;
    t.ch.error = 1;
    // 16 extra guard bytes of 'Z' past the size handed to ndmchan_pp reveal any write beyond it.
    std::vector<char> buf(c.size + 16, 'Z');
    ndmchan_pp(&t.ch, buf.data(), c.size);
    EXPECT_EQ(std::string(buf.data()), c.want);
    for (size_t i = c.size; i < buf.size(); i++) EXPECT_EQ(buf[i], 'Z') << i;
  }
}

enum Close_Op { CLOSE, ABORT, CLOSE_AS_IS, CLEANUP };

struct Close_Case {
  Close_Op op;
  int saved_before;
  int saved_after;
};

// close clears the saved errno. abort sets EINTR only when none is saved and keeps a nonzero saved
// value. close_as_is and cleanup keep whatever was saved.
const Close_Case close_cases[] = {
    {CLOSE, 32, 0}, {ABORT, 0, EINTR}, {ABORT, 32, 32}, {CLOSE_AS_IS, 32, 32}, {CLEANUP, 32, 32},
};

// Every operation must close the descriptor, mark the channel closed at end of file, and leave
// nothing ready, even with "abc" queued.
TEST(ChannelClose, ClosesDescriptorAndKeepsOrSetsErrno) {
  for (const Close_Case& c : close_cases) {
    SCOPED_TRACE(testing::Message() << "op=" << c.op << " saved=" << c.saved_before);
    Pair_Chan t(8, NDMCHAN_MODE_READ);
    Fd_Pair& p = t.p;
    t.queue("abc");
    t.ch.saved_errno = c.saved_before;
    switch (c.op) {
      case CLOSE: ndmchan_close(&t.ch); break;
      case ABORT: ndmchan_abort(&t.ch); break;
      case CLOSE_AS_IS: ndmchan_close_as_is(&t.ch); break;
      case CLEANUP: ndmchan_cleanup(&t.ch); break;
    }
    // F_GETFD fails on a closed descriptor. The slot is then set to -1 so Fd_Pair does not close
    // it a second time.
    EXPECT_EQ(fcntl(p.fd[0], F_GETFD), -1);  // closed by the channel
    p.fd[0] = -1;
    EXPECT_EQ(t.ch.fd, -1);
    EXPECT_EQ(t.ch.mode, NDMCHAN_MODE_CLOSED);
    EXPECT_EQ(t.ch.eof, 1u);
    EXPECT_EQ(t.ch.saved_errno, c.saved_after);
    EXPECT_EQ(ndmchan_n_ready(&t.ch), 0u);
  }
}

TEST(ChannelClose, CleanupLeavesIdleChannelAlone) {
  Fd_Pair p;
  make_socketpair(p);
  Test_Chan t(8);
  // An initialized but never started channel has no active mode, so cleanup must leave both the
  // descriptor and eof untouched.
  t.ch.fd = p.fd[0];  // a descriptor without a mode is not the channel's to close
  ndmchan_cleanup(&t.ch);
  EXPECT_EQ(t.ch.fd, p.fd[0]);
  EXPECT_NE(fcntl(p.fd[0], F_GETFD), -1);
  EXPECT_EQ(t.ch.eof, 0u);
}

TEST(ChannelQuantum, ShortReadsAppend) {
  Pair_Chan t(8, NDMCHAN_MODE_READ);
  Fd_Pair& p = t.p;

  p.put(1, "abc");
  ASSERT_EQ(quantum({&t.ch}, 2000), 1);
  EXPECT_EQ(t.ready_bytes(), "abc");
  EXPECT_EQ(t.ch.ready, 1u);

  // The 8-byte buffer has only 5 free bytes, so "defgh" is read and "ijk" stays in the socket.
  p.put(1, "defghijk");
  ASSERT_EQ(quantum({&t.ch}, 2000), 1);  // one read per round: only the space left
  EXPECT_EQ(t.ready_bytes(), "abcdefgh");
  char* data;
  unsigned n;
  EXPECT_EQ(ndmchan_read_interpret(&t.ch, &data, &n), NDMCHAN_RI_READY_FULL);

  // With beg at 5, the next round compacts "fgh" to the front before reading "ijk" behind it.
  t.ch.beg_ix += 5;  // the owner consumes "abcde"
  ASSERT_EQ(quantum({&t.ch}, 2000), 1);
  EXPECT_EQ(t.ready_bytes(), "fghijk");
  EXPECT_EQ(t.ch.beg_ix, 0u);  // compacted to make room
  EXPECT_EQ(t.ch.eof, 0u);
}

// A read channel with no free space is left out of the wait. The round therefore sleeps the full
// timeout and returns 0 even though data is waiting.
TEST(ChannelQuantum, FullReadBufferIsNotPolled) {
  Pair_Chan t(4, NDMCHAN_MODE_READ);
  Fd_Pair& p = t.p;
  t.queue("full");
  p.put(1, "more");  // readable, but there is no room

  Clock::time_point start = Clock::now();
  EXPECT_EQ(quantum({&t.ch}, 150), 0);
  EXPECT_GE(elapsed_ms(start), 140);
  EXPECT_EQ(t.ch.check, 0u);
  EXPECT_EQ(t.ch.ready, 0u);
  EXPECT_EQ(t.ready_bytes(), "full");
}

TEST(ChannelQuantum, CleanCloseDrainsToEndOfFile) {
  Pair_Chan t(16, NDMCHAN_MODE_READ);
  Fd_Pair& p = t.p;
  p.put(1, "xyz");
  p.close_end(1);

  char* data;
  unsigned n;
  // Data and end of file may show up in different rounds, so up to 10 rounds are allowed.
  for (int round = 0; round < 10 && !t.ch.eof; round++) ASSERT_EQ(quantum({&t.ch}, 2000), 1);
  ASSERT_EQ(t.ch.eof, 1u);
  EXPECT_EQ(t.ch.error, 0u);
  EXPECT_EQ(t.ch.saved_errno, 0);
  EXPECT_EQ(ndmchan_read_interpret(&t.ch, &data, &n), NDMCHAN_RI_DRAIN_EOF);
  EXPECT_EQ(std::string(data, n), "xyz");

  t.ch.beg_ix += n;
  EXPECT_EQ(ndmchan_read_interpret(&t.ch, &data, &n), NDMCHAN_RI_DONE_EOF);
  EXPECT_EQ(quantum({&t.ch}, 50), 0);  // at end of file: no longer waited on
  EXPECT_EQ(t.ch.check, 0u);
}

// Restores the disposition of a signal when it goes out of scope.
struct Signal_Disposition {
  // sig and old hold the signal and its prior action, which the destructor reinstates.
  int sig;
  struct sigaction old;
  Signal_Disposition(int s, void (*handler)(int)) : sig(s) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &old);  // no SA_RESTART: interrupted calls fail with EINTR
  }
  ~Signal_Disposition() { sigaction(sig, &old, nullptr); }
};

// True if SIGPIPE is pending, meaning it was raised while blocked.
bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

struct Closed_Peer_Case {
  const char* what;
  void (*make)(Fd_Pair&);
};

// The closed-peer write is tried on both a socket and a pipe.
const Closed_Peer_Case closed_peer_cases[] = {
    {"socketpair", make_socketpair},
    {"pipe", make_pipe},
};

TEST(ChannelQuantum, WriteToClosedPeerSetsErrorAndProcessSurvives) {
  // With the default disposition, any SIGPIPE raised by the write would end the test process.
  // Surviving, with nothing pending, shows the channel did not raise one.
  Signal_Disposition dfl(SIGPIPE, SIG_DFL);  // the default would end the process
  for (const Closed_Peer_Case& c : closed_peer_cases) {
    SCOPED_TRACE(c.what);
    Fd_Pair p;
    c.make(p);
    Test_Chan t(16);
    ndmchan_start_write(&t.ch, p.fd[0]);
    t.queue("hello");
    p.close_end(1);

    EXPECT_EQ(quantum({&t.ch}, 2000), 1);
    EXPECT_EQ(t.ch.eof, 1u);
    EXPECT_EQ(t.ch.error, 1u);
    EXPECT_EQ(t.ch.saved_errno, EPIPE);
    char* data;
    unsigned n;
    EXPECT_EQ(ndmchan_write_interpret(&t.ch, &data, &n), NDMCHAN_WI_DONE_ERROR);
    EXPECT_FALSE(sigpipe_pending());

    EXPECT_EQ(quantum({&t.ch}, 50), 0);  // an error channel is never waited on again
    EXPECT_EQ(t.ch.check, 0u);
  }
}

TEST(ChannelQuantum, ShortWritesContinueInLaterRounds) {
  Fd_Pair p;
  make_socketpair(p);
  // A small send buffer and a nonblocking descriptor make each write accept only part of the 1
  // MiB, so the data must go over many rounds.
  int small = 4096;
  setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  fcntl(p.fd[0], F_SETFL, fcntl(p.fd[0], F_GETFL) | O_NONBLOCK);
  const unsigned size = 1 << 20;
  Test_Chan t(size);
  ndmchan_start_write(&t.ch, p.fd[0]);
  std::string sent(size, '\0');
  // A position-dependent pattern, so reordered or repeated chunks do not compare equal.
  for (unsigned i = 0; i < size; i++) sent[i] = static_cast<char>(i * 7);
  t.queue(sent);

  std::string got;
  int rounds = 0;
  // Each round the peer drains up to 64 KiB, freeing space for the next write. The limit of 100000
  // rounds bounds a stuck transfer.
  while (got.size() < size && rounds < 100000) {
    ASSERT_GE(quantum({&t.ch}, 2000), 0);
    ASSERT_EQ(t.ch.error, 0u);
    got += take(p.fd[1], 1 << 16);
    rounds++;
  }
  EXPECT_GT(rounds, 1);  // the socket never took it all at once
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(ndmchan_n_ready(&t.ch), 0u);
}

// A TCP socket listening on an ephemeral loopback port.
int listen_loopback(sockaddr_in* addr) {
  // The memset leaves the port at 0, so bind picks an ephemeral port. getsockname then writes that
  // port back into addr. On any failure the socket is closed and -1 returned.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(addr), len) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

TEST(ChannelQuantum, ListenModeOnlyMarksReady) {
  sockaddr_in addr;
  int lfd = listen_loopback(&addr);
  ASSERT_GE(lfd, 0);
  Test_Chan t(8, "image-stream-listen");
  ndmchan_start_listen(&t.ch, lfd);

  EXPECT_EQ(quantum({&t.ch}, 50), 0);
  EXPECT_EQ(t.ch.ready, 0u);
  // Before any connection the channel is waited on (check) but not ready.
  EXPECT_EQ(t.ch.check, 1u);

  int cfd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(cfd, 0);
  ASSERT_EQ(connect(cfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(quantum({&t.ch}, 2000), 0);  // no I/O of the channel's own
  EXPECT_EQ(t.ch.ready, 1u);
  EXPECT_EQ(t.ch.end_ix, 0u);
  // accept still succeeds, which shows the channel only flagged the pending connection and did not
  // take it.
  int afd = accept(lfd, nullptr, nullptr);
  EXPECT_GE(afd, 0);
  if (afd >= 0) close(afd);
  close(cfd);
  ndmchan_close(&t.ch);
}

TEST(ChannelQuantum, ReadchkLeavesBytesToOwner) {
  Pair_Chan t(8, NDMCHAN_MODE_READCHK, "#TS");
  Fd_Pair& p = t.p;
  p.put(1, "msg");
  EXPECT_EQ(quantum({&t.ch}, 2000), 0);
  EXPECT_EQ(t.ch.ready, 1u);
  EXPECT_EQ(t.ch.end_ix, 0u);
  // The bytes are still in the socket, since readchk only marks the channel ready.
  EXPECT_EQ(take(p.fd[0], 8), "msg");
}

// Every channel of a large set is served (more than fit on the stack).
TEST(ChannelQuantum, ManyChannelsInOneRound) {
  const int n = 40;
  std::vector<Fd_Pair> pairs(n);
  std::vector<std::unique_ptr<Test_Chan>> chans;
  std::vector<ndmchan*> tab;
  for (int i = 0; i < n; i++) {
    make_socketpair(pairs[i]);
    // Heap allocation keeps each channel at a fixed address while the vector grows, because tab
    // holds pointers into them.
    chans.emplace_back(new Test_Chan(8));
    ndmchan_start_read(&chans[i]->ch, pairs[i].fd[0]);
    tab.push_back(&chans[i]->ch);
    if (i % 2 == 0) pairs[i].put(1, std::to_string(i));
  }
  // Only the even-numbered channels receive data, so 20 of the 40 count.
  EXPECT_EQ(quantum(tab, 2000), n / 2);
  for (int i = 0; i < n; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chans[i]->ready_bytes(), i % 2 == 0 ? std::to_string(i) : "");
    EXPECT_EQ(chans[i]->ch.ready, i % 2 == 0 ? 1u : 0u);
  }
}

TEST(ChannelQuantum, DescriptorsAbove1024) {
  const int base = 1500;
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // The test is skipped when the hard limit cannot reach base+8. Otherwise the soft limit is
  // raised so that descriptors 1500 to 1505 can exist.
  if (old.rlim_max != RLIM_INFINITY && old.rlim_max < static_cast<rlim_t>(base + 8))
    GTEST_SKIP() << "descriptor limit " << old.rlim_max;
  rlimit raised = old;
  if (raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur < static_cast<rlim_t>(base + 8))
    raised.rlim_cur = base + 8;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

  {
    Fd_Pair in, out, idle;
    Fd_Pair* pairs[] = {&in, &out, &idle};
    int next = base;
    for (Fd_Pair* p : pairs) {
      make_socketpair(*p);
      for (int& f : p->fd) {
        // Each end is moved to a number of 1500 or more, above the usual select() FD_SETSIZE of
        // 1024.
        ASSERT_EQ(dup2(f, next), next);
        close(f);
        f = next++;
      }
    }
    Test_Chan r(16), w(16), quiet(16);
    ndmchan_start_read(&r.ch, in.fd[0]);
    ndmchan_start_write(&w.ch, out.fd[0]);
    ndmchan_start_read(&quiet.ch, idle.fd[0]);
    in.put(1, "from-high");
    w.queue("to-high");

    // The quiet channel is listed first and has no data, so only the read and write channels
    // count.
    EXPECT_EQ(quantum({&quiet.ch, &r.ch, &w.ch}, 2000), 2);
    EXPECT_EQ(r.ready_bytes(), "from-high");
    EXPECT_EQ(ndmchan_n_ready(&w.ch), 0u);
    EXPECT_EQ(take(out.fd[1], 16), "to-high");
    EXPECT_EQ(quiet.ch.ready, 0u);
    EXPECT_EQ(quiet.ch.check, 1u);
  }
  // Runs after the inner scope has closed the high descriptors.
  setrlimit(RLIMIT_NOFILE, &old);
}

// Atomic because the signal handler increments it.
std::atomic<int> usr1_count{0};
void count_usr1(int) { usr1_count++; }

TEST(ChannelQuantum, SignalDoesNotCutTheWaitShort) {
  Signal_Disposition handler(SIGUSR1, count_usr1);
  usr1_count = 0;
  Pair_Chan t(8, NDMCHAN_MODE_READ);
  Fd_Pair& p = t.p;

  // The signal is sent to this thread, which is the one blocked in the round.
  pthread_t waiter = pthread_self();
  std::thread poker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(waiter, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.put(1, "z");
  });
  // The signal arrives at about 50 ms and data at about 100 ms. With no SA_RESTART the wait is
  // interrupted, yet the round must still return the byte.
  int rc = quantum({&t.ch}, 5000);
  poker.join();
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(t.ready_bytes(), "z");
  EXPECT_EQ(usr1_count.load(), 1);
}

TEST(ChannelQuantum, TimeOutWithNothingToWaitFor) {
  Clock::time_point start = Clock::now();
  EXPECT_EQ(ndmchan_quantum(nullptr, 0, 120), 0);
  EXPECT_GE(elapsed_ms(start), 110);

  errno = 0;
  // With no channels and no timeout, the call fails with EINVAL instead of waiting forever.
  EXPECT_EQ(ndmchan_quantum(nullptr, 0, -1), -1);  // never an endless wait
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
