// Record marking as the connection reads it: fragments however they arrive,
// nothing read ahead of the current message, records over the size cap
// refused, and a stalled peer cutting a message short.
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "conn_peer.h"

namespace {

using namespace conn_test;
using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

size_t bytes_waiting(int fd) {
  int n = -1;
  ioctl(fd, FIONREAD, &n);
  return static_cast<size_t>(n);
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// A connection adopted on a loopback pair, speaking version 4, with the
// scripted peer on the other end.
struct Fixture {
  Tcp_Pair pair;
  Conn conn;
  Peer peer{pair.take_peer()};
  Snoop_Log log;
  bool ready = false;
  Fixture() {
    ready = adopt(conn.get(), pair.take_ours(), peer, 4);
    ndmconn_set_snoop(conn.get(), &log.log, 9);
  }
};

struct Fragment_Case {
  const char* name;
  std::vector<size_t> sizes;  // of the fragments before the last
  bool byte_at_a_time;
  size_t unread;  // bytes of the first record that its decoding need not read
};

void PrintTo(const Fragment_Case& c, std::ostream* os) { *os << c.name; }

class Fragments : public testing::TestWithParam<Fragment_Case> {};

// The first message arrives as the case cuts it, the second right behind it
// in one piece: after the first is decoded, exactly the second is still
// waiting in the socket, and the poll loop sees it.
TEST_P(Fragments, ReassembledWithoutReadingAhead) {
  const Fragment_Case& c = GetParam();
  Fixture f;
  ASSERT_TRUE(f.ready);
  ndmp_msg_buf first = host_info_reply(2, "first-host.example");
  ndmp_msg_buf second = host_info_reply(3, "second");
  std::string first_bytes = fragments(record_data(&first), c.sizes);
  std::string second_bytes = fragments(record_data(&second), {});

  Script peer([&] {
    if (c.byte_at_a_time) {
      for (char b : first_bytes) {
        EXPECT_TRUE(f.peer.send(std::string(1, b)));
        usleep(500);
      }
      EXPECT_TRUE(f.peer.send(second_bytes));
    } else {
      EXPECT_TRUE(f.peer.send(first_bytes + second_bytes));  // one segment
    }
  });

  ndmp_msg_buf got;
  ASSERT_EQ(ndmconn_recv_nmb(f.conn.get(), &got), 0) << ndmconn_get_err_msg(f.conn.get());
  EXPECT_STREQ(got.body.ndmp4_config_get_host_info_reply_body.hostname, "first-host.example");
  EXPECT_STREQ(got.body.ndmp4_config_get_host_info_reply_body.hostid, "0a0b0c");
  ndmnmb_free(&got);
  peer.join();

  int fd = ndmconn_fileno(f.conn.get());
  EXPECT_EQ(bytes_waiting(fd), c.unread + second_bytes.size());
  EXPECT_TRUE(readable_now(fd));

  ASSERT_EQ(ndmconn_recv_nmb(f.conn.get(), &got), 0) << ndmconn_get_err_msg(f.conn.get());
  EXPECT_STREQ(got.body.ndmp4_config_get_host_info_reply_body.hostname, "second");
  EXPECT_EQ(got.header.sequence, 3u);
  ndmnmb_free(&got);
  EXPECT_EQ(bytes_waiting(fd), 0u);
  EXPECT_FALSE(readable_now(fd));
}

INSTANTIATE_TEST_SUITE_P(
    Conn, Fragments,
    testing::Values(Fragment_Case{"OneFragmentTwoMessagesInOneSegment", {}, false, 0},
                    Fragment_Case{"ThreeFragments", {10, 17}, false, 0},
                    Fragment_Case{"FragmentsSplittingWords", {1, 2, 3, 5, 6}, false, 0},
                    // Its mark is read when the next message is.
                    Fragment_Case{"EmptyLastFragment", {SIZE_MAX}, false, 4},
                    Fragment_Case{"OneByteAtATime", {}, true, 0},
                    Fragment_Case{"FragmentsOneByteAtATime", {13, 9}, true, 0},
                    // Empty fragments that are not the last are legal, if useless.
                    Fragment_Case{"EmptyFragmentsAmidTheRecord", {0, 10, 0, 0, 7, 0}, false, 0},
                    Fragment_Case{"EmptyFragmentsOneByteAtATime", {0, 0, 21, 0}, true, 0}),
    [](const testing::TestParamInfo<Fragment_Case>& info) { return info.param.name; });

// The record stream's read callback, asked for small and large amounts:
// it hands over the mark it read, never more of it than remains, and never
// reads past the fragment even when more bytes wait in the socket.
TEST(Conn, ReadCallbackStaysInsideTheFragment) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  std::string data = "0123456789abcdefghij";
  ASSERT_TRUE(f.peer.send(fragments(data, {6}) + "trailing bytes of the next record"));
  char buf[64];
  ndmconn* conn = f.conn.get();
  EXPECT_EQ(ndmconn_readit(conn, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), mark(6, true).substr(0, 3));
  EXPECT_EQ(ndmconn_readit(conn, buf, 3), 1);  // the rest of the mark only
  EXPECT_EQ(buf[0], mark(6, true)[3]);
  EXPECT_EQ(ndmconn_readit(conn, buf, 64), 6);
  EXPECT_EQ(std::string(buf, 6), "012345");
  EXPECT_EQ(ndmconn_readit(conn, buf, 64), 4);  // the last fragment's mark
  EXPECT_EQ(std::string(buf, 4), mark(14));
  EXPECT_EQ(ndmconn_readit(conn, buf, 5), 5);
  EXPECT_EQ(ndmconn_readit(conn, buf, 64), 9);
  EXPECT_EQ(std::string(buf, 9), "bcdefghij");
  EXPECT_EQ(bytes_waiting(ndmconn_fileno(conn)), std::strlen("trailing bytes of the next record"));
}

// A TAPE_WRITE request of `total` record bytes, its header and the opaque
// length word in the first `first` bytes.
std::string tape_write_record(size_t total) {
  ndmp_msg_buf m = message(4, NDMP0_MESSAGE_REQUEST, NDMP4_TAPE_WRITE, 2);
  std::string head = record_data(&m);  // header and a zero length word
  size_t data_len = total - head.size();
  for (int i = 0; i < 4; i++) head[head.size() - 4 + i] = static_cast<char>(data_len >> (24 - 8 * i));
  std::string data(data_len, '\0');
  for (size_t i = 0; i < data_len; i++) data[i] = static_cast<char>(i * 7);
  return head + data;
}

struct Oversize_Case {
  const char* name;
  size_t record;               // bytes the marks announce in all
  std::vector<size_t> sizes;   // fragments before the last
  size_t sent;                 // bytes of the marked stream the peer sends
  int result;
  const char* token;
};

void PrintTo(const Oversize_Case& c, std::ostream* os) { *os << c.name; }

class Oversize : public testing::TestWithParam<Oversize_Case> {};

// The connection refuses the mark that takes the record over 16 MiB, before
// the bytes behind it arrive, and is then done.
TEST_P(Oversize, RecordOverTheCapEndsTheConnection) {
  const Oversize_Case& c = GetParam();
  Fixture f;
  ASSERT_TRUE(f.ready);
  ndmconn_clear_snoop(f.conn.get());
  f.conn->stall_limit_ms = 30000;  // a refusal, not a stall
  std::string stream = fragments(tape_write_record(c.record), c.sizes);
  size_t sent = std::min(c.sent, stream.size());

  Script peer([&] { f.peer.send(stream.substr(0, sent)); });
  auto start = Clock::now();
  ndmp_msg_buf got;
  int rc = ndmconn_recv_nmb(f.conn.get(), &got);
  EXPECT_EQ(rc, c.result);
  EXPECT_LT(ms_since(start), 10000);
  if (rc == 0) {
    EXPECT_EQ(got.body.ndmp4_tape_write_request_body.data_out.data_out_len, c.record - 28);
    EXPECT_EQ(got.body.ndmp4_tape_write_request_body.data_out.data_out_val[1000],
              static_cast<char>(1000 * 7));
  } else {
    EXPECT_STREQ(ndmconn_get_err_msg(f.conn.get()), c.token);
    EXPECT_TRUE(f.conn->chan.error);
    EXPECT_EQ(f.conn->chan.saved_errno, EMSGSIZE);
    EXPECT_EQ(ndmconn_recv_nmb(f.conn.get(), &got), -1);  // and stays done
  }
  ndmnmb_free(&got);
  peer.join();
}

const size_t MiB = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Conn, Oversize,
    testing::Values(
        Oversize_Case{"OneFragmentOverTheCap", 16 * MiB + 4, {}, 64, -1, "xdr-hdr"},
        Oversize_Case{"FragmentsAddingUpOverTheCap", 16 * MiB + 4, {8 * MiB}, 8 * MiB + 64, -1,
                      "xdr-body"},
        Oversize_Case{"ManySmallFragmentsOverTheCap", 16 * MiB + 4,
                      std::vector<size_t>(16, MiB), 16 * MiB + 1024, -1, "xdr-body"},
        Oversize_Case{"FragmentsUpToTheCap", 16 * MiB, {8 * MiB}, SIZE_MAX, 0, ""},
        // Its length needs the 25th bit of the mark.
        Oversize_Case{"OneFragmentOfTheCap", 16 * MiB, {}, SIZE_MAX, 0, ""}),
    [](const testing::TestParamInfo<Oversize_Case>& info) { return info.param.name; });

struct Stall_Case {
  const char* name;
  size_t sent;  // bytes of the marked record sent before the peer falls silent
  int delay_ms; // before sending
  int result;
  const char* token;
};

void PrintTo(const Stall_Case& c, std::ostream* os) { *os << c.name; }

class Stall : public testing::TestWithParam<Stall_Case> {};

// Inside a message the peer gets the stall limit; before one it may wait as
// long as it likes.
TEST_P(Stall, PeerSilentInsideAMessageFailsIt) {
  const Stall_Case& c = GetParam();
  Fixture f;
  ASSERT_TRUE(f.ready);
  f.conn->stall_limit_ms = 150;
  ndmp_msg_buf m = host_info_reply(2, "stalling-host");
  std::string stream = fragments(record_data(&m), {30});
  size_t sent = std::min(c.sent, stream.size());

  Script peer([&] {
    usleep(c.delay_ms * 1000);
    f.peer.send(stream.substr(0, sent));
  });
  auto start = Clock::now();
  ndmp_msg_buf got;
  int rc = ndmconn_recv_nmb(f.conn.get(), &got);
  long took = ms_since(start);
  EXPECT_EQ(rc, c.result);
  if (rc == 0) {
    EXPECT_STREQ(got.body.ndmp4_config_get_host_info_reply_body.hostname, "stalling-host");
  } else {
    EXPECT_STREQ(ndmconn_get_err_msg(f.conn.get()), c.token);
    EXPECT_EQ(f.conn->chan.saved_errno, ETIMEDOUT);
    EXPECT_GE(took, 150);
    EXPECT_LT(took, 5000);
  }
  ndmnmb_free(&got);
}

INSTANTIATE_TEST_SUITE_P(
    Conn, Stall,
    testing::Values(Stall_Case{"SilentBeforeTheMessage", SIZE_MAX, 400, 0, ""},
                    Stall_Case{"InsideTheMark", 2, 0, -1, "xdr-hdr"},
                    Stall_Case{"InsideTheHeader", 4 + 10, 0, -1, "xdr-hdr"},
                    Stall_Case{"InsideTheBody", 4 + 30 + 4 + 8, 0, -1, "xdr-body"},
                    Stall_Case{"BetweenFragments", 4 + 30, 0, -1, "xdr-body"}),
    [](const testing::TestParamInfo<Stall_Case>& info) { return info.param.name; });

// A peer that sends one byte per fragment, each just inside the stall
// limit, is cut off by the limit on the whole record.
TEST(Conn, DrippingPeerMeetsTheRecordLimit) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  ndmconn_clear_snoop(f.conn.get());
  f.conn->stall_limit_ms = 400;
  f.conn->record_limit_ms = 600;
  ndmp_msg_buf m = host_info_reply(2, "dripping-host");
  std::string data = record_data(&m);
  std::atomic<bool> done{false};

  Script peer([&] {
    for (size_t i = 0; i < data.size() && !done; i++) {
      bool last = i + 1 == data.size();
      if (!f.peer.send(mark(1, !last) + data.substr(i, 1))) break;
      usleep(40 * 1000);
    }
  });
  auto start = Clock::now();
  ndmp_msg_buf got;
  int rc = ndmconn_recv_nmb(f.conn.get(), &got);
  long took = ms_since(start);
  done = true;
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(f.conn->chan.saved_errno, ETIMEDOUT);
  EXPECT_GE(took, 600);
  EXPECT_LT(took, 2000);
  ndmnmb_free(&got);
}

}  // namespace
