// What the data service's dispatcher and its handlers share: one
// connection's state, the call being served, and the table of handlers by
// message number.
#pragma once

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "ndmp/core/ndm_md5.h"
#include "ndmp/core/ndmconn.h"
#include "support/ndmp_data_service.h"

namespace test {

// A dump-date operation's own: its file system and its image.
struct Data_Service_Dump {
  std::string filesystem;
  bool update = false;  // a backup's date is to be kept
  // A backup's from its start; a recover's once its header is read.
  std::unique_ptr<Dump_Image> image;
  // A backup's piece of the image being sent; a recover's header as it
  // comes.
  std::vector<unsigned char> bytes;
};

// The data service of one connection: its state, its image stream and what
// the operation has done so far.
struct Data_Service_Data {
  int state = 0;         // NDMP9_DATA_STATE_*
  int operation = 0;     // NDMP9_DATA_OP_*
  int halt_reason = 0;   // NDMP9_DATA_HALT_*
  int listen_fd = -1;    // DATA_LISTEN's socket until the mover connects
  int stream_fd = -1;    // the image stream, non-blocking
  uint16_t listen_port = 0;
  uint64_t bytes = 0;    // sent or received
  uint64_t length = 0;   // of the image
  bool mismatch = false;
  const Data_Service_Image* image = nullptr;  // of the operation; null before the first
  const Image_Pattern* pattern = nullptr;
  Env_Pairs env;
  std::vector<std::string> names;
  Data_Service_Dump dump;  // of the operation, in dump-date mode

  ~Data_Service_Data() { close_fds(); }
  void close_fds();
};

struct Data_Service_Session {
  Ndmp_Data_Service& service;
  const Data_Service_Config& config;
  int number;                  // 1 for the first connection accepted
  ndmconn* conn = nullptr;     // owned
  int version = 0;             // 0 until CONNECT_OPEN
  bool authenticated = false;
  bool challenge_valid = false;
  char challenge[NDMP_MD5_CHALLENGE_LENGTH] = {};
  bool ending = false;         // CONNECT_CLOSE, or the connection failed
  Data_Service_Data data;

  Data_Service_Session(Ndmp_Data_Service& s, int n)
      : service(s), config(s.config()), number(n) {}
  ~Data_Service_Session() { ndmconn_destruct(conn); }
  Data_Service_Session(const Data_Service_Session&) = delete;
  Data_Service_Session& operator=(const Data_Service_Session&) = delete;
};

// One request and the reply being built for it: the reply's header is set,
// its body zeroed; arrays the body points to live as long as the call.
struct Data_Service_Call {
  Data_Service_Session& session;
  ndmp_msg_buf& request;
  ndmp_msg_buf reply;
  Data_Service_Request record;
  bool answer = true;  // false: the message is never answered
  // For the version 9 handlers: the request translated, and the reply they
  // fill, which is translated into `reply` afterwards (which then owns its
  // body).
  ndmp_msg_buf* request9 = nullptr;
  ndmp_msg_buf reply9;
  bool reply_owned = false;

  Data_Service_Call(Data_Service_Session& s, ndmp_msg_buf& r);
  int version() const { return reply.protocol_version; }
  // Refuses with the error in the reply's header, without a body.
  void refuse(int error);
  // Sets the error word of the reply's body.
  void set_error(int error);

  // n zeroed elements for the reply's body to point to.
  template <typename T>
  T* array(size_t n) {
    std::shared_ptr<T> block(new T[n ? n : 1](), std::default_delete<T[]>());
    keep_.push_back(block);
    return block.get();
  }

 private:
  std::vector<std::shared_ptr<void>> keep_;
};

// A string of the configuration, which outlives every call, for a body.
inline char* body_text(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Before a handler runs, the connection must be opened, or authenticated.
enum Data_Service_Gate { GATE_NONE, GATE_OPENED, GATE_AUTHENTICATED };

struct Data_Service_Handler_Row {
  int message;  // 0 ends the table; a version 9 number for v9 rows
  Data_Service_Gate gate;
  void (*serve)(Data_Service_Call& call);
  bool v9 = false;  // served in version 9 form
};

// Sends a post given in version 9 form in the connection's version; a post
// the version does not have is dropped.
void data_service_post(Data_Service_Session& s, int v9_message, ndmp_msg_body* body9);

// The image stream: what to wait for, and the step when it is ready.
void data_service_stream_events(Data_Service_Session& s, std::vector<pollfd>& fds);
void data_service_stream_step(Data_Service_Session& s, const pollfd* fds, size_t n);

// The data messages; each takes its request in version 9 form and fills a
// version 9 reply that points into the call.
void data_service_data_get_state(Data_Service_Call& call);
void data_service_data_listen(Data_Service_Call& call);
void data_service_data_connect(Data_Service_Call& call);
void data_service_data_start_backup(Data_Service_Call& call);
void data_service_data_start_recover(Data_Service_Call& call);
void data_service_data_get_env(Data_Service_Call& call);
void data_service_data_stop(Data_Service_Call& call);
void data_service_data_abort(Data_Service_Call& call);

// The connection and configuration messages.
void data_service_connect_open(Data_Service_Call& call);
void data_service_connect_client_auth(Data_Service_Call& call);
void data_service_connect_close(Data_Service_Call& call);
void data_service_config_get_auth_attr(Data_Service_Call& call);
void data_service_config_get_host_info(Data_Service_Call& call);
void data_service_config_get_connection_type(Data_Service_Call& call);
void data_service_config_get_server_info(Data_Service_Call& call);
void data_service_config_get_butype_info(Data_Service_Call& call);
void data_service_config_get_fs_info(Data_Service_Call& call);

}  // namespace test
