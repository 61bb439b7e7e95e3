/*
 * The image stream: the bytes of a backup image between a filer's data
 * service and the mover, through one channel whose buffer the mover fills
 * or drains and the session's poll loop moves to or from the socket.
 * Two end points (DATA, TAPE) and one remote side for TCP; the tape server
 * uses only the TAPE end.
 */
#ifndef NDMP_AGENT_IMAGE_STREAM_H
#define NDMP_AGENT_IMAGE_STREAM_H

#include <functional>
#include <memory>

#include "ndmp/core/ndmchan.h"
#include "ndmp/core/ndmp_msg_buf.h"

struct ndm_session;

namespace ndmp {

enum ndmis_connect_status {
  NDMIS_CONN_IDLE = 0,
  NDMIS_CONN_LISTEN = 1,
  NDMIS_CONN_ACCEPTED = 2,
  NDMIS_CONN_CONNECTED = 3,
  NDMIS_CONN_DISCONNECTED = 4,
  NDMIS_CONN_CLOSED = 5,
  NDMIS_CONN_BOTCHED = 6,
  NDMIS_CONN_REMOTE = 7,
  NDMIS_CONN_EXCLUDE = 8
};

struct ndmis_end_point {
  const char* name;  // "DATA" or "TAPE"
  ndmis_connect_status connect_status;
  int transfer_mode;  // 0 not started, else NDMCHAN_MODE_READ or NDMCHAN_MODE_WRITE
  ndmp9_addr_type addr_type;
};

struct ndmis_remote {
  ndmis_connect_status connect_status;
  int transfer_mode;
  ndmp9_addr local_addr;
  ndmp9_addr peer_addr;
  ndmp9_addr listen_addr;
  ndmchan listen_chan;
  ndmchan sanity_chan;
};

/* Room a caller gives for the reason text of a listen. */
enum { NDMIS_WHY_SIZE = 128 };

class Image_Stream {
 public:
  /* Bytes of the channel's buffer: many of the largest tape record
   * (262144), so that whole records are always ready to be taken while the
   * socket keeps filling the rest, and several of the store's chunks, so
   * that a restore reads whole chunks straight into it. */
  enum { BUFFER_SIZE = 8 << 20 };

  Image_Stream();
  ~Image_Stream();
  Image_Stream(const Image_Stream&) = delete;
  Image_Stream& operator=(const Image_Stream&) = delete;

  int initialize();
  int commission() { return 0; }
  int decommission() { return 0; }

  /* The remote side's status; while it is NDMIS_CONN_LISTEN the session
   * step waits on listen_chan() too, and always on chan(). */
  ndmis_connect_status* remote() { return &remote_.connect_status; }
  ndmchan* listen_chan() { return &remote_.listen_chan; }
  ndmchan* chan() { return &chan_; }
  const ndmis_remote& remote_side() const { return remote_; }
  ndmis_end_point* tape_ep() { return &tape_ep_; }
  ndmis_end_point* data_ep() { return &data_ep_; }

  /* `why` must hold NDMIS_WHY_SIZE bytes. */
  ndmp9_error audit_tape_listen(ndm_session* sess, ndmp9_addr_type addr_type, char* why);
  ndmp9_error tape_listen(ndm_session* sess, ndmp9_addr_type addr_type, ndmp9_addr* addr, char* why);
  /* The TAPE end connects out to `addr` (LOCAL: to a DATA end listening
   * locally); the audit first, as for a listen. An ndmp9_error with the
   * reason in `why`. No request of the tape server uses it. */
  ndmp9_error audit_tape_connect(ndmp9_addr_type addr_type, char* why) {
    return audit_ep_connect(addr_type, why, &tape_ep_, &data_ep_);
  }
  ndmp9_error tape_connect(ndm_session* sess, const ndmp9_addr* addr, char* why) {
    return ep_connect(sess, addr, why, &tape_ep_, &data_ep_);
  }
  /* 0; -1 when the TAPE end is not connected, -2 when already started, -3
   * for a mode that is neither read nor write. */
  int tape_start(int chan_mode) { return ep_start(chan_mode, &tape_ep_, &data_ep_); }
  int tape_close(ndm_session* sess) { return ep_close(sess, &tape_ep_, &data_ep_); }

  /* Accepts a pending connection: 1 when it did, 0 with nothing to do, -1
   * when no end point listens. Only a positive result is work done. */
  int quantum(ndm_session* sess);
  int reinit_remote();

 private:
  ndmp9_error audit_ep_listen(ndm_session* sess, ndmp9_addr_type addr_type, char* why, ndmis_end_point* end,
                              ndmis_end_point* other);
  ndmp9_error ep_listen(ndm_session* sess, ndmp9_addr_type addr_type, ndmp9_addr* addr, char* why,
                        ndmis_end_point* end, ndmis_end_point* other);
  ndmp9_error audit_ep_connect(ndmp9_addr_type addr_type, char* why, ndmis_end_point* end,
                               ndmis_end_point* other);
  ndmp9_error ep_connect(ndm_session* sess, const ndmp9_addr* addr, char* why, ndmis_end_point* end,
                         ndmis_end_point* other);
  int tcp_connect(ndm_session* sess, const ndmp9_addr* addr);
  // After a passed audit: the end takes `status` over `addr_type`; LOCAL
  // gives the other end `local_other` and keeps the remote side out, TCP
  // runs `open_tcp` (failing with `tcp_failure`) and leaves the other end
  // to the remote side.
  ndmp9_error ep_take(ndmp9_addr_type addr_type, ndmis_connect_status status, ndmis_connect_status local_other,
                      const std::function<int()>& open_tcp, const char* tcp_failure, char* why,
                      ndmis_end_point* end, ndmis_end_point* other);
  int ep_start(int chan_mode, ndmis_end_point* end, ndmis_end_point* other);
  int ep_close(ndm_session* sess, ndmis_end_point* end, ndmis_end_point* other);
  int tcp_listen(ndm_session* sess, ndmp9_addr* addr);
  int tcp_accept(ndm_session* sess);
  void tcp_green_light(ndm_session* sess, int fd, ndmis_connect_status status);
  void tcp_close();
  void zero_end_point(ndmis_end_point* end);
  // Closes the listening and the data socket, whatever the statuses say.
  void release_sockets();

  ndmis_end_point data_ep_;
  ndmis_end_point tape_ep_;
  ndmis_remote remote_;
  int transfer_mode_;
  ndmchan chan_;
  std::unique_ptr<char[]> buf_;  // BUFFER_SIZE bytes, the buffer of chan_
};

}  // namespace ndmp

#endif
