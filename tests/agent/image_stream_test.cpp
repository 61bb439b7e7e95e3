// The TAPE end of the image stream: the address it listens on and
// advertises, refusals, accepting one filer, and closing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/storage/client_io.h"
#include "tape_session_fixture.h"

namespace test {
namespace {

using ndmp::ndmis_connect_status;

const uint32_t CONTROL_HOST = 0x7f000002;  // 127.0.0.2

// Takes the address and port in host order and stores both in network order, e.g. 0x7f000001 with
// port 0 is loopback on any free port.
sockaddr_in to_sockaddr(uint32_t ip, uint16_t port) {
  sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(ip);
  sin.sin_port = htons(port);
  return sin;
}

class Image_Stream_Test : public Tape_Session_Test {
 protected:
  Image_Stream_Test() : Tape_Session_Test("127.0.0.2") {}

  // The audit runs first and its error is returned without listening; only an audit that passes
  // leads to a listen, so why holds the reason from whichever step failed.
  ndmp9_error listen_tcp(ndmp9_addr* addr, char* why, ndmp9_addr_type type = NDMP9_ADDR_TCP) {
    const ndmp9_error e = stream().audit_tape_listen(sess_.get(), type, why);
    return e != NDMP9_NO_ERR ? e : stream().tape_listen(sess_.get(), type, addr, why);
  }

  // The address the listening socket is bound to.
  sockaddr_in bound() {
    sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    socklen_t len = sizeof sin;
    // Reads the address straight from the listening channel's descriptor, not from what the stream
    // advertises.
    EXPECT_EQ(getsockname(stream().listen_chan()->fd, reinterpret_cast<sockaddr*>(&sin), &len), 0);
    return sin;
  }
};

TEST_F(Image_Stream_Test, AdvertisesTheControlConnectionsLocalAddress) {
  ndmp9_addr addr;
  char why[ndmp::NDMIS_WHY_SIZE];
  ASSERT_EQ(listen_tcp(&addr, why), NDMP9_NO_ERR) << why;
  EXPECT_STREQ(why, "Image Stream TAPE_LISTEN: OK");
  EXPECT_EQ(addr.addr_type, NDMP9_ADDR_TCP);
  // The advertised address is the control host even though the socket is bound to INADDR_ANY; the
  // ports agree.
  EXPECT_EQ(addr.ndmp9_addr_u.tcp_addr.ip_addr, CONTROL_HOST);
  EXPECT_NE(addr.ndmp9_addr_u.tcp_addr.port, 0);
  EXPECT_EQ(bound().sin_addr.s_addr, htonl(INADDR_ANY));
  EXPECT_EQ(ntohs(bound().sin_port), addr.ndmp9_addr_u.tcp_addr.port);
  EXPECT_EQ(*stream().remote(), ndmp::NDMIS_CONN_LISTEN);
  EXPECT_EQ(stream().tape_ep()->connect_status, ndmp::NDMIS_CONN_LISTEN);
}

TEST_F(Image_Stream_Test, HonoursTheBindAddress) {
  // The bind address changes only where the socket is bound; the advertised address stays the
  // control host.
  sess_->param.bind_addr = "127.0.0.3";
  ndmp9_addr addr;
  char why[ndmp::NDMIS_WHY_SIZE];
  ASSERT_EQ(listen_tcp(&addr, why), NDMP9_NO_ERR) << why;
  EXPECT_EQ(bound().sin_addr.s_addr, inet_addr("127.0.0.3"));
  EXPECT_EQ(addr.ndmp9_addr_u.tcp_addr.ip_addr, CONTROL_HOST);
}

TEST_F(Image_Stream_Test, AnUnusableBindAddressFailsTheListen) {
  sess_->param.bind_addr = "not-an-address";
  ndmp9_addr addr;
  char why[ndmp::NDMIS_WHY_SIZE];
  // An unparsable bind address fails the listen with a connect error and leaves the TAPE end idle.
  EXPECT_EQ(listen_tcp(&addr, why), NDMP9_CONNECT_ERR);
  EXPECT_STREQ(why, "Image Stream TAPE_LISTEN: TCP listen() failed");
  EXPECT_EQ(stream().tape_ep()->connect_status, ndmp::NDMIS_CONN_IDLE);
}

TEST_F(Image_Stream_Test, RefusesASecondListenAndAnUnknownAddressType) {
  ndmp9_addr addr;
  char why[ndmp::NDMIS_WHY_SIZE];
  // An address type the audit does not recognise is refused before any socket exists, so the
  // following listen still succeeds; a second listen is then refused because the end is no longer
  // idle.
  EXPECT_EQ(listen_tcp(&addr, why, static_cast<ndmp9_addr_type>(2)), NDMP9_ILLEGAL_ARGS_ERR);
  EXPECT_STREQ(why, "Image Stream TAPE_LISTEN: unknown addr_type");
  ASSERT_EQ(listen_tcp(&addr, why), NDMP9_NO_ERR);
  EXPECT_EQ(listen_tcp(&addr, why), NDMP9_ILLEGAL_STATE_ERR);
  EXPECT_STREQ(why, "Image Stream TAPE_LISTEN: TAPE not idle");
}

TEST_F(Image_Stream_Test, AcceptsOneFilerThenListensNoMore) {
  ndmp9_addr addr;
  char why[ndmp::NDMIS_WHY_SIZE];
  ASSERT_EQ(listen_tcp(&addr, why), NDMP9_NO_ERR);
  addr.ndmp9_addr_u.tcp_addr.ip_addr = CONTROL_HOST;
  // The filer connects to the control host at the advertised port.
  std::unique_ptr<Filer> filer = Filer::receiver(addr);
  // pump drives the session until the predicate holds, or returns false when it gives up.
  ASSERT_TRUE(pump([&] { return stream().tape_ep()->connect_status == ndmp::NDMIS_CONN_ACCEPTED; }));
  EXPECT_EQ(*stream().remote(), ndmp::NDMIS_CONN_ACCEPTED);
  // The filer's side as the socket sees it, and ours.
  EXPECT_EQ(stream().remote_side().peer_addr.addr_type, NDMP9_ADDR_TCP);
  // Shifting by 24 leaves the first octet of the host-order address, 127 for any loopback peer.
  EXPECT_EQ(stream().remote_side().peer_addr.ndmp9_addr_u.tcp_addr.ip_addr >> 24, 127u);
  EXPECT_NE(stream().remote_side().peer_addr.ndmp9_addr_u.tcp_addr.port, 0);
  EXPECT_EQ(stream().remote_side().local_addr.ndmp9_addr_u.tcp_addr.ip_addr, CONTROL_HOST);
  EXPECT_EQ(stream().remote_side().local_addr.ndmp9_addr_u.tcp_addr.port, addr.ndmp9_addr_u.tcp_addr.port);

  // The listening socket is gone: a second filer is turned away.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin = to_sockaddr(CONTROL_HOST, addr.ndmp9_addr_u.tcp_addr.port);
  EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  close(fd);

  EXPECT_EQ(stream().tape_start(NDMCHAN_MODE_WRITE), 0);
  // A second start on a stream already started returns -2.
  EXPECT_EQ(stream().tape_start(NDMCHAN_MODE_WRITE), -2);
  // Closing returns the TAPE end to idle with its name kept.
  EXPECT_EQ(stream().tape_close(sess_.get()), 0);
  EXPECT_EQ(stream().tape_ep()->connect_status, ndmp::NDMIS_CONN_IDLE);
  EXPECT_STREQ(stream().tape_ep()->name, "TAPE");
  EXPECT_TRUE(filer->join().empty());
}

TEST_F(Image_Stream_Test, ClosingAnEndThatNeverListenedDoesNothing) {
  EXPECT_EQ(stream().tape_close(sess_.get()), 0);
  EXPECT_EQ(stream().quantum(sess_.get()), 0);
}

TEST_F(Image_Stream_Test, AListeningMoverWhoseStreamClosedHaltsWithConnectError) {
  // Opens the image for writing and puts the mover in LISTEN on the image stream.
  ASSERT_EQ(tape().tape_open(write_description(description()).c_str(), 2), NDMP9_NO_ERR);
  listen(NDMP9_MOVER_MODE_READ);
  EXPECT_EQ(stream().tape_close(sess_.get()), 0);
  // Once the stream is gone, one quantum halts the mover with a connect error and posts exactly
  // one notice.
  tape().quantum(sess_.get());
  EXPECT_EQ(tape().mover_state()->halt_reason, NDMP9_MOVER_HALT_CONNECT_ERROR);
  const std::vector<Notice> got = notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reason, NDMP9_MOVER_HALT_CONNECT_ERROR);
  // MOVER_STOP makes the mover idle again, but the image stays cut.
  tape().mover_stop();
  // The tape close reports an I/O error, and neither an image file nor a summary file is left in
  // the pool.
  EXPECT_EQ(tape().tape_close(), NDMP9_IO_ERR);
  EXPECT_NE(access(image_file("image").c_str(), F_OK), 0);
  EXPECT_NE(access(summary_file("image").c_str(), F_OK), 0);
}

// A close that finds the ends in a state it does not expect (as a failed
// accept leaves them) still leaves both idle, so the next MOVER_LISTEN of
// the session is not refused.
TEST_F(Image_Stream_Test, AMessyCloseLeavesBothEndsIdle) {
  ndmp9_addr addr;
  char why[ndmp::NDMIS_WHY_SIZE];
  ASSERT_EQ(listen_tcp(&addr, why), NDMP9_NO_ERR) << why;
  // Forces both ends into BOTCHED, the state a failed accept leaves; the close reports -1 but
  // still resets every end and drops the listening socket.
  stream().tape_ep()->connect_status = ndmp::NDMIS_CONN_BOTCHED;
  *stream().remote() = ndmp::NDMIS_CONN_BOTCHED;
  EXPECT_EQ(stream().tape_close(sess_.get()), -1);
  EXPECT_EQ(stream().tape_ep()->connect_status, ndmp::NDMIS_CONN_IDLE);
  EXPECT_EQ(stream().data_ep()->connect_status, ndmp::NDMIS_CONN_IDLE);
  EXPECT_EQ(*stream().remote(), ndmp::NDMIS_CONN_IDLE);
  EXPECT_EQ(stream().listen_chan()->fd, -1) << "the listening socket outlived the close";
  EXPECT_EQ(listen_tcp(&addr, why), NDMP9_NO_ERR) << why;
}

// Descriptors taken until none is left; given back at the end of the scope.
class Descriptors_Exhausted {
 public:
  // Finds the highest open descriptor among 0 to 4095, lowers the soft limit to 8 above it, then
  // duplicates descriptor 0 until dup fails. E.g. a highest of 20 gives a limit of 28, and the
  // spares fill every number still free below 28.
  Descriptors_Exhausted() {
    getrlimit(RLIMIT_NOFILE, &old_);
    int highest = 0;
    for (int fd = 0; fd < 4096; fd++)
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    rlimit tight = old_;
    tight.rlim_cur = static_cast<rlim_t>(highest + 8);
    setrlimit(RLIMIT_NOFILE, &tight);
    for (int fd; (fd = dup(0)) >= 0;) spare_.push_back(fd);
  }
  // Closes every spare before restoring the old limit.
  ~Descriptors_Exhausted() {
    for (int fd : spare_) close(fd);
    setrlimit(RLIMIT_NOFILE, &old_);
  }
  // Gives one back.
  void release_one() {
    // Closes the most recently taken spare; does nothing once none are left.
    if (spare_.empty()) return;
    close(spare_.back());
    spare_.pop_back();
  }

 private:
  rlimit old_;
  std::vector<int> spare_;
};

// A filer that connects while the session has no descriptor to spare is
// accepted once one is free, instead of the stream being given up.
TEST_F(Image_Stream_Test, AFilerWaitsWhileDescriptorsRanOut) {
  ndmp9_addr addr;
  char why[ndmp::NDMIS_WHY_SIZE];
  ASSERT_EQ(listen_tcp(&addr, why), NDMP9_NO_ERR) << why;
  // The filer connects before descriptors run out, so its connection waits in the listen queue.
  const int filer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin = to_sockaddr(CONTROL_HOST, addr.ndmp9_addr_u.tcp_addr.port);
  ASSERT_EQ(connect(filer, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  // True once the TAPE end has left LISTEN.
  const auto left_listening = [&] { return stream().tape_ep()->connect_status != ndmp::NDMIS_CONN_LISTEN; };
  {
    Descriptors_Exhausted exhausted;
    // With no descriptor free, the accept cannot complete, so for 300 ms the end stays listening
    // and the stream is not given up.
    EXPECT_FALSE(pump(left_listening, 300)) << "status " << stream().tape_ep()->connect_status;
    EXPECT_EQ(*stream().remote(), ndmp::NDMIS_CONN_LISTEN);
    // One free descriptor is enough for the pending accept to complete within 5 s.
    exhausted.release_one();
    EXPECT_TRUE(pump(left_listening, 5000));
  }
  EXPECT_EQ(stream().tape_ep()->connect_status, ndmp::NDMIS_CONN_ACCEPTED);
  EXPECT_EQ(*stream().remote(), ndmp::NDMIS_CONN_ACCEPTED);
  EXPECT_EQ(stream().tape_close(sess_.get()), 0);
  close(filer);
}

// A filer's data service listening on loopback for the mover to connect.
struct Local_Listener {
  int fd = -1;
  ndmp9_addr addr;

  // Binding port 0 lets the kernel choose a free loopback port, which getsockname reads back; addr
  // keeps it in host order. A failure is recorded, but the object is still built.
  Local_Listener() {
    memset(&addr, 0, sizeof addr);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = to_sockaddr(0x7f000001, 0);
    socklen_t len = sizeof sin;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
      ADD_FAILURE() << "no local listener";
    addr.addr_type = NDMP9_ADDR_TCP;
    addr.ndmp9_addr_u.tcp_addr.ip_addr = 0x7f000001;
    addr.ndmp9_addr_u.tcp_addr.port = ntohs(sin.sin_port);
  }
  ~Local_Listener() {
    // Closing the socket frees the port, so nothing listens there afterwards.
    if (fd >= 0) close(fd);
  }
};

struct Connect_Audit_Case {
  const char* name;
  ndmis_connect_status tape_status;
  ndmis_connect_status data_status;
  ndmp9_addr_type data_addr_type;
  ndmp9_addr_type addr_type;
  ndmp9_error error;
  const char* why;
};

// Each row sets the state of both ends and the DATA end's address type, then expects the audit's
// error and the reason after its prefix.
const Connect_Audit_Case connect_audit_cases[] = {
    {"tape_busy", ndmp::NDMIS_CONN_LISTEN, ndmp::NDMIS_CONN_IDLE, NDMP9_ADDR_TCP, NDMP9_ADDR_TCP,
     NDMP9_ILLEGAL_STATE_ERR, "TAPE not idle"},
    {"tcp_data_busy", ndmp::NDMIS_CONN_IDLE, ndmp::NDMIS_CONN_REMOTE, NDMP9_ADDR_TCP, NDMP9_ADDR_TCP,
     NDMP9_ILLEGAL_STATE_ERR, "LOCAL DATA not IDLE"},
    {"local_data_not_listening", ndmp::NDMIS_CONN_IDLE, ndmp::NDMIS_CONN_IDLE, NDMP9_ADDR_LOCAL,
     NDMP9_ADDR_LOCAL, NDMP9_ILLEGAL_STATE_ERR, "LOCAL DATA not LISTEN"},
    {"local_data_listens_on_tcp", ndmp::NDMIS_CONN_IDLE, ndmp::NDMIS_CONN_LISTEN, NDMP9_ADDR_TCP,
     NDMP9_ADDR_LOCAL, NDMP9_ILLEGAL_STATE_ERR, "LOCAL DATA not LOCAL"},
    {"unknown_type", ndmp::NDMIS_CONN_IDLE, ndmp::NDMIS_CONN_IDLE, NDMP9_ADDR_TCP,
     static_cast<ndmp9_addr_type>(2), NDMP9_ILLEGAL_ARGS_ERR, "unknown addr_type"},
    {"tcp", ndmp::NDMIS_CONN_IDLE, ndmp::NDMIS_CONN_IDLE, NDMP9_ADDR_TCP, NDMP9_ADDR_TCP, NDMP9_NO_ERR, "OK"},
    {"local", ndmp::NDMIS_CONN_IDLE, ndmp::NDMIS_CONN_LISTEN, NDMP9_ADDR_LOCAL, NDMP9_ADDR_LOCAL, NDMP9_NO_ERR,
     "OK"},
};

class Connect_Audit : public Image_Stream_Test, public ::testing::WithParamInterface<Connect_Audit_Case> {};

// Refused cases also go through tape_connect, which must fail the same way without touching the
// TAPE end's state.
TEST_P(Connect_Audit, RefusesWithItsReason) {
  const Connect_Audit_Case& c = GetParam();
  stream().tape_ep()->connect_status = c.tape_status;
  stream().data_ep()->connect_status = c.data_status;
  stream().data_ep()->addr_type = c.data_addr_type;
  char why[ndmp::NDMIS_WHY_SIZE];
  EXPECT_EQ(stream().audit_tape_connect(c.addr_type, why), c.error);
  EXPECT_EQ(std::string(why), std::string("Image Stream TAPE_CONNECT: ") + c.why);
  if (c.error != NDMP9_NO_ERR) {
    ndmp9_addr addr;
    memset(&addr, 0, sizeof addr);
    addr.addr_type = c.addr_type;
    EXPECT_EQ(stream().tape_connect(sess_.get(), &addr, why), c.error);
    EXPECT_EQ(stream().tape_ep()->connect_status, c.tape_status) << "a refused connect changed the end";
  }
  // Puts both ends back to idle whatever the row set, so the test ends with idle ends.
  stream().tape_ep()->connect_status = ndmp::NDMIS_CONN_IDLE;
  stream().data_ep()->connect_status = ndmp::NDMIS_CONN_IDLE;
}

INSTANTIATE_TEST_SUITE_P(Cases, Connect_Audit, ::testing::ValuesIn(connect_audit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// LOCAL pairs the TAPE end with a DATA end that listens in the same session.
TEST_F(Image_Stream_Test, ALocalConnectPairsTheEnds) {
  // A DATA end listening with a LOCAL address is the state a LOCAL connect requires.
  stream().data_ep()->connect_status = ndmp::NDMIS_CONN_LISTEN;
  stream().data_ep()->addr_type = NDMP9_ADDR_LOCAL;
  ndmp9_addr addr;
  memset(&addr, 0, sizeof addr);
  addr.addr_type = NDMP9_ADDR_LOCAL;
  char why[ndmp::NDMIS_WHY_SIZE];
  ASSERT_EQ(stream().tape_connect(sess_.get(), &addr, why), NDMP9_NO_ERR) << why;
  EXPECT_STREQ(why, "Image Stream TAPE_CONNECT: OK");
  EXPECT_EQ(stream().tape_ep()->connect_status, ndmp::NDMIS_CONN_CONNECTED);
  EXPECT_EQ(stream().tape_ep()->addr_type, NDMP9_ADDR_LOCAL);
  EXPECT_EQ(stream().data_ep()->connect_status, ndmp::NDMIS_CONN_ACCEPTED);
  // After a LOCAL pairing the remote side is EXCLUDE, and no socket is used.
  EXPECT_EQ(*stream().remote(), ndmp::NDMIS_CONN_EXCLUDE);
  EXPECT_EQ(stream().tape_start(NDMCHAN_MODE_READ), 0);
  // Starting the TAPE end in READ mode puts the paired DATA end in WRITE mode.
  EXPECT_EQ(stream().data_ep()->transfer_mode, NDMCHAN_MODE_WRITE);
}

TEST_F(Image_Stream_Test, ATcpConnectNobodyTakesFails) {
  ndmp9_addr addr;
  {
    // The listener closes at the end of this block, leaving addr pointing at a port where nothing
    // listens.
    Local_Listener gone;  // a port that was free a moment ago
    addr = gone.addr;
  }
  char why[ndmp::NDMIS_WHY_SIZE];
  // The failed connect leaves the TAPE end, the DATA end and the remote side all idle.
  EXPECT_EQ(stream().tape_connect(sess_.get(), &addr, why), NDMP9_CONNECT_ERR);
  EXPECT_STREQ(why, "Image Stream TAPE_CONNECT: TCP connect() failed");
  EXPECT_EQ(stream().tape_ep()->connect_status, ndmp::NDMIS_CONN_IDLE);
  EXPECT_EQ(stream().data_ep()->connect_status, ndmp::NDMIS_CONN_IDLE);
  EXPECT_EQ(*stream().remote(), ndmp::NDMIS_CONN_IDLE);
}

// The mover connects out to a filer that listens, and the backup that the
// filer streams lands in the pool whole.
TEST_F(Image_Stream_Test, AMoverThatConnectsOutBacksUp) {
  // The image is opened for writing in records of 1024 bytes.
  ASSERT_EQ(tape().tape_open(write_description(description()).c_str(), Client_IO_Base::OPEN_WRITE), NDMP9_NO_ERR);
  tape().mover_set_record_size(1024);
  Local_Listener filer;
  char why[ndmp::NDMIS_WHY_SIZE];
  ASSERT_EQ(stream().audit_tape_connect(NDMP9_ADDR_TCP, why), NDMP9_NO_ERR) << why;
  // A TCP connect marks the TAPE end CONNECTED and the DATA end REMOTE, and the peer's port is the
  // listener's.
  ASSERT_EQ(stream().tape_connect(sess_.get(), &filer.addr, why), NDMP9_NO_ERR) << why;
  EXPECT_EQ(stream().tape_ep()->connect_status, ndmp::NDMIS_CONN_CONNECTED);
  EXPECT_EQ(stream().data_ep()->connect_status, ndmp::NDMIS_CONN_REMOTE);
  EXPECT_EQ(*stream().remote(), ndmp::NDMIS_CONN_CONNECTED);
  EXPECT_EQ(stream().remote_side().peer_addr.ndmp9_addr_u.tcp_addr.port, filer.addr.ndmp9_addr_u.tcp_addr.port);

  // The mover goes ACTIVE in READ mode, taking data from the stream and writing it to tape.
  ASSERT_EQ(tape().mover_connect(sess_.get(), NDMP9_MOVER_MODE_READ), NDMP9_NO_ERR);
  EXPECT_TRUE(tape().is_mover_active());
  const Bytes data = pattern_bytes(10000, 7);
  // Accepts the mover's connection, sends the data and closes; that close is what halts the mover
  // with CONNECT_CLOSED.
  std::thread sender([&] {
    const int fd = accept4(filer.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (send(fd, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size())) ADD_FAILURE();
    close(fd);
  });
  EXPECT_TRUE(pump([&] { return tape().is_mover_halt(); }));
  sender.join();
  EXPECT_EQ(tape().mover_state()->halt_reason, NDMP9_MOVER_HALT_CONNECT_CLOSED);
  tape().mover_stop();
  ASSERT_EQ(tape().tape_close(), NDMP9_NO_ERR);
  bool ok = false;
  // 10000 bytes fill nine records of 1024 and part of a tenth, so the image is compared with
  // padded(data, 1024) and not with the raw data.
  EXPECT_TRUE(read_image("image", &ok) == padded(data, 1024));
  EXPECT_TRUE(ok);
}

// A mover whose stream cannot start stays as it was instead of waiting,
// ACTIVE, on a channel that never moves.
TEST_F(Image_Stream_Test, AMoverConnectWhoseStreamCannotStartFails) {
  ASSERT_EQ(tape().tape_open(write_description(description()).c_str(), Client_IO_Base::OPEN_WRITE), NDMP9_NO_ERR);
  // Without a connected stream there is nothing to start, so mover_connect fails and the mover
  // stays idle.
  EXPECT_EQ(tape().mover_connect(sess_.get(), NDMP9_MOVER_MODE_READ), NDMP9_CONNECT_ERR);
  EXPECT_TRUE(tape().is_mover_idle());

  Local_Listener filer;
  char why[ndmp::NDMIS_WHY_SIZE];
  ASSERT_EQ(stream().tape_connect(sess_.get(), &filer.addr, why), NDMP9_NO_ERR) << why;
  // A mode the mover does not recognise is refused with illegal arguments, and the mover stays
  // idle.
  EXPECT_EQ(tape().mover_connect(sess_.get(), static_cast<ndmp9_mover_mode>(2)), NDMP9_ILLEGAL_ARGS_ERR);
  EXPECT_TRUE(tape().is_mover_idle());
  ASSERT_EQ(stream().tape_start(NDMCHAN_MODE_READ), 0);  // started by someone else already
  // The stream was already started, so the mover cannot start it and fails with a connect error
  // instead of waiting ACTIVE.
  EXPECT_EQ(tape().mover_connect(sess_.get(), NDMP9_MOVER_MODE_READ), NDMP9_CONNECT_ERR);
  EXPECT_TRUE(tape().is_mover_idle());
  // Closes the stream first and then the tape; the image was opened but never written.
  EXPECT_EQ(stream().tape_close(sess_.get()), 0);
  EXPECT_EQ(tape().tape_close(), NDMP9_NO_ERR);
}

}  // namespace
}  // namespace test
