// What the data service's dispatcher and its handlers share: one
// connection's state, the call being served, and the table of handlers by
// message number.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ndmp/core/ndm_md5.h"
#include "ndmp/core/ndmconn.h"
#include "support/ndmp_data_service.h"

namespace test {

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
  int message;  // 0 ends the table
  Data_Service_Gate gate;
  void (*serve)(Data_Service_Call& call);
};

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
