// The data service's backup and recover: its state, the data connection
// (listening or connecting), the image it streams or checks, and the posts
// that go with them. Handlers see version 9 bodies.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "support/ndmp_data_service_session.h"

namespace test {

namespace {

// One write or read moves at most this much: large enough that the stream
// costs few system calls, small enough that requests are still answered.
const size_t STREAM_CHUNK = 1 << 20;
// A connect to the mover over loopback answers at once; this bounds it.
const int CONNECT_LIMIT_MS = 5000;
// A dump-date image is made as it is sent, this much at a time: what the
// socket does not take is made again.
const size_t DUMP_CHUNK = 64 << 10;

// A 32-bit xorshift step with shifts 13, 17 and 5. The same starting value always gives the same
// sequence, so a receiver can rebuild the bytes a sender made.
uint32_t next_random(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// Writes the error straight into the version 9 reply that handlers fill.
void set_error9(Data_Service_Call& call, ndmp9_error error) {
  ndmnmb_set_reply_error_raw(&call.reply9, error);
}

ndmp_msg_body& req9(Data_Service_Call& call) { return call.request9->body; }

// The reason comes from data.halt_reason, so halt must set that before posting.
void post_halted(Data_Service_Session& s) {
  ndmp_msg_body body;
  std::memset(&body, 0, sizeof body);
  body.ndmp9_notify_data_halted_request_body.reason =
      static_cast<ndmp9_data_halt_reason>(s.data.halt_reason);
  data_service_post(s, NDMP9_NOTIFY_DATA_HALTED, &body);
}

void post_log(Data_Service_Session& s, const char* text) {
  ndmp_msg_body body;
  std::memset(&body, 0, sizeof body);
  ndmp9_log_message_request& m = body.ndmp9_log_message_request_body;
  m.log_type = NDMP9_LOG_NORMAL;
  // The body only points at the caller's text, which must outlive the post. In take_dump_header
  // the temporary string lives until the end of the full expression, and so through the call.
  m.entry = const_cast<char*>(text);
  data_service_post(s, NDMP9_LOG_MESSAGE, &body);
}

// Posts one FH_ADD_FILE per file, with paths /fs/file0, /fs/file1 and so on, size i and node i+2.
// It stops early once the session is ending. The body points at loop-local path and file, which
// last only for that post.
void post_file_history(Data_Service_Session& s, int count) {
  for (int i = 0; i < count && !s.ending; i++) {
    std::string path = "/fs/file" + std::to_string(i);
    ndmp9_file file;
    std::memset(&file, 0, sizeof file);
    file.unix_path = const_cast<char*>(path.c_str());
    file.fstat.ftype = NDMP9_FILE_REG;
    file.fstat.size.valid = NDMP9_VALIDITY_VALID;
    file.fstat.size.value = static_cast<uint64_t>(i);
    file.fstat.node.valid = NDMP9_VALIDITY_VALID;
    file.fstat.node.value = static_cast<uint64_t>(i) + 2;
    ndmp_msg_body body;
    std::memset(&body, 0, sizeof body);
    body.ndmp9_fh_add_file_request_body.files.files_len = 1;
    body.ndmp9_fh_add_file_request_body.files.files_val = &file;
    data_service_post(s, NDMP9_FH_ADD_FILE, &body);
  }
}

// Posts one LOG_FILE per recover name. A backup clears names, so it posts none.
void post_log_files(Data_Service_Session& s, bool ok) {
  for (const std::string& name : s.data.names) {
    ndmp_msg_body body;
    std::memset(&body, 0, sizeof body);
    ndmp9_log_file_request& f = body.ndmp9_log_file_request_body;
    f.name = const_cast<char*>(name.c_str());
    f.recovery_status = ok ? NDMP9_RECOVERY_SUCCESSFUL : NDMP9_RECOVERY_FAILED_IO_ERROR;
    data_service_post(s, NDMP9_LOG_FILE, &body);
  }
}

// A dump-date operation that ended well dates its backup or applies its
// image, before the halt is known, so that whoever sees it sees that too.
void dump_halted(Data_Service_Session& s, Data_Service_Outcome& outcome) {
  // Level, base and upto come from the header whenever a dump image exists, even on failure. Only
  // a successful halt goes further: a backup is dated only when UPDATE allowed it, and a recover
  // is applied only when its image checked whole.
  const Data_Service_Dump& dump = s.data.dump;
  if (!dump.image) return;
  const Dump_Header& h = dump.image->header();
  outcome.level = h.level;
  outcome.base = h.base;
  outcome.upto = h.upto;
  if (outcome.halt_reason != NDMP9_DATA_HALT_SUCCESSFUL) return;
  if (outcome.operation == NDMP9_DATA_OP_BACKUP) {
    if (!dump.update) return;
    s.service.dump_dated(dump.filesystem, h);
    outcome.dated = true;
  } else if (outcome.image_ok) {
    s.service.dump_recovered(dump.filesystem, h);
  }
}

// The order matters. Sockets close first, unless close_stream is false. State and reason are set
// next, then the outcome is built, recorded and dated. The halt is posted last, so a client
// reacting to NOTIFY_DATA_HALTED finds the outcome already recorded.
void halt(Data_Service_Session& s, int reason, bool close_stream = true) {
  Data_Service_Data& d = s.data;
  if (close_stream) d.close_fds();
  d.state = NDMP9_DATA_STATE_HALTED;
  d.halt_reason = reason;
  Data_Service_Outcome outcome;
  outcome.operation = d.operation;
  outcome.halt_reason = reason;
  outcome.bytes = d.bytes;
  // A dump-date recover knows its image's length from its header only.
  const bool whole = d.bytes == d.length && (!s.config.dump_dates || d.dump.image);
  outcome.image_ok = d.operation == NDMP9_DATA_OP_RECOVER && !d.mismatch && whole;
  outcome.names = d.names;
  outcome.env = d.env;
  dump_halted(s, outcome);
  s.service.record_halt(outcome);
  post_halted(s);
}

// Ends the stream abruptly: the peer sees a reset, not an orderly end.
void reset_stream(Data_Service_Session& s) {
  // A linger time of zero makes close send a reset; halt then closes the socket.
  const linger abort_close = {1, 0};
  setsockopt(s.data.stream_fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
  halt(s, NDMP9_DATA_HALT_CONNECT_ERROR);
}

// Only a TCP address is tried. The non-blocking connect waits up to CONNECT_LIMIT_MS for
// writability, then checks SO_ERROR. On any failure the socket is closed and stream_fd is left as
// it was. ip_addr is held in host order, hence htonl.
bool connect_tcp(Data_Service_Data& d, const ndmp9_addr& addr) {
  if (addr.addr_type != NDMP9_ADDR_TCP) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(addr.ndmp9_addr_u.tcp_addr.port);
  sa.sin_addr.s_addr = htonl(static_cast<uint32_t>(addr.ndmp9_addr_u.tcp_addr.ip_addr));
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p = {fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, CONNECT_LIMIT_MS) == 1 &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
      rc = 0;
  }
  if (rc != 0) {
    close(fd);
    return false;
  }
  d.stream_fd = fd;
  return true;
}

// The port stays 0, so the kernel picks one, and getsockname reads it back. The backlog is 1
// because a single peer is expected.
bool listen_tcp(Data_Service_Data& d) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(fd);
    return false;
  }
  d.listen_fd = fd;
  d.listen_port = ntohs(sa.sin_port);
  return true;
}

// The start of a backup or recover: the connection as the version gives
// it (an address in the request for version 2, else the one made before).
bool start_stream(Data_Service_Call& call, const ndmp9_addr& addr, bool backup) {
  Data_Service_Data& d = call.session.data;
  call.record.addr_type = addr.addr_type;
  // Only IDLE, CONNECTED and LISTEN may start. From LISTEN the operation goes active before any
  // peer connects: stream_fd stays -1 until data_service_stream_step accepts, and only the
  // listening socket is polled until then.
  if (d.state != NDMP9_DATA_STATE_IDLE && d.state != NDMP9_DATA_STATE_CONNECTED &&
      d.state != NDMP9_DATA_STATE_LISTEN) {
    set_error9(call, NDMP9_ILLEGAL_STATE_ERR);
    return false;
  }
  // AS_CONNECTED needs an earlier DATA_CONNECT or DATA_LISTEN. Any other address is connected
  // here, and only from IDLE.
  if (addr.addr_type == NDMP9_ADDR_AS_CONNECTED) {
    if (d.state == NDMP9_DATA_STATE_IDLE) {
      set_error9(call, NDMP9_ILLEGAL_STATE_ERR);
      return false;
    }
  } else if (d.state != NDMP9_DATA_STATE_IDLE || !connect_tcp(d, addr)) {
    // A wrong state is reported before a failed connect, because connect_tcp is never reached
    // unless the state is IDLE.
    set_error9(call, d.state != NDMP9_DATA_STATE_IDLE ? NDMP9_ILLEGAL_STATE_ERR
                                                      : NDMP9_CONNECT_ERR);
    return false;
  }
  d.state = NDMP9_DATA_STATE_ACTIVE;
  d.halt_reason = NDMP9_DATA_HALT_NA;
  d.bytes = 0;
  d.mismatch = false;
  // next_image also sets pattern. The dump is reset here and filled in afterward by the start
  // handlers.
  d.image = &call.session.service.next_image(backup, &d.pattern);
  d.length = d.image->length;
  d.dump = Data_Service_Dump();
  return true;
}

template <typename Pairs>
Env_Pairs env_of(const Pairs& env) {
  Env_Pairs out;
  for (u_int i = 0; i < env.env_len; i++)
    out.emplace_back(env.env_val[i].name ? env.env_val[i].name : "",
                     env.env_val[i].value ? env.env_val[i].value : "");
  return out;
}

// The last value of `name`, as the filer keeps the last of duplicates;
// false when it is not there.
bool env_value(const Env_Pairs& env, const char* name, std::string* value) {
  // Searching from the end makes the last duplicate win.
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (it->first != name) continue;
    *value = it->second;
    return true;
  }
  return false;
}

// FILESYSTEM, which a dump-date operation cannot go without.
bool dump_filesystem(const Env_Pairs& env, Data_Service_Dump* dump) {
  return env_value(env, "FILESYSTEM", &dump->filesystem) && !dump->filesystem.empty();
}

// A yes or no as dump filers spell them; false when it is neither.
bool yes_or_no(std::string text, bool* yes) {
  // Case is ignored. For example, "YES" sets true and returns true, "No" sets false and returns
  // true, and "maybe" sets false and returns false.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  *yes = text == "y" || text == "yes" || text == "true";
  return *yes || text == "n" || text == "no" || text == "false";
}

// What a dump-date backup takes from its environment: its file system, its
// level (0 when not given) and whether it keeps its date (yes when not
// given).
bool dump_backup_env(const Env_Pairs& env, Data_Service_Dump* dump, int* level) {
  std::string text;
  *level = 0;
  if (env_value(env, "LEVEL", &text)) {
    // One or two digits only, and below DUMP_LEVELS. "07" gives 7, while "", "-1" and "100" are
    // refused. At most two digits keeps stoi within 99.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *level = std::stoi(text);
    if (*level >= DUMP_LEVELS) return false;
  }
  dump->update = true;
  // An UPDATE that is neither yes nor no refuses the backup; a missing UPDATE keeps the default of
  // yes.
  if (env_value(env, "UPDATE", &text) && !yes_or_no(text, &dump->update)) return false;
  return dump_filesystem(env, dump);
}

// Up to `max` bytes of the operation's image from `offset` on.
const unsigned char* image_at(Data_Service_Data& d, uint64_t offset, size_t max, size_t* n) {
  // Without a dump image, the pattern returns a pointer into its block, which may be shorter than
  // max where the block wraps. With one, at most DUMP_CHUNK bytes are made into dump.bytes, which
  // the next call overwrites. Whatever the socket did not take is made again from d.bytes.
  if (!d.dump.image) return d.pattern->at(offset, max, n);
  *n = std::min(max, DUMP_CHUNK);
  d.dump.bytes.resize(*n);
  d.dump.image->fill(offset, d.dump.bytes.data(), *n);
  return d.dump.bytes.data();
}

bool image_matches(const Data_Service_Data& d, uint64_t offset, const unsigned char* data, size_t n) {
  return d.dump.image ? d.dump.image->matches(offset, data, n) : d.pattern->matches(offset, data, n);
}

// Asks for length bytes of image starting at offset.
void post_data_read(Data_Service_Session& s, uint64_t offset, uint64_t length) {
  ndmp_msg_body body;
  std::memset(&body, 0, sizeof body);
  body.ndmp9_notify_data_read_request_body.offset = offset;
  body.ndmp9_notify_data_read_request_body.length = length;
  data_service_post(s, NDMP9_NOTIFY_DATA_READ, &body);
}

// A dump-date recover's first bytes: its header, which tells how long the
// image is. Takes what of `data` belongs to it; false when the recover
// halted on a header that is no image's.
bool take_dump_header(Data_Service_Session& s, const unsigned char* data, size_t* n) {
  Data_Service_Data& d = s.data;
  Data_Service_Dump& dump = d.dump;
  // The header may arrive over several receives, so it accumulates in dump.bytes. Only what it
  // still lacks is taken and counted into bytes, and *n tells the caller where the image bytes
  // begin.
  const size_t part = std::min<size_t>(*n, Dump_Image::HEADER_SIZE - dump.bytes.size());
  dump.bytes.insert(dump.bytes.end(), data, data + part);
  d.bytes += part;
  *n = part;
  if (dump.bytes.size() < Dump_Image::HEADER_SIZE) return true;
  Dump_Header header;
  std::string why;
  // A header that does not parse logs the reason, posts a failed LOG_FILE for each name, and halts
  // with INTERNAL_ERROR.
  if (!Dump_Image::parse(dump.bytes.data(), &header, &why)) {
    d.mismatch = true;
    post_log(s, ("recover refused: " + why).c_str());
    post_log_files(s, false);
    halt(s, NDMP9_DATA_HALT_INTERNAL_ERROR);
    return false;
  }
  dump.image.reset(new Dump_Image(header));
  // Here bytes equals HEADER_SIZE, so the new read covers the image past its header.
  d.length = dump.image->length();
  if (d.length > d.bytes) post_data_read(s, d.bytes, d.length - d.bytes);
  return true;
}

void send_some(Data_Service_Session& s) {
  Data_Service_Data& d = s.data;
  const Data_Service_Image& image = *d.image;
  // The limit is the least of length, stall_at and reset_at. For example, with 10 MiB of image and
  // stall_at at 3 MiB, three 1 MiB chunks go out; POLLOUT is then no longer requested, and the
  // operation stays active until aborted.
  uint64_t limit = std::min(d.length, image.stall_at);
  if (image.reset_at < limit) limit = image.reset_at;
  if (d.bytes < limit) {
    size_t n = 0;
    const unsigned char* p =
        image_at(d, d.bytes, static_cast<size_t>(std::min<uint64_t>(STREAM_CHUNK, limit - d.bytes)), &n);
    // One send per readiness. A partial send simply counts what was taken, and the rest is offered
    // again next time.
    ssize_t sent = send(d.stream_fd, p, n, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        halt(s, NDMP9_DATA_HALT_CONNECT_ERROR);
      return;
    }
    d.bytes += static_cast<uint64_t>(sent);
    if (d.bytes < limit) return;
  }
  // Reaching the limit either resets the stream, leaves it stalled, or halts with the image's
  // configured reason. A length of 0 halts on the first readiness.
  if (d.bytes >= image.reset_at) return reset_stream(s);
  if (d.bytes < d.length) return;  // stalled
  halt(s, image.halt_reason, !image.halt_keeps_stream);
}

void receive_some(Data_Service_Session& s) {
  Data_Service_Data& d = s.data;
  // One 1 MiB buffer per thread, allocated once and reused by every receive.
  static thread_local std::vector<unsigned char> buffer(STREAM_CHUNK);
  ssize_t got = recv(d.stream_fd, buffer.data(), buffer.size(), 0);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    post_log_files(s, false);
    return halt(s, NDMP9_DATA_HALT_CONNECT_ERROR);
  }
  // Completion halts the operation, so any end of stream seen here came before the whole image.
  if (got == 0) {
    // The stream ended before the image did.
    post_log_files(s, false);
    return halt(s, NDMP9_DATA_HALT_CONNECT_ERROR);
  }
  size_t n = static_cast<size_t>(got);
  const unsigned char* data = buffer.data();
  if (s.config.dump_dates && !d.dump.image) {
    size_t header_part = n;
    if (!take_dump_header(s, data, &header_part)) return;
    data += header_part;
    n -= header_part;
  }
  // Bytes past the image's length count as padding, not image, and must all be zero.
  size_t image_part = static_cast<size_t>(std::min<uint64_t>(n, d.length - d.bytes));
  if (!image_matches(d, d.bytes, data, image_part)) d.mismatch = true;
  // What follows the image is the padding of its last record.
  for (size_t i = image_part; i < n; i++)
    if (data[i] != 0) d.mismatch = true;
  d.bytes += image_part;
  // A recover can be reset too, once its count reaches reset_at.
  if (d.bytes >= d.image->reset_at) return reset_stream(s);
  if (d.bytes < d.length) return;
  post_log_files(s, !d.mismatch);
  halt(s, d.mismatch ? NDMP9_DATA_HALT_INTERNAL_ERROR : NDMP9_DATA_HALT_SUCCESSFUL);
}

}  // namespace

// Given content that is not empty is used as it is. Otherwise a PERIOD-byte block is made from the
// seed, so sender and checker built with the same seed hold the same bytes. Each byte is bits 11
// to 18 of the state.
Image_Pattern::Image_Pattern(uint32_t seed, std::shared_ptr<const std::vector<unsigned char>> content)
    : seed_(seed), block_(std::move(content)) {
  if (block_ && !block_->empty()) return;
  auto block = std::make_shared<std::vector<unsigned char>>(PERIOD);
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < block->size(); i++) {
    x = next_random(x);
    (*block)[i] = static_cast<unsigned char>(x >> 11);
  }
  block_ = std::move(block);
}

const unsigned char* Image_Pattern::at(uint64_t offset, size_t max, size_t* n) const {
  // Wraps at the block's size and returns no more than reaches the block's end. For example, with
  // a 4096-byte block, offset 10000 and max 1 MiB, reading starts at 1808 and n is 2288.
  size_t from = static_cast<size_t>(offset % block_->size());
  *n = std::min(max, block_->size() - from);
  return block_->data() + from;
}

bool Image_Pattern::matches(uint64_t offset, const unsigned char* data, size_t size) const {
  // Compares piece by piece, because at stops at each wrap of the block.
  while (size > 0) {
    size_t n = 0;
    const unsigned char* want = at(offset, size, &n);
    if (std::memcmp(want, data, n) != 0) return false;
    offset += n;
    data += n;
    size -= n;
  }
  return true;
}

void Data_Service_Data::close_fds() {
  for (int* fd : {&listen_fd, &stream_fd}) {
    // Each descriptor is set to -1 afterward, so a second call closes nothing.
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void data_service_stream_events(Data_Service_Session& s, std::vector<pollfd>& fds) {
  Data_Service_Data& d = s.data;
  // The listening socket is polled while it is open, whatever the state. The stream is polled only
  // while active, and a backup stops asking for POLLOUT once stall_at is reached, which is how a
  // stall holds.
  if (d.listen_fd >= 0) fds.push_back({d.listen_fd, POLLIN, 0});
  if (d.stream_fd < 0 || d.state != NDMP9_DATA_STATE_ACTIVE) return;
  if (d.operation == NDMP9_DATA_OP_BACKUP) {
    const Data_Service_Image& image = *d.image;
    if (d.bytes < image.stall_at) fds.push_back({d.stream_fd, POLLOUT, 0});
  } else {
    fds.push_back({d.stream_fd, POLLIN, 0});
  }
}

void data_service_stream_step(Data_Service_Session& s, const pollfd* fds, size_t n) {
  Data_Service_Data& d = s.data;
  for (size_t i = 0; i < n; i++) {
    // Entries are matched against the current descriptors, so one closed by a halt earlier in this
    // loop no longer matches.
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == d.listen_fd) {
      // A failed accept is left for the next poll. A successful one replaces the listener with the
      // stream; an operation already active stays active.
      int fd = accept4(d.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      close(d.listen_fd);
      d.listen_fd = -1;
      d.stream_fd = fd;
      if (d.state == NDMP9_DATA_STATE_LISTEN) d.state = NDMP9_DATA_STATE_CONNECTED;
    } else if (fds[i].fd == d.stream_fd && d.state == NDMP9_DATA_STATE_ACTIVE) {
      if (d.operation == NDMP9_DATA_OP_BACKUP)
        send_some(s);
      else
        receive_some(s);
    }
  }
}

void data_service_data_get_state(Data_Service_Call& call) {
  const Data_Service_Data& d = call.session.data;
  ndmp9_data_get_state_reply& r = call.reply9.body.ndmp9_data_get_state_reply_body;
  r.operation = static_cast<ndmp9_data_operation>(d.operation);
  r.state = static_cast<ndmp9_data_state>(d.state);
  r.halt_reason = static_cast<ndmp9_data_halt_reason>(d.halt_reason);
  r.bytes_processed = d.bytes;
  r.est_bytes_remain.valid = NDMP9_VALIDITY_VALID;
  // Remaining bytes are length minus bytes, or 0 once bytes reaches length. During a dump-date
  // recover, before its header parses, this counts only the rest of the header.
  r.est_bytes_remain.value = d.length > d.bytes ? d.length - d.bytes : 0;
  // The address is LOCAL unless a listening socket is open, in which case it is loopback and the
  // chosen port.
  r.data_connection_addr.addr_type = NDMP9_ADDR_LOCAL;
  if (d.listen_fd >= 0) {
    r.data_connection_addr.addr_type = NDMP9_ADDR_TCP;
    r.data_connection_addr.ndmp9_addr_u.tcp_addr.ip_addr = INADDR_LOOPBACK;
    r.data_connection_addr.ndmp9_addr_u.tcp_addr.port = d.listen_port;
  }
}

void data_service_data_listen(Data_Service_Call& call) {
  Data_Service_Data& d = call.session.data;
  ndmp9_addr_type type = req9(call).ndmp9_data_listen_request_body.addr_type;
  call.record.addr_type = type;
  // Listening is allowed only from IDLE and only on TCP.
  if (d.state != NDMP9_DATA_STATE_IDLE) return set_error9(call, NDMP9_ILLEGAL_STATE_ERR);
  if (type != NDMP9_ADDR_TCP) return set_error9(call, NDMP9_ILLEGAL_ARGS_ERR);
  if (!listen_tcp(d)) return set_error9(call, NDMP9_CONNECT_ERR);
  d.state = NDMP9_DATA_STATE_LISTEN;
  ndmp9_addr& a = call.reply9.body.ndmp9_data_listen_reply_body.data_connection_addr;
  a.addr_type = NDMP9_ADDR_TCP;
  a.ndmp9_addr_u.tcp_addr.ip_addr = INADDR_LOOPBACK;
  a.ndmp9_addr_u.tcp_addr.port = d.listen_port;
}

void data_service_data_connect(Data_Service_Call& call) {
  Data_Service_Data& d = call.session.data;
  const ndmp9_addr& addr = req9(call).ndmp9_data_connect_request_body.addr;
  call.record.addr_type = addr.addr_type;
  // Connecting is allowed only from IDLE and only to a TCP address; success moves the state to
  // CONNECTED.
  if (d.state != NDMP9_DATA_STATE_IDLE) return set_error9(call, NDMP9_ILLEGAL_STATE_ERR);
  if (addr.addr_type != NDMP9_ADDR_TCP) return set_error9(call, NDMP9_ILLEGAL_ARGS_ERR);
  if (!connect_tcp(d, addr)) return set_error9(call, NDMP9_CONNECT_ERR);
  d.state = NDMP9_DATA_STATE_CONNECTED;
}

void data_service_data_start_backup(Data_Service_Call& call) {
  Data_Service_Session& s = call.session;
  const ndmp9_data_start_backup_request& r = req9(call).ndmp9_data_start_backup_request_body;
  Env_Pairs env = env_of(r.env);
  Data_Service_Dump dump;
  int level = 0;
  // The environment is checked before start_stream, so a bad one leaves the data state untouched.
  if (s.config.dump_dates && !dump_backup_env(env, &dump, &level))
    return set_error9(call, NDMP9_ILLEGAL_ARGS_ERR);
  if (!start_stream(call, r.addr, true)) return;
  if (s.config.dump_dates) {
    // The changes made from here on are the next backup's.
    dump.image.reset(new Dump_Image(s.service.dump_backup(dump.filesystem, level)));
    s.data.length = dump.image->length();
    s.data.dump = std::move(dump);
  }
  s.data.operation = NDMP9_DATA_OP_BACKUP;
  s.data.env = std::move(env);
  s.data.names.clear();
  post_log(s, "backup started");
  post_file_history(s, s.data.image->fh_posts);
}

void data_service_data_start_recover(Data_Service_Call& call) {
  Data_Service_Session& s = call.session;
  const ndmp9_data_start_recover_request& r = req9(call).ndmp9_data_start_recover_request_body;
  Env_Pairs env = env_of(r.env);
  Data_Service_Dump dump;
  if (s.config.dump_dates && !dump_filesystem(env, &dump)) return set_error9(call, NDMP9_ILLEGAL_ARGS_ERR);
  if (!start_stream(call, r.addr, false)) return;
  Data_Service_Data& d = s.data;
  if (s.config.dump_dates) {
    // The first DATA_READ asks only for the header; take_dump_header asks for the rest once the
    // header parses.
    d.length = Dump_Image::HEADER_SIZE;
    d.dump = std::move(dump);
  }
  d.operation = NDMP9_DATA_OP_RECOVER;
  d.env = std::move(env);
  d.names.clear();
  // A null original_path becomes an empty name.
  for (u_int i = 0; i < r.nlist.nlist_len; i++) {
    const char* name = r.nlist.nlist_val[i].original_path;
    d.names.push_back(name ? name : "");
  }
  post_data_read(s, 0, d.length);
}

void data_service_data_get_env(Data_Service_Call& call) {
  const Data_Service_Session& s = call.session;
  Env_Pairs* pairs = call.array<Env_Pairs>(1);
  *pairs = s.data.env;
  // The environment the request sent, followed by the image's result_env. Before any operation has
  // started, the configured image is used.
  const Data_Service_Image& image = s.data.image ? *s.data.image : s.config.image;
  pairs->insert(pairs->end(), image.result_env.begin(), image.result_env.end());
  ndmp9_pval* out = call.array<ndmp9_pval>(pairs->size());
  for (size_t i = 0; i < pairs->size(); i++) {
    out[i].name = body_text((*pairs)[i].first);
    out[i].value = body_text((*pairs)[i].second);
  }
  call.reply9.body.ndmp9_data_get_env_reply_body.env.env_len = static_cast<u_int>(pairs->size());
  call.reply9.body.ndmp9_data_get_env_reply_body.env.env_val = out;
}

void data_service_data_stop(Data_Service_Call& call) {
  Data_Service_Data& d = call.session.data;
  // Stop is allowed only from HALTED. It closes any stream a halt kept open and returns the state
  // to IDLE.
  if (d.state != NDMP9_DATA_STATE_HALTED) return set_error9(call, NDMP9_ILLEGAL_STATE_ERR);
  d.close_fds();
  d.state = NDMP9_DATA_STATE_IDLE;
  d.operation = NDMP9_DATA_OP_NOACTION;
  d.halt_reason = NDMP9_DATA_HALT_NA;
}

void data_service_data_abort(Data_Service_Call& call) {
  Data_Service_Session& s = call.session;
  // Abort is allowed in any state but IDLE and HALTED; it closes the sockets and posts the halt.
  if (s.data.state == NDMP9_DATA_STATE_IDLE || s.data.state == NDMP9_DATA_STATE_HALTED)
    return set_error9(call, NDMP9_ILLEGAL_STATE_ERR);
  halt(s, NDMP9_DATA_HALT_ABORTED);
}

}  // namespace test
