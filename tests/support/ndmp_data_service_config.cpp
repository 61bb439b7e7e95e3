// The data service's answers to the connection and configuration messages,
// in the version the connection speaks.
#include <algorithm>

#include "support/auth_bodies.h"
#include "support/ndmp_data_service_session.h"

namespace test {

namespace {

// True only when auth_type is in the configured list, so an empty list refuses every
// authentication attempt and every CONFIG_GET_AUTH_ATTR.
bool accepts(const Data_Service_Config& config, int auth_type) {
  const auto& types = config.auth_types;
  return std::find(types.begin(), types.end(), auth_type) != types.end();
}

// The configuration's list of numbers as the array of enumerations a body
// points to.
template <typename Enum>
Enum* enum_array(Data_Service_Call& call, const std::vector<int>& values) {
  // Each value is converted with static_cast alone; nothing checks it against the enumeration's
  // range.
  Enum* out = call.array<Enum>(values.size());
  for (size_t i = 0; i < values.size(); i++) out[i] = static_cast<Enum>(values[i]);
  return out;
}

// One element per pair, in the pairs' order; callers write pairs.size() into the matching _len
// field, so length and array agree.
template <typename Pval>
Pval* pval_array(Data_Service_Call& call, const Env_Pairs& pairs) {
  Pval* out = call.array<Pval>(pairs.size());
  for (size_t i = 0; i < pairs.size(); i++) {
    out[i].name = body_text(pairs[i].first);
    out[i].value = body_text(pairs[i].second);
  }
  return out;
}

// Only the four text fields that versions 2 to 4 share; version 2's list of auth types is added by
// data_service_config_get_host_info itself.
template <typename Reply>
void fill_host(Reply* r, const Data_Service_Config& c) {
  r->hostname = body_text(c.hostname);
  r->os_type = body_text(c.os_type);
  r->os_vers = body_text(c.os_vers);
  r->hostid = body_text(c.hostid);
}

// The element type is deduced from the reply's auth_type_val pointer, so one template fills the
// version 3 and version 4 replies with their own enumeration types.
template <typename Reply>
void fill_server(Data_Service_Call& call, Reply* r) {
  const Data_Service_Config& c = call.session.config;
  r->vendor_name = body_text(c.vendor);
  r->product_name = body_text(c.product);
  r->revision_number = body_text(c.revision);
  // Length and array come from the same vector, so they always agree.
  r->auth_type.auth_type_len = static_cast<u_int>(c.auth_types.size());
  r->auth_type.auth_type_val =
      enum_array<std::remove_pointer_t<decltype(r->auth_type.auth_type_val)>>(call, c.auth_types);
}

template <typename Reply>
void fill_connection_types(Data_Service_Call& call, Reply* r) {
  const std::vector<int>& types = call.session.config.addr_types;
  r->addr_types.addr_types_len = static_cast<u_int>(types.size());
  r->addr_types.addr_types_val =
      enum_array<std::remove_pointer_t<decltype(r->addr_types.addr_types_val)>>(call, types);
}

// Info and Pval are deduced from the reply's own structs, and each backup type gets its own
// default-environment array.
template <typename Reply>
void fill_butypes(Data_Service_Call& call, Reply* r) {
  using Info = std::remove_pointer_t<decltype(r->butype_info.butype_info_val)>;
  using Pval = std::remove_pointer_t<decltype(Info::default_env.default_env_val)>;
  const auto& types = call.session.config.backup_types;
  Info* infos = call.array<Info>(types.size());
  for (size_t i = 0; i < types.size(); i++) {
    infos[i].butype_name = body_text(types[i].name);
    infos[i].attrs = types[i].attrs;
    infos[i].default_env.default_env_len = static_cast<u_int>(types[i].default_env.size());
    infos[i].default_env.default_env_val = pval_array<Pval>(call, types[i].default_env);
  }
  // The reply's length is set from the same vector that sized the array.
  r->butype_info.butype_info_len = static_cast<u_int>(types.size());
  r->butype_info.butype_info_val = infos;
}

// `invalid` is the mask field of the version's file-system record.
template <typename Reply, typename Fs>
void fill_file_systems(Data_Service_Call& call, Reply* r, u_long Fs::*invalid) {
  using Pval = std::remove_pointer_t<decltype(Fs::fs_env.fs_env_val)>;
  const auto& systems = call.session.config.file_systems;
  Fs* infos = call.array<Fs>(systems.size());
  for (size_t i = 0; i < systems.size(); i++) {
    const Data_Service_Fs& d = systems[i];
    Fs& f = infos[i];
    // Writes the mask through the member pointer: version 3 passes its invalid field, version 4
    // its unsupported field.
    f.*invalid = d.invalid;
    f.fs_type = body_text(d.type);
    f.fs_logical_device = body_text(d.logical_device);
    f.fs_physical_device = body_text(d.physical_device);
    f.total_size = d.total_size;
    f.used_size = d.used_size;
    f.avail_size = d.avail_size;
    f.total_inodes = d.total_inodes;
    f.used_inodes = d.used_inodes;
    f.fs_env.fs_env_len = static_cast<u_int>(d.env.size());
    f.fs_env.fs_env_val = pval_array<Pval>(call, d.env);
    f.fs_status = body_text(d.status);
  }
  r->fs_info.fs_info_len = static_cast<u_int>(systems.size());
  r->fs_info.fs_info_val = infos;
}

// The version a CONNECT_OPEN asks for; every version spells it alike.
int requested_version(const Data_Service_Call& call) {
  const ndmp_msg_body& b = call.request.body;
  // The union member is chosen by the version the request arrived in. Any version other than 2, 3
  // or 4, such as 0, reads the version 0 body.
  switch (call.request.protocol_version) {
    case 2: return b.ndmp2_connect_open_request_body.protocol_version;
    case 3: return b.ndmp3_connect_open_request_body.protocol_version;
    case 4: return b.ndmp4_connect_open_request_body.protocol_version;
    default: return b.ndmp0_connect_open_request_body.protocol_version;
  }
}

// The type must be configured before anything else is checked. NONE always passes, TEXT compares
// id and password exactly, and MD5 needs a challenge from an earlier CONFIG_GET_AUTH_ATTR. Any
// other type falls through to false.
bool authentic(Data_Service_Session& s, const Client_Auth& auth) {
  const Data_Service_Config& c = s.config;
  if (!accepts(c, auth.type)) return false;
  switch (auth.type) {
    case WIRE_AUTH_NONE: return true;
    case WIRE_AUTH_TEXT: return auth.id == c.account && auth.password == c.password;
    case WIRE_AUTH_MD5: {
      // A challenge answers one attempt only.
      bool had_challenge = s.challenge_valid;
      // The challenge is cleared before the check, so a wrong digest also spends it and the client
      // must ask CONFIG_GET_AUTH_ATTR for a new one.
      s.challenge_valid = false;
      // The digest length is checked before data() is passed on, so ndm_md5_ok_digest always reads
      // a digest of NDMP_MD5_DIGEST_LENGTH bytes; a result of 1 means it matched.
      return had_challenge && auth.id == c.account &&
             auth.digest.size() == NDMP_MD5_DIGEST_LENGTH &&
             ndm_md5_ok_digest(s.challenge, c.password.c_str(), auth.digest.data()) == 1;
    }
  }
  return false;
}

}  // namespace

// Opens the session only once: a second CONNECT_OPEN, even for the same version, gets
// ILLEGAL_STATE. The version must lie in 2..4 and not above highest_version. For example, with
// highest_version 3 a request for 4 gets ILLEGAL_ARGS, and the session stays at version 0.
void data_service_connect_open(Data_Service_Call& call) {
  Data_Service_Session& s = call.session;
  int want = requested_version(call);
  if (s.version != 0) {
    call.set_error(NDMP0_ILLEGAL_STATE_ERR);
  } else if (want < 2 || want > 4 || want > s.config.highest_version) {
    call.set_error(NDMP0_ILLEGAL_ARGS_ERR);
  } else {
    // The reply still goes out in the version it was asked in.
    s.version = want;
    // The connection's version is stored as a char, which holds every accepted value from 2 to 4.
    s.conn->protocol_version = static_cast<char>(want);
  }
}

void data_service_connect_client_auth(Data_Service_Call& call) {
  // Type, id and password are recorded as sent and before the check, so failed attempts show in
  // the record too.
  Client_Auth auth;
  read_client_auth(call.request.body, call.version(), &auth);
  call.record.auth_type = auth.type;
  call.record.auth_id = auth.id;
  call.record.auth_password = auth.password;
  Data_Service_Session& s = call.session;
  // Overwritten on every attempt, so a failed later attempt undoes an earlier success.
  s.authenticated = authentic(s, auth);
  if (!s.authenticated) call.set_error(NDMP0_NOT_AUTHORIZED_ERR);
}

// No reply is sent. The ending flag also stops post_file_history's loop early.
void data_service_connect_close(Data_Service_Call& call) {
  call.answer = false;
  call.session.ending = true;
}

// An unconfigured type gets ILLEGAL_ARGS with type NONE. MD5 makes a fresh challenge, replacing
// any earlier one; if that fails, the reply is UNDEFINED_ERR and no challenge remains valid.
void data_service_config_get_auth_attr(Data_Service_Call& call) {
  Data_Service_Session& s = call.session;
  int type = auth_attr_request_type(call.request.body, call.version());
  call.record.auth_type = type;
  if (!accepts(s.config, type)) {
    fill_auth_attr_reply(&call.reply.body, call.version(), NDMP0_ILLEGAL_ARGS_ERR, WIRE_AUTH_NONE,
                         nullptr);
    return;
  }
  if (type == WIRE_AUTH_MD5) {
    // ndm_md5_generate_challenge returns 0 on success.
    s.challenge_valid = ndm_md5_generate_challenge(s.challenge) == 0;
    if (!s.challenge_valid) {
      fill_auth_attr_reply(&call.reply.body, call.version(), NDMP0_UNDEFINED_ERR, WIRE_AUTH_NONE,
                           nullptr);
      return;
    }
  }
  fill_auth_attr_reply(&call.reply.body, call.version(), NDMP0_NO_ERR, type, s.challenge);
}

void data_service_config_get_host_info(Data_Service_Call& call) {
  const Data_Service_Config& c = call.session.config;
  ndmp_msg_body& b = call.reply.body;
  // Only version 2's reply carries the auth types. Any version outside 2..4 leaves the reply body
  // as it was.
  switch (call.version()) {
    case 2: {
      ndmp2_config_get_host_info_reply* r = &b.ndmp2_config_get_host_info_reply_body;
      fill_host(r, c);
      r->auth_type.auth_type_len = static_cast<u_int>(c.auth_types.size());
      r->auth_type.auth_type_val = enum_array<ndmp2_auth_type>(call, c.auth_types);
      break;
    }
    case 3: fill_host(&b.ndmp3_config_get_host_info_reply_body, c); break;
    case 4: fill_host(&b.ndmp4_config_get_host_info_reply_body, c); break;
  }
}

void data_service_config_get_connection_type(Data_Service_Call& call) {
  ndmp_msg_body& b = call.reply.body;
  switch (call.version()) {
    // Version 2 names this reply the mover type and its list methods, but it sends the same
    // addr_types list.
    case 2: {
      // CONFIG_GET_MOVER_TYPE, its version 2 form.
      const std::vector<int>& types = call.session.config.addr_types;
      ndmp2_config_get_mover_type_reply* r = &b.ndmp2_config_get_mover_type_reply_body;
      r->methods.methods_len = static_cast<u_int>(types.size());
      r->methods.methods_val = enum_array<ndmp2_mover_addr_type>(call, types);
      break;
    }
    case 3: fill_connection_types(call, &b.ndmp3_config_get_connection_type_reply_body); break;
    case 4: fill_connection_types(call, &b.ndmp4_config_get_connection_type_reply_body); break;
  }
}

void data_service_config_get_server_info(Data_Service_Call& call) {
  ndmp_msg_body& b = call.reply.body;
  // Only versions 3 and 4 have this message; every other version is refused with NOT_SUPPORTED.
  switch (call.version()) {
    case 3: fill_server(call, &b.ndmp3_config_get_server_info_reply_body); break;
    case 4: fill_server(call, &b.ndmp4_config_get_server_info_reply_body); break;
    default: call.refuse(NDMP0_NOT_SUPPORTED_ERR); break;
  }
}

void data_service_config_get_butype_info(Data_Service_Call& call) {
  ndmp_msg_body& b = call.reply.body;
  switch (call.version()) {
    // Versions 3 and 4 only; others are refused as with server info.
    case 3: fill_butypes(call, &b.ndmp3_config_get_butype_info_reply_body); break;
    case 4: fill_butypes(call, &b.ndmp4_config_get_butype_info_reply_body); break;
    default: call.refuse(NDMP0_NOT_SUPPORTED_ERR); break;
  }
}

void data_service_config_get_fs_info(Data_Service_Call& call) {
  ndmp_msg_body& b = call.reply.body;
  // fs_info_refused refuses the message in every version, before the version is looked at.
  if (call.session.config.fs_info_refused) return call.refuse(NDMP0_NOT_SUPPORTED_ERR);
  switch (call.version()) {
    case 3:
      fill_file_systems(call, &b.ndmp3_config_get_fs_info_reply_body, &ndmp3_fs_info::invalid);
      break;
    case 4:
      fill_file_systems(call, &b.ndmp4_config_get_fs_info_reply_body, &ndmp4_fs_info::unsupported);
      break;
    default: call.refuse(NDMP0_NOT_SUPPORTED_ERR); break;
  }
}

}  // namespace test
