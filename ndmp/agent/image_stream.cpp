/*
 * Manages the image stream's two end points and its TCP remote side. A listen or connect is first
 * audited against both ends' statuses, with the reason written into the caller's why buffer;
 * ep_take then moves the ends into their new statuses and, for TCP, opens the socket. tcp_listen
 * leaves a non-blocking listening channel, which quantum turns into a data socket through
 * tcp_accept once the poll loop marks it ready; tcp_connect reaches the same point at once.
 * tcp_green_light hands the socket to chan_ as pending, and ep_start later gives it a direction,
 * or makes it resident for LOCAL. ep_close resets the closing end and, through tcp_close or
 * reinit_remote, the remote side.
 */
#include "ndmp/agent/image_stream.h"

#include <ace/Log_Msg.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndmagents.h"
#include "ndmp/agent/ndmos_linux.h"
#include "ndmp/core/ndmconn.h"

namespace ndmp {

namespace {

// initialize writes these names into the end points. They start every reason text and log line,
// and zero_end_point keeps them across resets.
const char* const END_NAME_DATA = "DATA";
const char* const END_NAME_TAPE = "TAPE";

// ndmp9 fields hold host byte order, so the address and port are converted from network order. The
// memset leaves every other field of the union zero.
void addr_from_sockaddr(ndmp9_addr* addr, const sockaddr_in& sin) {
  memset(addr, 0, sizeof *addr);
  addr->addr_type = NDMP9_ADDR_TCP;
  addr->ndmp9_addr_u.tcp_addr.ip_addr = ntohl(sin.sin_addr.s_addr);
  addr->ndmp9_addr_u.tcp_addr.port = ntohs(sin.sin_port);
}

// Appends to the reason text, never past its room.
void why_append(char* why, const char* fmt, const char* arg = nullptr) {
  // Bounding strnlen by NDMIS_WHY_SIZE - 1 keeps used below the buffer size, so snprintf always
  // gets at least one byte and the text stays terminated. For example, with 127 bytes already
  // used, only the terminator is written.
  const size_t used = strnlen(why, NDMIS_WHY_SIZE - 1);
  snprintf(why + used, NDMIS_WHY_SIZE - used, fmt, arg);
}

// The local address of the first control, data or tape connection that
// runs over TCP; false when there is none.
bool control_side_address(ndm_session* sess, sockaddr_in* sin) {
  // The connections are checked in this order, and the first TCP one decides the result. A later
  // connection is not tried, even when getsockname fails or the family is not IPv4.
  ndmconn* const conns[] = {sess->plumb.control, sess->plumb.data, sess->plumb.tape};
  for (ndmconn* conn : conns) {
    if (!conn || conn->conn_type != NDMCONN_TYPE_REMOTE) continue;
    socklen_t len = sizeof *sin;
    return getsockname(conn->chan.fd, reinterpret_cast<sockaddr*>(sin), &len) == 0 &&
           sin->sin_family == AF_INET;
  }
  return false;
}

// How long the session step holds back when descriptors ran out, so that
// it does not spin on a listening socket it cannot yet accept from.
const long ACCEPT_RETRY_PAUSE_NS = 10 * 1000 * 1000;

void pause_before_accept() {
  // The loop sleeps the full 10 ms even across signals: on EINTR, nanosleep writes the time left
  // back into ts, and the next call sleeps only that remainder.
  timespec ts = {0, ACCEPT_RETRY_PAUSE_NS};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// A connect under way on the non-blocking `fd` that completes within
// CONNECT_LIMIT_MS: a filer that never answers cannot hold the session.
const int CONNECT_LIMIT_MS = 30000;

bool connect_finished(int fd) {
  // Only a connect that reported EINPROGRESS can still complete, and any other errno is an
  // immediate failure. This must therefore run straight after connect, while errno is still the
  // one connect set.
  if (errno != EINPROGRESS) return false;
  pollfd p = {fd, POLLOUT, 0};
  int ready;
  // After a signal, poll is retried with the full limit again. SO_ERROR is read because a refused
  // connect also makes the socket writable. Success needs exactly one ready descriptor and no
  // pending error; a timeout leaves ready at 0 and fails.
  while ((ready = poll(&p, 1, CONNECT_LIMIT_MS)) < 0 && errno == EINTR) {
  }
  int err = 0;
  socklen_t len = sizeof err;
  return ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

// The 8 MiB buffer is allocated once for the object's lifetime. It is attached to chan_ only by
// reinit_remote, and the ends get no names here, so initialize must run before any listen or
// connect.
Image_Stream::Image_Stream() : buf_(new char[BUFFER_SIZE]) {
  memset(&data_ep_, 0, sizeof data_ep_);
  memset(&tape_ep_, 0, sizeof tape_ep_);
  memset(&remote_, 0, sizeof remote_);
  transfer_mode_ = 0;
  ndmchan_initialize(&chan_, "image-stream");
}

// Destruction closes any listening or data socket still held by a channel.
Image_Stream::~Image_Stream() { release_sockets(); }

void Image_Stream::release_sockets() {
  // Each channel is cleaned up only when it holds a descriptor and its mode is not idle.
  if (remote_.listen_chan.fd >= 0 && remote_.listen_chan.mode != NDMCHAN_MODE_IDLE)
    ndmchan_cleanup(&remote_.listen_chan);
  if (chan_.fd >= 0 && chan_.mode != NDMCHAN_MODE_IDLE) ndmchan_cleanup(&chan_);
}

int Image_Stream::initialize() {
  // Everything the constructor set is reset, and then reinit_remote attaches buf_ to chan_. The
  // names are assigned last because the memsets clear them.
  memset(&data_ep_, 0, sizeof data_ep_);
  memset(&tape_ep_, 0, sizeof tape_ep_);
  memset(&remote_, 0, sizeof remote_);
  ndmchan_initialize(&chan_, "image-stream");
  transfer_mode_ = 0;
  reinit_remote();
  data_ep_.name = END_NAME_DATA;
  tape_ep_.name = END_NAME_TAPE;
  return 0;
}

int Image_Stream::reinit_remote() {
  // The remote side's status becomes IDLE (0), and its two channels and chan_ restart, with buf_
  // attached again. No cleanup is called here, so an open channel must be cleaned up first, as
  // tcp_close and the messy path of ep_close do.
  memset(&remote_, 0, sizeof remote_);
  ndmchan_initialize(&remote_.listen_chan, "image-stream-listen");
  ndmchan_initialize(&remote_.sanity_chan, "image-stream-sanity");
  ndmchan_initialize(&chan_, "image-stream");
  ndmchan_setbuf(&chan_, buf_.get(), BUFFER_SIZE);
  return 0;
}

void Image_Stream::zero_end_point(ndmis_end_point* end) {
  // The name survives the wipe. Everything else becomes zero, which makes the status
  // NDMIS_CONN_IDLE and the transfer mode "not started".
  const char* name = end->name;
  memset(end, 0, sizeof *end);
  end->name = name;
}

ndmp9_error Image_Stream::audit_tape_listen(ndm_session* sess, ndmp9_addr_type addr_type, char* why) {
  // A TAPE listen is audited with DATA as the other end.
  return audit_ep_listen(sess, addr_type, why, &tape_ep_, &data_ep_);
}

ndmp9_error Image_Stream::tape_listen(ndm_session* sess, ndmp9_addr_type addr_type, ndmp9_addr* addr,
                                      char* why) {
  return ep_listen(sess, addr_type, addr, why, &tape_ep_, &data_ep_);
}

ndmp9_error Image_Stream::audit_ep_listen(ndm_session*, ndmp9_addr_type addr_type, char* why,
                                          ndmis_end_point* end, ndmis_end_point* other) {
  // The prefix written here is what ep_take later cuts back to. The checks run in order: this end
  // idle, then the other end idle, then the type is LOCAL or TCP, and only the first failing cause
  // is appended. For example, a TAPE listen while DATA listens yields "Image Stream TAPE_LISTEN:
  // DATA not idle" with NDMP9_ILLEGAL_STATE_ERR.
  snprintf(why, NDMIS_WHY_SIZE, "Image Stream %s_LISTEN: ", end->name);
  ndmp9_error error = NDMP9_NO_ERR;
  if (end->connect_status != NDMIS_CONN_IDLE) {
    why_append(why, "%s not idle", end->name);
    error = NDMP9_ILLEGAL_STATE_ERR;
  } else if (other->connect_status != NDMIS_CONN_IDLE) {
    why_append(why, "%s not idle", other->name);
    error = NDMP9_ILLEGAL_STATE_ERR;
  } else if (addr_type != NDMP9_ADDR_LOCAL && addr_type != NDMP9_ADDR_TCP) {
    why_append(why, "unknown addr_type");
    error = NDMP9_ILLEGAL_ARGS_ERR;
  }
  if (error != NDMP9_NO_ERR) {
    ACE_ERROR((LM_ERROR, "listen %s messy mcs=%d pcs=%d\n", end->name, end->connect_status,
               other->connect_status));
    return error;
  }
  // A passed audit still leaves "OK" behind the prefix; ep_take strips it before writing its own
  // outcome.
  why_append(why, "OK");
  return NDMP9_NO_ERR;
}

ndmp9_error Image_Stream::ep_listen(ndm_session* sess, ndmp9_addr_type addr_type, ndmp9_addr* addr, char* why,
                                    ndmis_end_point* end, ndmis_end_point* other) {
  // The audit is repeated here, so tape_listen alone is enough to check the statuses.
  const ndmp9_error error = audit_ep_listen(sess, addr_type, why, end, other);
  if (error != NDMP9_NO_ERR) return error;
  // addr is zeroed and typed before ep_take, so a LOCAL listen returns an address holding only its
  // type. For TCP, tcp_listen overwrites all of it.
  memset(addr, 0, sizeof *addr);
  addr->addr_type = addr_type;
  // The other end passed the audit as IDLE, so under LOCAL it is set to IDLE again.
  return ep_take(addr_type, NDMIS_CONN_LISTEN, other->connect_status, [&] { return tcp_listen(sess, addr); },
                 "TCP listen() failed", why, end, other);
}

ndmp9_error Image_Stream::ep_take(ndmp9_addr_type addr_type, ndmis_connect_status status,
                                  ndmis_connect_status local_other, const std::function<int()>& open_tcp,
                                  const char* tcp_failure, char* why, ndmis_end_point* end,
                                  ndmis_end_point* other) {
  // The reason goes on behind "Image Stream TAPE_LISTEN: ".
  if (char* colon = strstr(why, ": ")) colon[2] = '\0';
  // LOCAL needs no socket: both ends change status here, and the remote side becomes EXCLUDE,
  // which quantum treats as nothing to accept. TCP changes the statuses only after open_tcp
  // succeeds, so a failed socket leaves both ends as the audit found them. The other end becomes
  // REMOTE because the network peer plays it.
  switch (addr_type) {
    case NDMP9_ADDR_LOCAL:
      end->addr_type = NDMP9_ADDR_LOCAL;
      end->connect_status = status;
      other->connect_status = local_other;
      remote_.connect_status = NDMIS_CONN_EXCLUDE;
      break;
    case NDMP9_ADDR_TCP:
      if (open_tcp() != 0) {
        why_append(why, tcp_failure);
        return NDMP9_CONNECT_ERR;
      }
      end->addr_type = NDMP9_ADDR_TCP;
      end->connect_status = status;
      other->connect_status = NDMIS_CONN_REMOTE;
      break;
    default:
      why_append(why, "unknown addr_type (bad)");
      return NDMP9_ILLEGAL_ARGS_ERR;
  }
  why_append(why, "OK");
  return NDMP9_NO_ERR;
}

int Image_Stream::tcp_listen(ndm_session* sess, ndmp9_addr* addr) {
  sockaddr_in bind_sin;
  // The bind address defaults to every interface; a configured bind_addr replaces it only when
  // inet_aton parses it.
  memset(&bind_sin, 0, sizeof bind_sin);
  bind_sin.sin_family = AF_INET;
  bind_sin.sin_addr.s_addr = htonl(INADDR_ANY);
  const char* step = nullptr;
  // A bind address that does not parse is refused, not bound as all ones.
  if (sess->param.bind_addr && inet_aton(sess->param.bind_addr, &bind_sin.sin_addr) == 0) step = "bind";

  int fd = -1;
  sockaddr_in advert;
  memset(&advert, 0, sizeof advert);
  // The advertised address is the local end of an existing IPv4 TCP control, data or tape
  // connection. Only when none is found is the session's configured hostname resolved instead.
  if (!step && !control_side_address(sess, &advert)) {
    ndmos_sync_config_info(sess);
    if (ndmhost_lookup(sess->config_info.hostname, &advert) != 0) step = "ndmhost_lookup";
  }

  sockaddr_in bound;
  socklen_t len = sizeof bound;
  // Each step runs only when every earlier one passed, and step names the first that failed. After
  // a bad bind_addr or a failed lookup, no socket is made at all. The backlog of 1 queues a single
  // pending peer.
  if (step) {
    // already failed
  } else if ((fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0) {
    step = "socket";
  } else if (bind(fd, reinterpret_cast<sockaddr*>(&bind_sin), sizeof bind_sin) != 0) {
    step = "bind";
  } else if (listen(fd, 1) != 0) {
    step = "listen";
  } else if (ndmos_condition_listen_socket(fd) != 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    // Non-blocking, so that a peer gone before the accept cannot stall it.
    step = "listen";
  } else if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    step = "getsockname-listen";
  }
  // On failure the socket is closed and the remote side is left unchanged, so ep_take reports the
  // connect error with both ends still as audited.
  if (step) {
    ACE_ERROR((LM_ERROR, "Image_Stream::tcp_listen(): %s failed\n", step));
    if (fd >= 0) close(fd);
    return -1;
  }

  // The kernel chose the port, since bind used port 0. That port is advertised on the address
  // found above, not on the bound one, which may be every interface. For example, bound on all
  // interfaces at port 40123, the filer is told the control connection's local IP with port 40123.
  advert.sin_port = bound.sin_port;
  addr_from_sockaddr(addr, advert);
  ndmchan_start_listen(&remote_.listen_chan, fd);
  remote_.connect_status = NDMIS_CONN_LISTEN;
  // listen_addr keeps a copy of what the caller was told. listen_chan is now polled by the session
  // step, and quantum accepts once it is flagged ready.
  remote_.listen_addr = *addr;
  return 0;
}

ndmp9_error Image_Stream::audit_ep_connect(ndmp9_addr_type addr_type, char* why, ndmis_end_point* end,
                                           ndmis_end_point* other) {
  // A LOCAL connect needs the other end already listening locally. A TCP connect needs the other
  // end idle, because the peer is across the network.
  snprintf(why, NDMIS_WHY_SIZE, "Image Stream %s_CONNECT: ", end->name);
  ndmp9_error error = NDMP9_NO_ERR;
  if (end->connect_status != NDMIS_CONN_IDLE) {
    why_append(why, "%s not idle", end->name);
    error = NDMP9_ILLEGAL_STATE_ERR;
  } else if (addr_type == NDMP9_ADDR_LOCAL) {
    if (other->connect_status != NDMIS_CONN_LISTEN) {
      why_append(why, "LOCAL %s not LISTEN", other->name);
      error = NDMP9_ILLEGAL_STATE_ERR;
    } else if (other->addr_type != NDMP9_ADDR_LOCAL) {
      why_append(why, "LOCAL %s not LOCAL", other->name);
      error = NDMP9_ILLEGAL_STATE_ERR;
    }
  } else if (addr_type == NDMP9_ADDR_TCP) {
    if (other->connect_status != NDMIS_CONN_IDLE) {
      why_append(why, "LOCAL %s not IDLE", other->name);
      error = NDMP9_ILLEGAL_STATE_ERR;
    }
  } else {
    why_append(why, "unknown addr_type");
    error = NDMP9_ILLEGAL_ARGS_ERR;
  }
  if (error != NDMP9_NO_ERR) {
    ACE_ERROR((LM_ERROR, "connect %s messy mcs=%d pcs=%d\n", end->name, end->connect_status,
               other->connect_status));
    return error;
  }
  why_append(why, "OK");
  return NDMP9_NO_ERR;
}

ndmp9_error Image_Stream::ep_connect(ndm_session* sess, const ndmp9_addr* addr, char* why, ndmis_end_point* end,
                                     ndmis_end_point* other) {
  // The address's own type picks both the check and the path. The connecting end becomes CONNECTED
  // and, under LOCAL, the listening other end becomes ACCEPTED; ep_close later checks for exactly
  // this pairing.
  const ndmp9_error error = audit_ep_connect(addr->addr_type, why, end, other);
  if (error != NDMP9_NO_ERR) return error;
  return ep_take(addr->addr_type, NDMIS_CONN_CONNECTED, NDMIS_CONN_ACCEPTED, [&] { return tcp_connect(sess, addr); },
                 "TCP connect() failed", why, end, other);
}

int Image_Stream::tcp_connect(ndm_session* sess, const ndmp9_addr* addr) {
  sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  // The ndmp9 address holds host order, so it is converted back here; the cast keeps only the low
  // 16 bits of the port.
  sin.sin_addr.s_addr = htonl(addr->ndmp9_addr_u.tcp_addr.ip_addr);
  sin.sin_port = htons(static_cast<uint16_t>(addr->ndmp9_addr_u.tcp_addr.port));
  const char* step = nullptr;
  // The socket is non-blocking from the start, so connect returns at once and connect_finished
  // waits at most CONNECT_LIMIT_MS. A connect that succeeds immediately skips the wait.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    step = "socket";
  } else if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 && !connect_finished(fd)) {
    step = "connect";
  }
  if (step) {
    ACE_ERROR((LM_ERROR, "Image_Stream::tcp_connect(): %s failed\n", step));
    if (fd >= 0) close(fd);
    return -1;
  }
  // The requested address is recorded first; tcp_green_light replaces it with what getpeername
  // reports when that call works.
  remote_.peer_addr = *addr;
  tcp_green_light(sess, fd, NDMIS_CONN_CONNECTED);
  return 0;
}

int Image_Stream::quantum(ndm_session* sess) {
  // 0 means nothing to do: no TCP listen is active, or the poll loop has not flagged the listening
  // channel. -1 means the listening socket is ready but neither end listens any more.
  if (remote_.connect_status != NDMIS_CONN_LISTEN || !remote_.listen_chan.ready) return 0;
  if (data_ep_.connect_status != NDMIS_CONN_LISTEN && tape_ep_.connect_status != NDMIS_CONN_LISTEN) return -1;
  return tcp_accept(sess);
}

int Image_Stream::tcp_accept(ndm_session* sess) {
  // A listen's audit needs both ends idle, so at most one end listens here; DATA is checked first.
  ndmis_end_point* end = data_ep_.connect_status == NDMIS_CONN_LISTEN ? &data_ep_ : &tape_ep_;
  const char* step = nullptr;
  sockaddr_in sin;
  socklen_t len = sizeof sin;
  int fd = -1;
  if (remote_.connect_status != NDMIS_CONN_LISTEN) {
    step = "remote-conn-stat";
  } else if (!remote_.listen_chan.ready) {
    step = "remote-list-ready";
  } else {
    // ready is cleared before accept, so the same readiness is not acted on twice. A transient
    // failure returns 0 and leaves the channel listening for the next poll.
    remote_.listen_chan.ready = 0;
    fd = accept4(remote_.listen_chan.fd, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_CLOEXEC);
    // A peer that left before we took it, or descriptors that ran out for
    // a moment: keep listening, the filer's connection waits in the queue.
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || ndma_accept_error_is_transient(errno))) {
      // The pause happens only when ndma_accept_backoff_ms gives a positive value for this errno;
      // otherwise the call returns at once.
      if (ndma_accept_backoff_ms(errno) > 0) pause_before_accept();
      return 0;
    }
    // Only an IPv4 peer is taken, because addr_from_sockaddr reads the address as sockaddr_in.
    if (fd < 0 || sin.sin_family != AF_INET) step = "accept";
  }
  // Success and hard failure both end the listen, so each listen accepts at most one peer.
  if (remote_.listen_chan.mode != NDMCHAN_MODE_IDLE) ndmchan_cleanup(&remote_.listen_chan);
  if (step) {
    ACE_ERROR((LM_ERROR, "Image_Stream::tcp_accept(): %s failed\n", step));
    if (fd >= 0) close(fd);
    // A hard failure marks the listening end and the remote side BOTCHED and still returns 1,
    // counting as work done. ep_close treats BOTCHED as messy and resets everything.
    end->connect_status = NDMIS_CONN_BOTCHED;
    remote_.connect_status = NDMIS_CONN_BOTCHED;
    return 1;
  }
  // The peer address is taken from accept here, then refreshed from getpeername in
  // tcp_green_light.
  addr_from_sockaddr(&remote_.peer_addr, sin);
  tcp_green_light(sess, fd, NDMIS_CONN_ACCEPTED);
  end->connect_status = NDMIS_CONN_ACCEPTED;
  remote_.connect_status = NDMIS_CONN_ACCEPTED;
  return 1;
}

void Image_Stream::tcp_green_light(ndm_session*, int fd, ndmis_connect_status status) {
  // The socket enters chan_ as pending, with no direction until ep_start picks read or write. The
  // remote status is set here for both accept and connect. The peer and local addresses are best
  // effort: a failure is only logged.
  ndmos_condition_image_stream_socket(fd);
  ndmchan_start_pending(&chan_, fd);
  remote_.connect_status = status;
  sockaddr_in sin;
  socklen_t len = sizeof sin;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0)
    addr_from_sockaddr(&remote_.peer_addr, sin);
  else
    ACE_ERROR((LM_ERROR, "ndmis_tcp..._addrs(): %s failed\n", "getpeername"));
  len = sizeof sin;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0)
    addr_from_sockaddr(&remote_.local_addr, sin);
  else
    ACE_ERROR((LM_ERROR, "ndmis_tcp..._addrs(): %s failed\n", "getsockname"));
}

// The end must be connected or accepted and not yet started. LOCAL has no socket, so chan_ becomes
// resident and the other end takes the opposite direction; for example, TAPE starting as WRITE
// leaves DATA to READ.
int Image_Stream::ep_start(int chan_mode, ndmis_end_point* end, ndmis_end_point* other) {
  if (end->connect_status != NDMIS_CONN_CONNECTED && end->connect_status != NDMIS_CONN_ACCEPTED) return -1;
  if (end->transfer_mode != 0) return -2;
  if (end->addr_type == NDMP9_ADDR_LOCAL) {
    ndmchan_start_resident(&chan_);
    other->transfer_mode = chan_mode == NDMCHAN_MODE_WRITE ? NDMCHAN_MODE_READ : NDMCHAN_MODE_WRITE;
  } else if (chan_mode == NDMCHAN_MODE_WRITE) {
    ndmchan_pending_to_write(&chan_);
  } else if (chan_mode == NDMCHAN_MODE_READ) {
    ndmchan_pending_to_read(&chan_);
  } else {
    return -3;
  }
  // transfer_mode_ mirrors the most recently started end; ep_close clears it.
  end->transfer_mode = chan_mode;
  transfer_mode_ = chan_mode;
  return 0;
}

void Image_Stream::tcp_close() {
  // Whichever channel the remote status marks as open is cleaned up, and any other status skips
  // the cleanup. reinit_remote then resets the whole remote side.
  switch (remote_.connect_status) {
    case NDMIS_CONN_LISTEN:
      ndmchan_cleanup(&remote_.listen_chan);
      break;
    case NDMIS_CONN_ACCEPTED:
    case NDMIS_CONN_CONNECTED:
      ndmchan_cleanup(&chan_);
      break;
    default:
      break;
  }
  reinit_remote();
}

int Image_Stream::ep_close(ndm_session*, ndmis_end_point* end, ndmis_end_point* other) {
  // The other end must match the closing end: REMOTE for TCP, the partnering state for LOCAL.
  // Anything else counts as messy and is logged, then fully reset. An IDLE end returns 0 at once,
  // touching nothing.
  const bool tcp = end->addr_type == NDMP9_ADDR_TCP;
  bool messy = false;
  switch (end->connect_status) {
    case NDMIS_CONN_IDLE:
      return 0;
    case NDMIS_CONN_LISTEN:
      if (tcp) {
        messy = other->connect_status != NDMIS_CONN_REMOTE;
        tcp_close();
        if (!messy) other->connect_status = NDMIS_CONN_IDLE;
      } else {
        // A LOCAL listen holds no socket, so only the remote side, which ep_take left as EXCLUDE,
        // is reset. The other end must still be idle.
        messy = other->connect_status != NDMIS_CONN_IDLE;
        reinit_remote();
      }
      break;
    case NDMIS_CONN_ACCEPTED:
    case NDMIS_CONN_CONNECTED:
      if (tcp) {
        messy = other->connect_status != NDMIS_CONN_REMOTE;
        tcp_close();
        if (!messy) other->connect_status = NDMIS_CONN_IDLE;
      } else {
        // A LOCAL pair is CONNECTED on one side and ACCEPTED on the other. Closing one side marks
        // its partner DISCONNECTED and sets eof on the shared channel, and also sets error when
        // the closing end was reading.
        const ndmis_connect_status want =
            end->connect_status == NDMIS_CONN_ACCEPTED ? NDMIS_CONN_CONNECTED : NDMIS_CONN_ACCEPTED;
        messy = other->connect_status != want;
        if (!messy) {
          other->connect_status = NDMIS_CONN_DISCONNECTED;
          chan_.eof = 1;
          if (end->transfer_mode == NDMCHAN_MODE_READ) chan_.error = 1;
        }
      }
      break;
    case NDMIS_CONN_DISCONNECTED:
      // This is the second end of a LOCAL pair closing after its partner, so only the remote side
      // is reset.
      reinit_remote();
      break;
    default:
      messy = true;
      break;
  }
  if (messy) {
    ACE_ERROR((LM_ERROR, "close %s messy mcs=%d pcs=%d\n", end->name, end->connect_status,
               other->connect_status));
    // Whatever state the ends were left in, nothing of them may outlive the
    // close: the next listen starts from both ends idle.
    release_sockets();
    reinit_remote();
    zero_end_point(other);
  }
  // The closing end is always zeroed, keeping its name, so even a messy close leaves it IDLE for
  // the next listen.
  zero_end_point(end);
  if (end == &tape_ep_ || end == &data_ep_) transfer_mode_ = 0;
  // -1 reports a messy close that was still carried out in full.
  return messy ? -1 : 0;
}

}  // namespace ndmp
