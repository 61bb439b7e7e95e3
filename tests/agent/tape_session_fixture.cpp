/*
 * Sets up a tape server's session inside the test process, together with the peers around it. The
 * fixture's constructor makes a fresh root holding the temporary folder and a folder pool. It then
 * joins the session's control connection to a peer end over a loopback TCP pair, and notices()
 * decodes what the session posts to that peer. listen() opens the image stream's TCP listener and
 * puts the mover in a mode. A Filer thread then connects to that address to send or receive, while
 * pump() drives the stream and mover steps on the test's thread until a condition holds. Pool
 * images are read and written directly through the storage client, outside the session.
 */
#include "tape_session_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "forked_tape_server.h"
#include "platform/storage/client_io.h"

namespace test {

namespace {

// Copies the NDMP TCP address, which holds its address and port in host order, into a socket
// address with both converted to network order.
sockaddr_in to_sockaddr(const ndmp9_addr& addr) {
  sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(static_cast<uint32_t>(addr.ndmp9_addr_u.tcp_addr.ip_addr));
  sin.sin_port = htons(addr.ndmp9_addr_u.tcp_addr.port);
  return sin;
}

// Returns a connected socket, or -1 on any failure. The ten-second send and receive time-outs make
// a blocked Filer thread give up rather than hang the test when the session stops reading or
// writing.
int connect_to(const ndmp9_addr& addr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in sin = to_sockaddr(addr);
  timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A connected pair of loopback TCP sockets, the accepted one first.
bool tcp_pair(const char* host, int fds[2]) {
  // The port stays zero from the memset, so bind picks a free one and getsockname reads it back
  // into sin for the connect.
  const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = inet_addr(host);
  socklen_t len = sizeof sin;
  if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || listen(lfd, 1) != 0 ||
      getsockname(lfd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    if (lfd >= 0) close(lfd);
    return false;
  }
  // The connecting end goes to fds[1] and the accepted end to fds[0]. The listener is closed after
  // its single accept whatever the result.
  fds[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = connect(fds[1], reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0 &&
                  (fds[0] = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
  close(lfd);
  return ok;
}

// Wraps an already connected fd as a remote NDMP version 4 connection whose channel is started for
// reading.
ndmconn* remote_conn(int fd, const char* name) {
  ndmconn* conn = ndmconn_initialize(nullptr, name);
  conn->conn_type = NDMCONN_TYPE_REMOTE;
  conn->protocol_version = 4;
  ndmchan_start_readchk(&conn->chan, fd);
  return conn;
}

}  // namespace

Bytes pattern_bytes(size_t length, uint32_t seed) {
  Bytes out(length);
  // The seed sets the start state. Each byte then takes bits of the state after three
  // shift-and-xor steps, so the same length and seed always give the same bytes.
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < length; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<unsigned char>(x >> 11);
  }
  return out;
}

Bytes padded(const Bytes& data, size_t record_size) {
  Bytes out(data);
  // Rounds the size up to a whole number of records, filling with zeros. For example, 10 bytes
  // with records of 4 give (10 + 3) / 4 * 4 = 12. record_size must not be zero.
  out.resize((data.size() + record_size - 1) / record_size * record_size, 0);
  return out;
}

std::unique_ptr<Filer> Filer::holder(const ndmp9_addr& addr, Bytes data) {
  std::unique_ptr<Filer> f(new Filer);
  // Clearing released_ makes the thread wait after sending the data until release() or the
  // time-out.
  f->released_ = false;
  f->start_sending(addr, std::move(data), false);
  return f;
}

std::unique_ptr<Filer> Filer::gated(const ndmp9_addr& addr, Bytes data) {
  std::unique_ptr<Filer> f(new Filer);
  // With released_ cleared and gated set, the thread waits once before sending and again before
  // closing; a single release() ends both waits.
  f->released_ = false;
  f->start_sending(addr, std::move(data), false, true);
  return f;
}

std::unique_ptr<Filer> Filer::sender(const ndmp9_addr& addr, Bytes data, bool reset) {
  std::unique_ptr<Filer> f(new Filer);
  // released_ keeps its default of true, so both waits in the thread return at once.
  f->start_sending(addr, std::move(data), reset);
  return f;
}

void Filer::start_sending(const ndmp9_addr& addr, Bytes data, bool reset, bool gated) {
  // The thread keeps a raw pointer to this Filer. The destructor joins the thread, so the object
  // outlives it.
  Filer* self = this;
  thread_ = std::thread([self, addr, data = std::move(data), reset, gated]() {
    const int fd = connect_to(addr);
    if (fd < 0) return;
    self->connected_ = true;
    const auto wait_release = [self] {
      // Polls every 10 ms for at most 20000 ms, so a test that never calls release() does not
      // hang.
      for (const long long until = monotonic_ms() + 20000; !self->released_ && monotonic_ms() < until;)
        poll(nullptr, 0, 10);
    };
    if (gated) wait_release();
    for (size_t at = 0; at < data.size();) {
      // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE. A partial send
      // continues from at, while an error or a zero return ends the loop.
      const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    wait_release();
    if (reset) {
      // A linger of zero seconds makes close() abort the connection with a reset instead of an
      // orderly end.
      const linger abort_close = {1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    }
    close(fd);
  });
}

std::unique_ptr<Filer> Filer::receiver(const ndmp9_addr& addr) {
  std::unique_ptr<Filer> f(new Filer);
  Filer* self = f.get();
  f->thread_ = std::thread([self, addr]() {
    const int fd = connect_to(addr);
    if (fd < 0) return;
    self->connected_ = true;
    unsigned char buf[65536];
    for (;;) {
      // Stops on end of stream, an error, or the ten-second receive time-out. received_ grows with
      // each chunk, so received() shows progress before join().
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      self->data_.insert(self->data_.end(), buf, buf + n);
      self->received_ += static_cast<size_t>(n);
    }
    close(fd);
  });
  return f;
}

Filer::~Filer() {
  if (thread_.joinable()) thread_.join();
}

// Joins the thread first so the returned bytes are final; for a sender the buffer stays empty.
const Bytes& Filer::join() {
  if (thread_.joinable()) thread_.join();
  return data_;
}

Tape_Session_Test::Tape_Session_Test(const char* control_host)
    : root_env_("VELLISK3_ROOT", dir_.path().c_str()),
      component_env_("COMPONENT", "agent"),
      tmp_(dir_.path() + "/var/opt/brenvik/vellisk3/agent/tmp"),
      pool_(dir_.file("pool")) {
  // mkdir makes one level at a time, so each parent is created before its child, ending in the
  // temporary folder under the root that VELLISK3_ROOT names.
  for (const char* sub : {"/var", "/var/opt", "/var/opt/brenvik", "/var/opt/brenvik/vellisk3",
                          "/var/opt/brenvik/vellisk3/agent", "/var/opt/brenvik/vellisk3/agent/tmp"})
    mkdir((dir_.path() + sub).c_str(), 0750);
  mkdir(pool_.c_str(), 0750);
  set_folder_pool(pool_);
  param_.pool_lookup = folder_pool_lookup;

  sess_.reset(new ndm_session);
  sess_->tape_acb.set_param(&param_);
  int fds[2] = {-1, -1};
  // On failure the session is left without a control connection, and the test is marked failed but
  // not ended.
  if (!tcp_pair(control_host, fds)) {
    ADD_FAILURE() << "no control connection on " << control_host;
    return;
  }
  // The accepted end serves the session, and the connecting end plays the control agent that
  // notices() reads.
  sess_->plumb.control = remote_conn(fds[0], "#C");
  peer_ = remote_conn(fds[1], "#P");
}

Tape_Session_Test::~Tape_Session_Test() {
  // The session is destroyed before the peer end it talked to.
  sess_.reset();
  if (peer_) ndmconn_destruct(peer_);
}

std::string Tape_Session_Test::write_description(const std::string& text, const std::string& file) {
  const std::string path = tmp_ + "/" + file;
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

std::string Tape_Session_Test::description(const std::string& name) const {
  return "{\"pool_uuid\": \"p1\", \"device_uuid\": \"d1\", \"definition_uuid\": \"job\", \"subdir\": \"sub\", "
         "\"name\": \"" +
         name + "\", \"mounted_devices\": {}, \"access_key\": \"k\"}";
}

ndmp9_addr Tape_Session_Test::listen(ndmp9_mover_mode mode) {
  ndmp9_addr addr;
  memset(&addr, 0, sizeof addr);
  char why[ndmp::NDMIS_WHY_SIZE] = "";
  // Checks, in this order, that the mover may proceed in this direction, that the stream may
  // listen, and that the listener opens and yields its address. The mover state records that
  // address before the mover starts listening. Each failure is reported but does not stop the
  // test.
  EXPECT_EQ(tape().mover_can_proceed(mode == NDMP9_MOVER_MODE_READ), NDMP9_NO_ERR);
  EXPECT_EQ(stream().audit_tape_listen(sess_.get(), NDMP9_ADDR_TCP, why), NDMP9_NO_ERR) << why;
  EXPECT_EQ(stream().tape_listen(sess_.get(), NDMP9_ADDR_TCP, &addr, why), NDMP9_NO_ERR) << why;
  tape().mover_state()->data_connection_addr = addr;
  EXPECT_EQ(tape().mover_listen(mode), NDMP9_NO_ERR);
  return addr;
}

bool Tape_Session_Test::pump(const std::function<bool()>& done, int timeout_ms) {
  ndm_session* sess = sess_.get();
  const long long deadline = monotonic_ms() + timeout_ms;
  const auto steps = [&]() {
    // One pass runs a stream step and, unless the mover is idle, a mover step; it reports whether
    // either of them did work.
    int did = stream().quantum(sess) > 0;
    if (!tape().is_mover_idle() && tape().quantum(sess) > 0) did = 1;
    return did;
  };
  while (!done()) {
    if (monotonic_ms() > deadline) return false;
    const int did = steps();
    ndmchan* chans[2];
    unsigned n = 0;
    // The listen channel is waited on only while the stream is still listening, so an incoming
    // connection gets accepted; the data channel is always waited on.
    if (*stream().remote() == ndmp::NDMIS_CONN_LISTEN) chans[n++] = stream().listen_chan();
    chans[n++] = stream().chan();
    // Waits 0 ms when the last pass did work and up to 20 ms otherwise, then runs another pass on
    // whatever arrived.
    ndmchan_quantum(chans, n, did ? 0 : 20);
    steps();
  }
  return true;
}

std::vector<Notice> Tape_Session_Test::notices(int wait_ms) {
  std::vector<Notice> out;
  // Keeps reading while each message arrives within wait_ms of the one before; a receive error or
  // a quiet spell ends the list.
  while (peer_ && ndmchan_fd_wait(peer_->chan.fd, POLLIN, wait_ms) == 1) {
    ndmp_msg_buf msg;
    memset(&msg, 0, sizeof msg);
    if (ndmconn_recv_nmb(peer_, &msg) != 0) break;
    Notice n;
    n.message = msg.header.message;
    // Only halted, paused and log posts fill extra fields; any other message keeps just its
    // message number.
    if (n.message == NDMP9_NOTIFY_MOVER_HALTED) {
      n.reason = msg.body.ndmp4_notify_mover_halted_post_body.reason;
    } else if (n.message == NDMP9_NOTIFY_MOVER_PAUSED) {
      n.reason = msg.body.ndmp4_notify_mover_paused_post_body.reason;
      n.seek_position = msg.body.ndmp4_notify_mover_paused_post_body.seek_position;
    } else if (n.message == NDMP9_LOG_MESSAGE) {
      n.reason = msg.body.ndmp4_log_message_post_body.log_type;
      n.text = msg.body.ndmp4_log_message_post_body.entry;
    }
    ndmnmb_free(&msg);
    out.push_back(n);
  }
  return out;
}

Bytes Tape_Session_Test::read_image(const std::string& name, bool* ok) { return read_pool_image(pool_, name, ok); }

void Tape_Session_Test::store_image(const std::string& name, const Bytes& data, size_t record_size) {
  store_pool_image(pool_, name, data, record_size);
}

Bytes read_pool_image(const std::string& folder, const std::string& name, bool* ok, const std::string& subdir) {
  *ok = false;
  Bytes out;
  URI uri;
  Client_IO_Ex io;
  Client_IO_Base::Options options;
  // Any failure to parse, connect or open returns empty bytes with ok false. A read error returns
  // what came so far, still with ok false. ok turns true only when close succeeds.
  if (!URI_Parser::parse("file://" + folder, uri) || !io.connect(uri, options) ||
      !io.open(subdir + "/" + name, Client_IO_Base::OPEN_READ, 0, 0))
    return out;
  std::vector<unsigned char> buf(65536);
  for (;;) {
    const ssize_t n = io.read(buf.data(), buf.size());
    if (n < 0) return out;
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  *ok = io.close();
  return out;
}

void store_pool_image(const std::string& folder, const std::string& name, const Bytes& data, size_t record_size) {
  URI uri;
  Client_IO_Ex io;
  Client_IO_Base::Options options;
  ASSERT_TRUE(URI_Parser::parse("file://" + folder, uri));
  ASSERT_TRUE(io.connect(uri, options)) << io.error();
  ASSERT_TRUE(io.open("sub/" + name, Client_IO_Base::OPEN_WRITE, 0, 0)) << io.error();
  // Writes in chunks of record_size with a shorter last one: 10 bytes with records of 4 are
  // written as 4, 4 and 2. Each ASSERT returns from this function on failure.
  for (size_t at = 0; at < data.size(); at += record_size) {
    const size_t n = std::min(record_size, data.size() - at);
    ASSERT_EQ(io.write(data.data() + at, n), n) << io.error();
  }
  ASSERT_TRUE(io.close()) << io.error();
}

}  // namespace test
