/*
 * The image stream between a filer's data service and the mover: two end
 * points, one TCP remote side and one buffered channel. Records only here;
 * listening, accepting and the transfer come with the image stream's own
 * sources.
 */
#ifndef NDMP_AGENT_IMAGE_STREAM_H
#define NDMP_AGENT_IMAGE_STREAM_H

#include <vector>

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
  int transfer_mode;  // 0 not started, else NDMCHAN_MODE_READ or _WRITE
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

class Image_Stream {
 public:
  enum { BUFFER_SIZE = 102400 };

  Image_Stream();
  ~Image_Stream();
  Image_Stream(const Image_Stream&) = delete;
  Image_Stream& operator=(const Image_Stream&) = delete;

  int initialize();
  int commission() { return 0; }
  int decommission() { return 0; }
  int reinit_remote();

  ndmis_connect_status* remote() { return &remote_.connect_status; }
  ndmchan* chan() { return &chan_; }
  ndmis_end_point* tape_ep() { return &tape_ep_; }

 private:
  ndmis_end_point data_ep_;
  ndmis_end_point tape_ep_;
  ndmis_remote remote_;
  int transfer_mode_ = 0;
  ndmchan chan_;
  // The channel's buffer; on the heap so that a session fits a thread's
  // stack.
  std::vector<char> buf_;
};

}  // namespace ndmp

#endif
