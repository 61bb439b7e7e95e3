// The connection's send side: a vanished peer is an error and not a signal,
// interrupted and partial writes are carried on, a peer that stops reading
// fails the message, and a message that fails to encode leaves nothing
// half-sent behind.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "conn_peer.h"

namespace {

using namespace conn_test;
using Clock = std::chrono::steady_clock;

struct Fixture {
  Tcp_Pair pair;
  Conn conn;
  Peer peer{pair.take_peer()};
  bool ready = false;
  Fixture() { ready = adopt(conn.get(), pair.take_ours(), peer, 4); }
};

// A TAPE_WRITE request carrying `data`.
ndmp_msg_buf tape_write(std::string& data) {
  ndmp_msg_buf m = message(4, NDMP0_MESSAGE_REQUEST, NDMP4_TAPE_WRITE, 0);
  m.body.ndmp4_tape_write_request_body.data_out.data_out_len = static_cast<u_int>(data.size());
  m.body.ndmp4_tape_write_request_body.data_out.data_out_val = data.data();
  return m;
}

std::string pattern(size_t len) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; i++) s[i] = static_cast<char>((i * 131) >> 3);
  return s;
}

TEST(ConnWrite, VanishedPeerIsAnErrorNotASignal) {
  struct sigaction dfl = {}, old = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  Fixture f;
  ASSERT_TRUE(f.ready);
  f.peer.reset();
  std::string data = pattern(100);  // one write per message, at its end
  int rc = 0;
  // The first write may still land in the socket before the reset is seen.
  for (int i = 0; i < 20 && rc == 0; i++) {
    ndmp_msg_buf m = tape_write(data);
    rc = ndmconn_send_nmb(f.conn.get(), &m);
  }
  EXPECT_EQ(rc, -1);
  EXPECT_STREQ(ndmconn_get_err_msg(f.conn.get()), "xdr-send");
  EXPECT_TRUE(f.conn->chan.error);
  sigaction(SIGPIPE, &old, nullptr);
}

std::atomic<int> alarms{0};
void count_alarm(int) { alarms++; }

// Signals arrive every 200 us, without SA_RESTART, while a few megabytes go
// out through socket buffers far smaller and come back in small pieces.
TEST(ConnWrite, InterruptedAndPartialTransfersAreCarriedOn) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  int small = 65536;
  setsockopt(ndmconn_fileno(f.conn.get()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(ndmconn_fileno(f.conn.get()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  setsockopt(f.peer.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

  sigset_t alrm, old_mask;
  sigemptyset(&alrm);
  sigaddset(&alrm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alrm, &old_mask);  // the peer's thread keeps it blocked
  std::string data = pattern(3 * 1024 * 1024 + 7);
  std::string echoed;
  Script peer([&] {
    auto rec = f.peer.read_record();
    ASSERT_TRUE(rec);
    echoed = *rec;
    std::string back = fragments(*rec, {});
    for (size_t at = 0; at < back.size(); at += 1000) {
      ASSERT_TRUE(f.peer.send(back.substr(at, 1000)));
      if (at % 64000 == 0) usleep(1000);
    }
  });

  struct sigaction sa = {}, old_sa = {};
  sa.sa_handler = count_alarm;  // no SA_RESTART: system calls fail with EINTR
  sigaction(SIGALRM, &sa, &old_sa);
  itimerval every{{0, 200}, {0, 200}};
  setitimer(ITIMER_REAL, &every, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  ndmp_msg_buf m = tape_write(data);
  int sent = ndmconn_send_nmb(f.conn.get(), &m);
  ndmp_msg_buf got;
  int received = ndmconn_recv_nmb(f.conn.get(), &got);

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_sa, nullptr);
  peer.join();

  EXPECT_EQ(sent, 0) << ndmconn_get_err_msg(f.conn.get());
  ASSERT_EQ(received, 0) << ndmconn_get_err_msg(f.conn.get());
  EXPECT_GT(alarms.load(), 0);
  const auto& out = got.body.ndmp4_tape_write_request_body.data_out;
  ASSERT_EQ(out.data_out_len, data.size());
  EXPECT_TRUE(std::memcmp(out.data_out_val, data.data(), data.size()) == 0);
  EXPECT_EQ(echoed.size(), 24 + 4 + data.size() + 1);  // padded to a whole word
  ndmnmb_free(&got);
}

TEST(ConnWrite, PeerThatStopsReadingFailsTheMessage) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  f.conn->stall_limit_ms = 150;
  int small = 8192;
  setsockopt(ndmconn_fileno(f.conn.get()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(f.peer.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string data = pattern(8 * 1024 * 1024);
  ndmp_msg_buf m = tape_write(data);
  auto start = Clock::now();
  EXPECT_EQ(ndmconn_send_nmb(f.conn.get(), &m), -1);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_LT(took, 5000);
  // The record goes out while its body is encoded.
  EXPECT_STREQ(ndmconn_get_err_msg(f.conn.get()), "xdr-body");
  EXPECT_EQ(f.conn->chan.saved_errno, ETIMEDOUT);

  // The peer holds part of a record: nothing more goes out.
  std::string small_data = "x";
  ndmp_msg_buf next = tape_write(small_data);
  EXPECT_EQ(ndmconn_send_nmb(f.conn.get(), &next), -1);
}

// A union whose type has no arm cannot be encoded.
const int NO_SUCH_TYPE = 77;

TEST(ConnWrite, FailedEncodeLeavesNothingBehind) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  ndmp_msg_buf bad = message(4, NDMP0_MESSAGE_REQUEST, NDMP4_CONNECT_CLIENT_AUTH, 0);
  bad.body.ndmp4_connect_client_auth_request_body.auth_data.auth_type =
      static_cast<ndmp4_auth_type>(NO_SUCH_TYPE);
  EXPECT_EQ(ndmconn_send_nmb(f.conn.get(), &bad), -1);
  EXPECT_STREQ(ndmconn_get_err_msg(f.conn.get()), "xdr-body");
  EXPECT_FALSE(f.conn->chan.error);

  ndmp_msg_buf good = host_info_reply(0, "whole");
  ASSERT_EQ(ndmconn_send_nmb(f.conn.get(), &good), 0);
  ndmp_msg_buf got;
  ASSERT_TRUE(f.peer.read_message(4, &got));
  EXPECT_EQ(got.header.message, NDMP4_CONFIG_GET_HOST_INFO);
  EXPECT_STREQ(got.body.ndmp4_config_get_host_info_reply_body.hostname, "whole");
  EXPECT_EQ(got.header.sequence, good.header.sequence);
  ndmnmb_free(&got);
  EXPECT_TRUE(f.peer.quiet_for(100));
}

// Part of the record went out before the encoder failed: the peer cannot
// tell where the next record would begin, so the connection is done.
TEST(ConnWrite, RecordTornByAFailedEncodeEndsTheConnection) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  std::string long_type(6000, 'b');
  ndmp_msg_buf bad = message(9, NDMP0_MESSAGE_REQUEST, NDMP9_DATA_START_BACKUP, 0);
  bad.body.ndmp9_data_start_backup_request_body.bu_type = long_type.data();
  bad.body.ndmp9_data_start_backup_request_body.addr.addr_type =
      static_cast<ndmp9_addr_type>(NO_SUCH_TYPE);
  EXPECT_EQ(ndmconn_send_nmb(f.conn.get(), &bad), -1);
  EXPECT_STREQ(ndmconn_get_err_msg(f.conn.get()), "xdr-body");
  EXPECT_TRUE(f.conn->chan.error);

  unsigned char m[4];
  ASSERT_EQ(recv(f.peer.fd(), m, 4, MSG_WAITALL), 4);
  EXPECT_EQ(m[0] & 0x80, 0) << "a fragment that is not the last";
  size_t len = static_cast<size_t>(m[1]) << 16 | m[2] << 8 | m[3];
  std::string part(len, '\0');
  ASSERT_EQ(recv(f.peer.fd(), part.data(), len, MSG_WAITALL), static_cast<ssize_t>(len));

  ndmp_msg_buf good = host_info_reply(0, "whole");
  EXPECT_EQ(ndmconn_send_nmb(f.conn.get(), &good), -1);
  EXPECT_TRUE(f.peer.quiet_for(100));
}

// A message whose header carries an error travels as the header alone.
TEST(ConnWrite, HeaderErrorTravelsWithoutBody) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  ndmp_msg_buf reply = host_info_reply(0, "not sent");
  reply.header.error = NDMP0_NOT_SUPPORTED_ERR;
  ASSERT_EQ(ndmconn_send_nmb(f.conn.get(), &reply), 0);
  auto rec = f.peer.read_record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->size(), 24u);

  ndmp_msg_buf back = message(4, NDMP0_MESSAGE_REPLY, NDMP4_CONFIG_GET_HOST_INFO, 9, 2,
                              NDMP0_NOT_AUTHORIZED_ERR);
  ASSERT_TRUE(f.peer.send(fragments(record_data(&back), {})));
  ndmp_msg_buf got;
  ASSERT_EQ(ndmconn_recv_nmb(f.conn.get(), &got), 0);
  EXPECT_EQ(got.header.error, NDMP0_NOT_AUTHORIZED_ERR);
  EXPECT_EQ(got.body.ndmp4_config_get_host_info_reply_body.hostname, nullptr);
  ndmnmb_free(&got);
}

}  // namespace
