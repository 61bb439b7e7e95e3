/*
 * Implements the shared test helpers: a log sink that records a connection's trace lines, owners
 * of a connection and of loopback sockets, and the scripted Peer. Peer frames data as
 * record-marked fragments, each behind a four-byte big-endian word that holds the length in its
 * low 31 bits and sets the high bit on the last fragment. send_message encodes with
 * test::encode_message and sends the whole record. read_message joins the fragments through
 * read_record and then puts four zero bytes back in front, where encode_message's output has its
 * mark, before test::decode_message. Every wait is bounded: Peer sockets get 10 s send and receive
 * timeouts, and accepting and the quiet or closed checks go through poll.
 */
#include "conn_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/wire_message.h"

namespace conn_test {

namespace {

// The ndmlog is the first member of Snoop_Log, so the pointer the library hands back is also the
// Snoop_Log's address; the tag argument is ignored.
void collect(ndmlog* log, const char*, int level, const char* msg) {
  reinterpret_cast<Snoop_Log*>(log)->lines.emplace_back(level, msg);
}

// The 10 s limits keep a script from hanging on a silent client. TCP_NODELAY sends each small
// record at once instead of holding it back for more data.
void set_timeouts(int fd) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Port 0 lets bind pick an ephemeral port, which Listener then reads back with getsockname.
sockaddr_in loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

}  // namespace

Snoop_Log::Snoop_Log() {
  log.deliver = collect;
  log.ace_deliver = nullptr;
}

// Keeps only level 4 lines that begin with "ERR=" and drops the prefix, so "ERR=connect" becomes
// "connect"; rfind with position 0 is a prefix test.
std::vector<std::string> Snoop_Log::tokens() const {
  std::vector<std::string> out;
  for (const auto& [level, text] : lines)
    if (level == 4 && text.rfind("ERR=", 0) == 0) out.push_back(text.substr(4));
  return out;
}

std::vector<std::string> Snoop_Log::at_level(int level) const {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.first == level) out.push_back(line.second);
  return out;
}

Conn::Conn(const char* name) : conn_(ndmconn_initialize(nullptr, name)) {}
Conn::~Conn() { ndmconn_destruct(conn_); }

// On any failure port stays 0, which the tests and Tcp_Pair check for. A socket that was opened is
// still closed by the destructor. The backlog lets a second client wait while the first is served.
Listener::Listener() {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = loopback(0);
  socklen_t len = sizeof sa;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return;
  port = ntohs(sa.sin_port);
}

Listener::~Listener() {
  if (fd >= 0) ::close(fd);
}

// poll bounds the wait, so accept is reached only once a connection is pending; a timeout or a
// poll error gives -1.
int Listener::accept_one(int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return -1;
  return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// The loopback connect completes against the listen backlog before accept runs, so one thread can
// make both ends. On any failure the ends not made stay -1.
Tcp_Pair::Tcp_Pair() {
  Listener l;
  if (l.port == 0) return;
  ours = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = loopback(l.port);
  if (connect(ours, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
  peer = l.accept_one(5000);
}

Tcp_Pair::~Tcp_Pair() {
  if (ours >= 0) ::close(ours);
  if (peer >= 0) ::close(peer);
}

// std::exchange hands over the descriptor and leaves -1, so the destructor never closes an end
// that was taken.
int Tcp_Pair::take_ours() { return std::exchange(ours, -1); }
int Tcp_Pair::take_peer() { return std::exchange(peer, -1); }

Peer::Peer(int fd) : fd_(fd) {
  if (fd_ >= 0) set_timeouts(fd_);
}

Peer::~Peer() { close(); }

void Peer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// SO_LINGER with a zero time makes close send a reset instead of an orderly shutdown.
void Peer::reset() {
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a write to a closed socket
// into an error instead of SIGPIPE. A zero-byte send also counts as failure.
bool Peer::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Peer::send_message(ndmp_msg_buf* msg) {
  auto rec = test::encode_message(msg);
  return rec && send(*rec);
}

// recv returning 0 (end of file) or failing, for instance on the receive timeout, makes the whole
// read fail.
bool Peer::read_exactly(char* buf, size_t len) {
  size_t have = 0;
  while (have < len) {
    ssize_t n = recv(fd_, buf + have, len - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

// Appends fragment after fragment until one carries the last-fragment bit. For example, the word
// 0x80000010 ends the record with 16 more bytes. A fragment longer than 64 MiB is rejected before
// the buffer is resized for it.
std::optional<std::string> Peer::read_record() {
  std::string data;
  for (;;) {
    unsigned char m[4];
    if (!read_exactly(reinterpret_cast<char*>(m), 4)) return std::nullopt;
    uint32_t word = static_cast<uint32_t>(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3];
    size_t len = word & 0x7fffffffu;
    if (len > (64u << 20)) return std::nullopt;
    size_t at = data.size();
    data.resize(at + len);
    if (!read_exactly(data.data() + at, len)) return std::nullopt;
    if (word & 0x80000000u) return data;
  }
}

bool Peer::read_message(int version, ndmp_msg_buf* msg) {
  auto data = read_record();
  if (!data) return false;
  // The buffer is zeroed before decoding, and protocol_version picks the message tables the
  // decoder uses.
  std::memset(msg, 0, sizeof *msg);
  msg->protocol_version = static_cast<unsigned char>(version);
  return test::decode_message(std::string(4, '\0') + *data, msg);
}

// poll returns 0 only on timeout. Arriving data and end of file both make the socket readable and
// give false.
bool Peer::quiet_for(int ms) {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

// Drains whatever arrives and returns true on end of file or on a hard error such as a reset. It
// returns false when one poll waits `ms` with nothing happening, and each round waits afresh.
bool Peer::closed_within(int ms) {
  pollfd p{fd_, POLLIN, 0};
  char buf[4096];
  for (;;) {
    if (poll(&p, 1, ms) != 1) return false;
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

// The zeroed buffer leaves every body field the caller does not set at zero or null. The time
// stamp is a fixed constant.
ndmp_msg_buf message(int version, ndmp0_header_message_type type, int msg,
                     unsigned long sequence, unsigned long reply_sequence, int error) {
  ndmp_msg_buf m;
  std::memset(&m, 0, sizeof m);
  m.protocol_version = static_cast<unsigned char>(version);
  m.header.sequence = sequence;
  m.header.time_stamp = 1700000000;
  m.header.message_type = type;
  m.header.message = static_cast<ndmp0_message>(msg);
  m.header.reply_sequence = reply_sequence;
  m.header.error = static_cast<ndmp0_error>(error);
  return m;
}

// Keeps the request's message number and puts its sequence into reply_sequence.
ndmp_msg_buf reply_to(const ndmp_msg_buf& request, int version, unsigned long sequence,
                      int error) {
  return message(version, NDMP0_MESSAGE_REPLY, request.header.message, sequence,
                 request.header.sequence, error);
}

// The body's strings point at the caller's hostname and at string literals.
ndmp_msg_buf host_info_reply(unsigned long sequence, const char* hostname) {
  ndmp_msg_buf m = message(4, NDMP0_MESSAGE_REPLY, NDMP4_CONFIG_GET_HOST_INFO, sequence, 1);
  ndmp4_config_get_host_info_reply& b = m.body.ndmp4_config_get_host_info_reply_body;
  b.hostname = const_cast<char*>(hostname);
  b.os_type = const_cast<char*>("Linux");
  b.os_vers = const_cast<char*>("6.1");
  b.hostid = const_cast<char*>("0a0b0c");
  return m;
}

// Big-endian, so mark(16) yields the word 0x80000010 and mark(16, true) yields 0x00000010.
std::string mark(uint32_t length, bool more) {
  uint32_t word = length | (more ? 0u : 0x80000000u);
  std::string m(4, '\0');
  for (int i = 0; i < 4; i++) m[i] = static_cast<char>(word >> (24 - 8 * i));
  return m;
}

// std::min cuts each size to what is left, so sizes past the end give empty fragments. For
// example, 10 bytes with sizes {4, 20} give fragments of 4 and 6 bytes, then a last mark of length
// 0.
std::string fragments(const std::string& data, const std::vector<size_t>& sizes) {
  std::string out;
  size_t at = 0;
  for (size_t len : sizes) {
    len = std::min(len, data.size() - at);
    out += mark(static_cast<uint32_t>(len), true) + data.substr(at, len);
    at += len;
  }
  return out + mark(static_cast<uint32_t>(data.size() - at)) + data.substr(at);
}

// Returns an empty string when encoding fails.
std::string record_data(ndmp_msg_buf* msg) {
  auto rec = test::encode_message(msg);
  return rec ? rec->substr(4) : std::string();
}

// ndmconn_accept makes `conn` send its greeting, which the peer reads and frees. protocol_version
// is then set to `version` even when the greeting was wrong, although false is still returned in
// that case.
bool adopt(ndmconn* conn, int fd, Peer& peer, int version) {
  if (ndmconn_accept(conn, fd) != 0) return false;
  ndmp_msg_buf greeting;
  if (!peer.read_message(0, &greeting)) return false;
  bool ok = greeting.header.message == NDMP0_NOTIFY_CONNECTED;
  ndmnmb_free(&greeting);
  conn->protocol_version = static_cast<char>(version);
  return ok;
}

}  // namespace conn_test
