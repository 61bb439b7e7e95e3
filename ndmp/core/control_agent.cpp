/*
 * Asks a remote NDMP agent over one connection for its host, server, connection types, backup
 * types and file systems, and turns version 2, 3 or 4 replies into version-independent records.
 * connect_open must succeed first: it fills the agent description, opens the connection with the
 * stored time limits and cancel descriptor, authenticates and wipes the password. Each query then
 * runs may_ask (connected, version in range), ask (a request built in the connection's shared call
 * buffer) and free_reply. Every failure goes through fail, which keeps the text in errmsg_ and
 * logs it.
 */
#include "ndmp/core/control_agent.h"

#include <ace/ACE.h>
#include <ace/Log_Msg.h>
#include <openssl/crypto.h>
#include <string.h>

#include "brt/copy_cut.h"
#include "ndmp/core/ndmp_enum_str.h"

namespace ndmp {

namespace {

// Name given to the connection; its size also sizes the buffer the channel is printed into on
// failure.
const char CONN_NAME[] = "#C";
// Only error tokens and above are traced; none of them is below level 4.
const int QUIET_SNOOP_LEVEL = 1;
// Snoop level used instead of QUIET_SNOOP_LEVEL when ACE's debug switch is on.
const int DEBUG_SNOOP_LEVEL = 9;

// Failure texts: may_ask appends a reason to them, ask records them as they are.
const char HOST_INFO_FAILED[] = "Failed to get host info";
const char SERVER_INFO_FAILED[] = "Failed to get server info";
const char CONNECTION_TYPE_FAILED[] = "Failed to get connection type";
const char MOVER_TYPE_FAILED[] = "Failed to get mover info";
const char BUTYPE_INFO_FAILED[] = "Failed to get_butype_info";
const char FS_INFO_FAILED[] = "Failed to get fs_info";

// Where each backup-type flag sits in the attributes of versions 3 and 4;
// 0: the version has no such bit.
struct Butype_Attr_Bit {
  // The flag of Backup_Type_Info that this row sets.
  bool Backup_Type_Info::*member;
  unsigned long v3_bit;
  unsigned long v4_bit;
};

// Read up to the row whose member is null. Example: attrs 0x0201 on version 3 set
// backup_file_history and recover_file_history; on version 4 the same value sets backup_fh_file
// only, since backup_file_history has no version 4 bit.
const Butype_Attr_Bit BUTYPE_ATTR_BITS[] = {
    {&Backup_Type_Info::backup_file_history, 0x0001, 0},
    {&Backup_Type_Info::backup_filelist, 0x0002, 0x0002},
    {&Backup_Type_Info::recover_filelist, 0x0004, 0x0004},
    {&Backup_Type_Info::backup_direct, 0x0008, 0x0008},
    {&Backup_Type_Info::recover_direct, 0x0010, 0x0010},
    {&Backup_Type_Info::backup_incremental, 0x0020, 0x0020},
    {&Backup_Type_Info::recover_incremental, 0x0040, 0x0040},
    {&Backup_Type_Info::backup_utf8, 0x0080, 0x0080},
    {&Backup_Type_Info::recover_utf8, 0x0100, 0x0100},
    {&Backup_Type_Info::backup_fh_file, 0, 0x0200},
    {&Backup_Type_Info::backup_fh_dir, 0, 0x0400},
    {&Backup_Type_Info::recover_file_history, 0x0200, 0x0800},
    {&Backup_Type_Info::recover_fh_file, 0, 0x1000},
    {&Backup_Type_Info::recover_fh_dir, 0, 0x2000},
    {nullptr, 0, 0},
};

// Bits of a file system's invalid mask.
enum {
  // A set bit makes copy_file_systems report that count as -1.
  FS_INVALID_TOTAL_SIZE = 0x01,
  FS_INVALID_USED_SIZE = 0x02,
  FS_INVALID_AVAIL_SIZE = 0x04,
  FS_INVALID_TOTAL_INODES = 0x08,
  FS_INVALID_USED_INODES = 0x10
};

// Decoded strings are never null, but a record should not depend on it.
std::string text(const char* s) { return s ? s : ""; }

// The rpcgen arrays spell their length and values after the field; this
// gives them one shape.
template <typename T>
struct Array_View {
  u_int len;
  const T* val;
};

template <typename T>
Array_View<T> view(u_int len, T* val) {
  // A null array reads as empty even when its length is not zero, so loops never index a null
  // pointer.
  return {val ? len : 0, val};
}

// Name/value pairs; a later name replaces an earlier one.
template <typename Pval>
void copy_env(Array_View<Pval> pairs, std::map<std::string, std::string>& env) {
  // A null name or value becomes an empty string, so two null names land on the same empty key.
  for (u_int i = 0; i < pairs.len; i++) env[text(pairs.val[i].name)] = text(pairs.val[i].value);
}

template <typename T>
void append_names(Array_View<T> list, const char* (*to_str)(int),
                  std::vector<std::string>& names) {
  // to_str turns each enumeration value into its name; names are appended after whatever the
  // vector holds already.
  for (u_int i = 0; i < list.len; i++) names.emplace_back(to_str(list.val[i]));
}

template <typename Reply>
void copy_host(const Reply& reply, Host_Info& info) {
  info.hostname = text(reply.hostname);
  info.os_type = text(reply.os_type);
  info.os_vers = text(reply.os_vers);
  info.hostid = text(reply.hostid);
}

template <typename Reply>
void copy_server(const Reply& reply, const char* (*auth_name)(int), Host_Info& info) {
  info.vendor = text(reply.vendor_name);
  info.product = text(reply.product_name);
  info.revision = text(reply.revision_number);
  // Auth names go after any the host reply added to info.auths.
  append_names(view(reply.auth_type.auth_type_len, reply.auth_type.auth_type_val), auth_name,
               info.auths);
}

template <typename Reply>
void copy_butypes(const Reply& reply, int version, std::vector<Backup_Type_Info>& list) {
  auto types = view(reply.butype_info.butype_info_len, reply.butype_info.butype_info_val);
  for (u_int i = 0; i < types.len; i++) {
    const auto& type = types.val[i];
    Backup_Type_Info info;
    info.butype_name = text(type.butype_name);
    for (const Butype_Attr_Bit* bit = BUTYPE_ATTR_BITS; bit->member != nullptr; bit++) {
      // Any version but 3 takes the version 4 bit; a mask of 0 always leaves the flag false.
      unsigned long mask = version == 3 ? bit->v3_bit : bit->v4_bit;
      info.*(bit->member) = (type.attrs & mask) != 0;
    }
    copy_env(view(type.default_env.default_env_len, type.default_env.default_env_val),
             info.default_env);
    list.push_back(std::move(info));
  }
}

// `invalid` is the mask field of the version's file-system record.
template <typename Reply, typename Fs>
void copy_file_systems(const Reply& reply, u_long Fs::*invalid,
                       std::vector<File_System_Info>& list) {
  auto systems = view(reply.fs_info.fs_info_len, reply.fs_info.fs_info_val);
  for (u_int i = 0; i < systems.len; i++) {
    const Fs& fs = systems.val[i];
    u_long mask = fs.*invalid;
    // Example: mask 0x05 reports total_size and avail_size as -1 while used_size keeps its value.
    auto count = [mask](uint64_t value, u_long bit) {
      return (mask & bit) ? ACE_INT64(-1) : static_cast<ACE_INT64>(value);
    };
    File_System_Info info;
    info.logical_device = text(fs.fs_logical_device);
    info.physical_device = text(fs.fs_physical_device);
    info.type = text(fs.fs_type);
    info.status = text(fs.fs_status);
    info.total_size = count(fs.total_size, FS_INVALID_TOTAL_SIZE);
    info.used_size = count(fs.used_size, FS_INVALID_USED_SIZE);
    info.avail_size = count(fs.avail_size, FS_INVALID_AVAIL_SIZE);
    info.total_inodes = count(fs.total_inodes, FS_INVALID_TOTAL_INODES);
    info.used_inodes = count(fs.used_inodes, FS_INVALID_USED_INODES);
    copy_env(view(fs.fs_env.fs_env_len, fs.fs_env.fs_env_val), info.env);
    list.push_back(std::move(info));
  }
}

}  // namespace

Control_Agent::Control_Agent() {
  // Both are plain C structs that connect_open fills in; zeroed so no field is indeterminate
  // before then.
  memset(&agent_, 0, sizeof agent_);
  memset(&log_, 0, sizeof log_);
}

Control_Agent::~Control_Agent() { connect_close(); }

void Control_Agent::set_time_limits(int connect_ms, int reply_ms) {
  connect_limit_ms_ = connect_ms;
  reply_limit_ms_ = reply_ms;
  // A live connection takes the new reply limit at once; the connect limit only counts at the next
  // connect_open.
  if (conn_ != nullptr) conn_->reply_limit_ms = reply_ms;
}

void Control_Agent::set_cancel_fd(int fd) {
  cancel_fd_ = fd;
  // Passed on to a live connection at once, and to each later one by connect_open.
  if (conn_ != nullptr) conn_->cancel_fd = fd;
}

// Returns result unchanged, so a caller can return whatever fail returns.
int Control_Agent::fail(const std::string& text, int result) {
  errmsg_ = text;
  ACE_ERROR((LM_ERROR, ACE_TEXT("%s\n"), errmsg_.c_str()));
  return result;
}

// A connection whose authentication failed stays open until closed, but
// nothing more is asked on it.
bool Control_Agent::connected() const {
  return conn_ != nullptr && conn_->chan.fd >= 0 && authenticated_;
}

int Control_Agent::connect_open(const char* host, int port, int auth_type, const char* account,
                                const char* password) {
  // An earlier connection is closed first. After a failure below, conn_ may stay open, but
  // authenticated_ stays false, so connected() is false and no query is sent on it.
  connect_close();

  memset(&agent_, 0, sizeof agent_);
  agent_.conn_type = NDMCONN_TYPE_REMOTE;
  copy_cut(agent_.host, host);
  agent_.port = port;
  agent_.auth_type = auth_type;
  copy_cut(agent_.account, account);
  copy_cut(agent_.password, password);

  conn_ = ndmconn_initialize(nullptr, CONN_NAME);
  if (conn_ == nullptr) return fail("Failed to init control agent conn");
  conn_->context = nullptr;
  conn_->connect_limit_ms = connect_limit_ms_;
  conn_->reply_limit_ms = reply_limit_ms_;
  conn_->cancel_fd = cancel_fd_;
  init_ndmlog(&log_);
  ndmconn_set_snoop(conn_, &log_, ACE::debug() ? DEBUG_SNOOP_LEVEL : QUIET_SNOOP_LEVEL);

  // Room for the connection's name plus the channel's printed state.
  char chan_text[sizeof CONN_NAME + 64];
  if (int rc = ndmconn_connect_agent(conn_, &agent_)) {
    // A failed connect wipes the password too, before the failure is reported.
    OPENSSL_cleanse(agent_.password, sizeof agent_.password);
    ndmchan_pp(&conn_->chan, chan_text, sizeof chan_text);
    return fail(std::string("Failed to connect, conn=") + chan_text, rc);
  }
  int rc = ndmconn_auth_agent(conn_, &agent_);
  // Not needed again: a new connection is opened with the password given.
  OPENSSL_cleanse(agent_.password, sizeof agent_.password);
  if (rc != 0) {
    ndmchan_pp(&conn_->chan, chan_text, sizeof chan_text);
    std::string text = "Failed to auth, auth_type=";
    text += static_cast<char>(auth_type);
    return fail(text + ", conn=" + chan_text, rc);
  }
  // Set only after connect and authentication both succeed; connected() and every query depend on
  // it.
  authenticated_ = true;
  return 0;
}

int Control_Agent::connect_close() {
  // Cleared even when there is no connection, so closing again is harmless.
  authenticated_ = false;
  if (conn_ != nullptr) {
    ndmconn_destruct(conn_);
    conn_ = nullptr;
  }
  return 0;
}

int Control_Agent::protocol_version() const {
  if (!connected()) {
    ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to get protocol_version, not connected\n")));
    return -1;
  }
  return conn_->protocol_version;
}

int Control_Agent::may_ask(const char* operation, const char* failed, int lowest_version) {
  if (!connected()) return fail(std::string(failed) + ", not connected");
  int version = conn_->protocol_version;
  // Only versions from lowest_version to 4 are decoded; for example config_get_butype_info passes
  // 3, so a version 2 connection is refused with the operation's name in errmsg_.
  if (version < lowest_version || version > 4) {
    return fail("Unsupported protocol_version=" + std::to_string(version) +
                " on Control_Agent::" + operation);
  }
  return 0;
}

const ndmp_msg_body* Control_Agent::ask(int message, const char* failed, int* rc) {
  ndmp_xa_buf* xa = &conn_->call_xa_buf;
  // The call buffer belongs to the connection and is cleared before each request, so nothing of an
  // earlier call is sent again; the reply stays in it until free_reply.
  memset(xa, 0, sizeof *xa);
  xa->request.protocol_version = static_cast<unsigned char>(conn_->protocol_version);
  xa->request.header.message = static_cast<ndmp0_message>(message);
  *rc = (*conn_->call)(conn_, xa);
  if (*rc != 0) {
    // A failed call's reply is freed here, so callers return without calling free_reply.
    ndmnmb_free(&xa->reply);
    fail(failed, *rc);
    return nullptr;
  }
  return &xa->reply.body;
}

// Must follow each successful ask, since the next ask clears the buffer without freeing what it
// holds.
void Control_Agent::free_reply() { ndmnmb_free(&conn_->call_xa_buf.reply); }

int Control_Agent::config_get_host_info(Host_Info& info) {
  if (int rc = may_ask("config_get_host_info", HOST_INFO_FAILED, 2)) return rc;
  int version = conn_->protocol_version;
  int rc;
  const ndmp_msg_body* host = ask(NDMP9_CONFIG_GET_HOST_INFO, HOST_INFO_FAILED, &rc);
  if (host == nullptr) return rc;
  // may_ask has already limited the version to 2 through 4, so every case is covered.
  switch (version) {
    case 2: {
      const ndmp2_config_get_host_info_reply& r = host->ndmp2_config_get_host_info_reply_body;
      copy_host(r, info);
      append_names(view(r.auth_type.auth_type_len, r.auth_type.auth_type_val),
                   ndmp2_auth_type_to_str, info.auths);
      break;
    }
    case 3: copy_host(host->ndmp3_config_get_host_info_reply_body, info); break;
    case 4: copy_host(host->ndmp4_config_get_host_info_reply_body, info); break;
  }
  free_reply();
  // Version 2 has no server-info request; its auth types came with the host reply above.
  if (version == 2) return 0;

  const ndmp_msg_body* server = ask(NDMP9_CONFIG_GET_SERVER_INFO, SERVER_INFO_FAILED, &rc);
  // When this second request fails, the host fields stay filled although rc is returned.
  if (server == nullptr) return rc;
  if (version == 3)
    copy_server(server->ndmp3_config_get_server_info_reply_body, ndmp3_auth_type_to_str, info);
  else
    copy_server(server->ndmp4_config_get_server_info_reply_body, ndmp4_auth_type_to_str, info);
  free_reply();
  return 0;
}

int Control_Agent::config_get_connection_type(std::vector<std::string>& types) {
  if (int rc = may_ask("config_get_connection_type", CONNECTION_TYPE_FAILED, 2)) return rc;
  int version = conn_->protocol_version;
  // Version 2 asks the same number under the name CONFIG_GET_MOVER_TYPE.
  int rc;
  // On version 2 the failure text names the mover type, as that version calls it.
  const ndmp_msg_body* body = ask(NDMP9_CONFIG_GET_CONNECTION_TYPE,
                                  version == 2 ? MOVER_TYPE_FAILED : CONNECTION_TYPE_FAILED, &rc);
  if (body == nullptr) return rc;
  switch (version) {
    case 2: {
      const ndmp2_config_get_mover_type_reply& r = body->ndmp2_config_get_mover_type_reply_body;
      append_names(view(r.methods.methods_len, r.methods.methods_val),
                   ndmp2_mover_addr_type_to_str, types);
      break;
    }
    case 3: {
      const ndmp3_config_get_connection_type_reply& r =
          body->ndmp3_config_get_connection_type_reply_body;
      append_names(view(r.addr_types.addr_types_len, r.addr_types.addr_types_val),
                   ndmp3_addr_type_to_str, types);
      break;
    }
    case 4: {
      const ndmp4_config_get_connection_type_reply& r =
          body->ndmp4_config_get_connection_type_reply_body;
      append_names(view(r.addr_types.addr_types_len, r.addr_types.addr_types_val),
                   ndmp4_addr_type_to_str, types);
      break;
    }
  }
  free_reply();
  return 0;
}

int Control_Agent::config_get_butype_info(std::vector<Backup_Type_Info>& list) {
  // Cleared before any check, so each failure returns an empty list.
  list.clear();
  if (int rc = may_ask("config_get_butype_info", BUTYPE_INFO_FAILED, 3)) return rc;
  int rc;
  const ndmp_msg_body* body = ask(NDMP9_CONFIG_GET_BUTYPE_INFO, BUTYPE_INFO_FAILED, &rc);
  if (body == nullptr) return rc;
  // may_ask let through only versions 3 and 4, so anything else is version 4.
  if (conn_->protocol_version == 3)
    copy_butypes(body->ndmp3_config_get_butype_info_reply_body, 3, list);
  else
    copy_butypes(body->ndmp4_config_get_butype_info_reply_body, 4, list);
  free_reply();
  return 0;
}

int Control_Agent::config_get_fs_info(std::vector<File_System_Info>& list) {
  list.clear();
  if (int rc = may_ask("config_get_fs_info", FS_INFO_FAILED, 3)) return rc;
  int rc;
  const ndmp_msg_body* body = ask(NDMP9_CONFIG_GET_FS_INFO, FS_INFO_FAILED, &rc);
  if (body == nullptr) return rc;
  if (conn_->protocol_version == 3)
    copy_file_systems(body->ndmp3_config_get_fs_info_reply_body, &ndmp3_fs_info::invalid, list);
  else
    copy_file_systems(body->ndmp4_config_get_fs_info_reply_body, &ndmp4_fs_info::unsupported,
                      list);
  free_reply();
  return 0;
}

}  // namespace ndmp
