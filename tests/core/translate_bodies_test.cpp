// Connection, configuration, SCSI, tape and mover bodies of every version
// through the translation tables: each body translates to version 9 and
// back, goes through the wire codec, and comes back byte for byte but for
// the fields a version cannot carry, which each sample names. Then every
// allocation of both translations fails in turn.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "failing_allocation.h"
#include "ndmp/core/ndmp_msg_buf.h"
#include "ndmp/core/ndmp_translate.h"
#include "ndmp/core/ndmp_translate_by_type.h"
#include "ndmp/core/ndmp_xmt.h"
#include "support/xdr_streams.h"
#include "support/zeroed_body.h"
#include "translated_body.h"

namespace {

using test::Owned_Body;
using test::text;

// Passed as the dir argument of the samples and stored in Sample::reply, which picks reply or
// request translators and codecs in route_of.
const bool request = false;
const bool reply = true;

// Stores the numeric value of a version 9 constant in any version's enum field, so one fill
// template serves versions 2, 3 and 4.
template <typename E>
void set(E& e, int value) {
  e = static_cast<E>(value);
}

// Element type of a list's _val pointer, used to declare the static arrays a list points at.
template <typename T>
using element_of = std::remove_pointer_t<T>;

// Union members and addresses of each version.
auto& auth_u(ndmp2_auth_data& a) { return a.ndmp2_auth_data_u; }
auto& auth_u(ndmp3_auth_data& a) { return a.ndmp3_auth_data_u; }
auto& auth_u(ndmp4_auth_data& a) { return a.ndmp4_auth_data_u; }
auto& attr_u(ndmp2_auth_attr& a) { return a.ndmp2_auth_attr_u; }
auto& attr_u(ndmp3_auth_attr& a) { return a.ndmp3_auth_attr_u; }
auto& attr_u(ndmp4_auth_attr& a) { return a.ndmp4_auth_attr_u; }

// Every TCP sample address uses this pair, so the version 4 list, the single addresses of versions
// 2 and 3, and first_address_only all compare equal after translation.
const u_long loopback = 0x7f000001;
const u_short mover_port = 10001;

void set_tcp(ndmp2_mover_addr& a) {
  a.addr_type = NDMP2_ADDR_TCP;
  a.ndmp2_mover_addr_u.addr = {loopback, mover_port};
}
void set_tcp(ndmp3_addr& a) {
  a.addr_type = NDMP3_ADDR_TCP;
  a.ndmp3_addr_u.tcp_addr = {loopback, mover_port};
}
// Version 4 carries a TCP address as a list: this points at one static entry with an empty
// environment, shared by every call.
void set_tcp(ndmp4_addr& a) {
  static ndmp4_tcp_addr one[] = {{loopback, mover_port, {0, nullptr}}};
  a.addr_type = NDMP4_ADDR_TCP;
  a.ndmp4_addr_u.tcp_addr = {1, one};
}

// The listen reply's address field has a different name in each version; these overloads let
// listen_reply be one template.
auto& listen_addr(ndmp2_mover_listen_reply& r) { return r.mover; }
auto& listen_addr(ndmp3_mover_listen_reply& r) { return r.data_connection_addr; }
auto& listen_addr(ndmp4_mover_listen_reply& r) { return r.connect_addr; }

// Samples take slices of these bytes with explicit counts, among them cdb 6, dataout 7, datain 4
// and ext_sense 3 from offset 4. The embedded zero bytes mean the counts, not string length,
// decide what is sent.
char bytes[] = "\x12\x00\x00\x00\x60\x00\xff";

// Sample bodies, written alike for every version that has them.

template <typename T>
void connect_open(T& r) {
  r.protocol_version = 4;
}

template <typename T>
void auth_text(T& r) {
  set(r.auth_data.auth_type, NDMP9_AUTH_TEXT);
  auth_u(r.auth_data).auth_text = {text("ndmp"), text("secret")};
}

template <typename T>
void auth_md5(T& r) {
  set(r.auth_data.auth_type, NDMP9_AUTH_MD5);
  auto& md5 = auth_u(r.auth_data).auth_md5;
  md5.auth_id = text("ndmp");
  // Each of the 16 digest bytes differs, from 0xa0 to 0xaf, so a translation that shifts or drops
  // a byte changes the encoding.
  for (int i = 0; i < 16; i++) md5.auth_digest[i] = static_cast<char>(0xa0 + i);
}

template <typename T>
void auth_none(T& r) {
  set(r.auth_data.auth_type, NDMP9_AUTH_NONE);
}

template <typename T>
void host_info(T& r) {
  set(r.error, NDMP9_ILLEGAL_STATE_ERR);
  r.hostname = text("filer1");
  r.os_type = text("Linux");
  r.os_vers = text("6.1");
  r.hostid = text("0a0b0c");
}

// Only the version 2 reply carries the list of authentication types; host_info fills the fields
// all three versions share.
void host_info_v2(ndmp2_config_get_host_info_reply& r) {
  static ndmp2_auth_type types[] = {NDMP2_AUTH_NONE, NDMP2_AUTH_MD5};
  host_info(r);
  r.auth_type = {2, types};
}

void mover_type(ndmp2_config_get_mover_type_reply& r) {
  static ndmp2_mover_addr_type methods[] = {NDMP2_ADDR_LOCAL, NDMP2_ADDR_TCP};
  r.methods = {2, methods};
}

template <typename T>
void connection_type(T& r) {
  // Each template instantiation has its own static array, typed for that version's element.
  typedef element_of<decltype(r.addr_types.addr_types_val)> E;
  static E types[] = {static_cast<E>(NDMP9_ADDR_TCP)};
  set(r.error, NDMP9_NO_ERR);
  r.addr_types = {1, types};
}

template <typename T>
void auth_attr_request(T& r) {
  set(r.auth_type, NDMP9_AUTH_MD5);
}

template <typename T>
void auth_attr_reply(T& r) {
  set(r.server_attr.auth_type, NDMP9_AUTH_MD5);
  // 64 challenge bytes 0, 3, 6 up to 189, all distinct.
  for (int i = 0; i < 64; i++) attr_u(r.server_attr).challenge[i] = static_cast<char>(i * 3);
}

template <typename T>
void butype_info(T& r) {
  typedef element_of<decltype(r.butype_info.butype_info_val)> Entry;
  typedef element_of<decltype(Entry::default_env.default_env_val)> Pval;
  static Pval env[] = {{text("HIST"), text("y")}, {text("LEVEL"), text("0")}};
  // The second backup type has an empty environment and zero attributes, so empty lists go through
  // too.
  static Entry list[] = {{text("dump"), {2, env}, 0x1234}, {text("tar"), {0, nullptr}, 0}};
  r.butype_info = {2, list};
}

// The per-entry flag word is named invalid in version 3 and unsupported in version 4.
u_long& absent_bits(ndmp3_fs_info& fs) { return fs.invalid; }
u_long& absent_bits(ndmp4_fs_info& fs) { return fs.unsupported; }

// Sizes are not carried: they come back marked absent.
template <typename Entry>
Entry* fs_entries(bool as_returned) {
  typedef element_of<decltype(Entry::fs_env.fs_env_val)> Pval;
  static Pval env[] = {{text("LOCAL"), text("y")}};
  // All 64 bits set, the value the sizes take when marked absent.
  const ndmp9_u_quad absent = ~ndmp9_u_quad(0);
  // The first entry sends real sizes with no flag bits; the second sends every size as absent with
  // the low five bits set, 0x1f.
  static Entry sent[] = {{0,
                          text("ext4"),
                          text("/vol/a"),
                          text("/dev/sda1"),
                          1000,
                          400,
                          600,
                          50,
                          20,
                          {1, env},
                          text("online")},
                         {0x1f,
                          text("nfs"),
                          text("/vol/b"),
                          text(""),
                          absent,
                          absent,
                          absent,
                          absent,
                          absent,
                          {0, nullptr},
                          text("")}};
  // Copied from sent on the first call only. The loop writes the same values on every call, so
  // repeated calls leave it unchanged, and both entries are expected back with all five flag bits
  // set and every size absent.
  static Entry returned[] = {sent[0], sent[1]};
  for (Entry& e : returned) {
    absent_bits(e) = 0x1f;
    e.total_size = e.used_size = e.avail_size = e.total_inodes = e.used_inodes = absent;
  }
  return as_returned ? returned : sent;
}

template <typename T>
void fs_info(T& r) {
  typedef element_of<decltype(r.fs_info.fs_info_val)> Entry;
  // Sends the entries of fs_entries as written; without_sizes points at the adjusted copy instead.
  r.fs_info = {2, fs_entries<Entry>(false)};
}

template <typename T>
void without_sizes(T& r) {
  typedef element_of<decltype(r.fs_info.fs_info_val)> Entry;
  r.fs_info = {2, fs_entries<Entry>(true)};
}

// One static list per Info type. The second capability has no environment and the second device no
// capabilities, so empty nested lists with null pointers are translated too.
template <typename Info>
Info* devices() {
  typedef element_of<decltype(Info::caplist.caplist_val)> Capability;
  typedef element_of<decltype(Capability::capability.capability_val)> Pval;
  static Pval env[] = {{text("EXECUTE_CDB"), text("t")}, {text("SERIAL"), text("42")}};
  static Capability caps[] = {{text("/dev/nst0"), 0x4, {2, env}},
                              {text("/dev/nst1"), 0x8, {0, nullptr}}};
  static Info list[] = {{text("LTO-8"), {2, caps}}, {text("empty"), {0, nullptr}}};
  return list;
}

template <typename T>
void tape_info(T& r) {
  // tape_info and scsi_info each take the devices list of their own element type.
  r.tape_info = {2, devices<element_of<decltype(r.tape_info.tape_info_val)>>()};
}

template <typename T>
void scsi_info(T& r) {
  r.scsi_info = {2, devices<element_of<decltype(r.scsi_info.scsi_info_val)>>()};
}

template <typename T>
void server_info(T& r) {
  typedef element_of<decltype(r.auth_type.auth_type_val)> E;
  static E types[] = {static_cast<E>(NDMP9_AUTH_TEXT), static_cast<E>(NDMP9_AUTH_MD5)};
  r.vendor_name = text("Brenvik");
  r.product_name = text("tapesrvd");
  r.revision_number = text("3.1");
  r.auth_type = {2, types};
}

template <typename T>
void scsi_open(T& r) {
  ndmp_device_name(r.device) = text("/dev/sg1");
}

template <typename T>
void scsi_get_state(T& r) {
  set(r.error, NDMP9_DEV_NOT_OPEN_ERR);
  // target_controller is -1, so a signed value goes through.
  r.target_controller = -1;
  r.target_id = 2;
  r.target_lun = 3;
}

template <typename T>
void scsi_set_target(T& r) {
  ndmp_device_name(r.device) = text("/dev/sg2");
  r.target_controller = 4;
  r.target_id = 5;
  r.target_lun = 65535;
}

template <typename T>
void cdb_in(T& r) {
  r.flags = NDMP9_SCSI_DATA_DIR_IN;
  r.timeout = 30000;
  r.datain_len = 96;
  r.cdb = {6, bytes};
}

template <typename T>
void cdb_out(T& r) {
  r.flags = NDMP9_SCSI_DATA_DIR_OUT;
  r.timeout = 1;
  r.cdb = {6, bytes};
  r.dataout = {7, bytes};
}

template <typename T>
void cdb_reply(T& r) {
  set(r.error, NDMP9_IO_ERR);
  r.status = 2;
  r.dataout_len = 7;
  r.datain = {4, bytes};
  r.ext_sense = {3, bytes + 4};
}

template <typename T>
void tape_open(T& r) {
  ndmp_device_name(r.device) = text("/var/tmp/job/image.json");
  set(r.mode, NDMP9_TAPE_RDWR_MODE);
}

// All 32 bits set, sent as the tape block size.
const u_long absent_long = 0xFFFFFFFFul;

// Version 2 has no flag word; versions 3 and 4 set different bits.
void tape_bits(ndmp2_tape_get_state_reply&) {}
void tape_bits(ndmp3_tape_get_state_reply& r) { r.invalid = 0x4 | 0x20 | 0x40; }
void tape_bits(ndmp4_tape_get_state_reply& r) { r.unsupported = 0x4 | 0x20; }

template <typename T>
void tape_state(T& r) {
  set(r.error, NDMP9_NO_ERR);
  r.flags = 0x5;
  r.file_num = 3;
  r.soft_errors = 0;
  r.block_size = absent_long;
  r.blockno = 12;
  // total_space is 2 to the 40th, 1099511627776, and space_remain has all 64 bits set, so both
  // need the full 64-bit width.
  r.total_space = 1ull << 40;
  r.space_remain = ~0ull;
  tape_bits(r);
}

// tape_state sets invalid to 0x4|0x20|0x40; this clears 0x40, leaving 0x24, so the partition of 7
// is sent as present.
void with_partition(ndmp3_tape_get_state_reply& r) {
  tape_state(r);
  r.invalid = 0x4 | 0x20;
  r.partition = 7;
}

// Version 3's partition is not carried: it comes back absent.
void without_partition(ndmp3_tape_get_state_reply& r) {
  // Back to 0x64 with partition 0: the bytes expected once the partition is lost.
  r.invalid |= 0x40;
  r.partition = 0;
}

template <typename T>
void mtio_request(T& r) {
  set(r.tape_op, NDMP9_MTIO_BSR);
  r.count = 7;
}

template <typename T>
void mtio_reply(T& r) {
  set(r.error, NDMP9_IO_ERR);
  r.resid_count = 2;
}

template <typename T>
void tape_write_request(T& r) {
  r.data_out = {5, bytes};
}

template <typename T>
void tape_write_reply(T& r) {
  r.count = 5;
}

template <typename T>
void tape_read_request(T& r) {
  r.count = 1024;
}

template <typename T>
void tape_read_reply(T& r) {
  set(r.error, NDMP9_EOF_ERR);
  r.data_in = {3, bytes + 1};
}

// Fields only some versions have: version 2 has no data connection address, and version 4 names
// the byte count bytes_moved and adds a mode.
void mover_extras(ndmp2_mover_get_state_reply& r) { r.data_written = 51200; }
void mover_extras(ndmp3_mover_get_state_reply& r) {
  r.data_written = 51200;
  set_tcp(r.data_connection_addr);
}
void mover_extras(ndmp4_mover_get_state_reply& r) {
  r.bytes_moved = 51200;
  set_tcp(r.data_connection_addr);
  r.mode = NDMP4_MOVER_MODE_WRITE;
}

template <typename T>
void mover_state(T& r) {
  set(r.error, NDMP9_NO_ERR);
  set(r.state, NDMP9_MOVER_STATE_PAUSED);
  set(r.pause_reason, NDMP9_MOVER_PAUSE_EOF);
  set(r.halt_reason, NDMP9_MOVER_HALT_ABORTED);
  r.record_size = 10240;
  r.record_num = 5;
  r.seek_position = 1;
  r.bytes_left_to_read = 2;
  r.window_offset = 3;
  r.window_length = 4;
  mover_extras(r);
}

template <typename T>
void listen_request(T& r) {
  set(r.mode, NDMP9_MOVER_MODE_WRITE);
  set(r.addr_type, NDMP9_ADDR_TCP);
}

template <typename T>
void listen_reply(T& r) {
  set_tcp(listen_addr(r));
}

// The only sample with two addresses and an address environment; first_address_only gives what
// comes back.
void listen_reply_two_addresses(ndmp4_mover_listen_reply& r) {
  static ndmp4_pval env[] = {{text("MTU"), text("9000")}};
  static ndmp4_tcp_addr two[] = {{loopback, mover_port, {1, env}}, {0x0a000001, 1, {0, nullptr}}};
  r.connect_addr.addr_type = NDMP4_ADDR_TCP;
  r.connect_addr.ndmp4_addr_u.tcp_addr = {2, two};
}

// Version 9 keeps one TCP address and no environment.
void first_address_only(ndmp4_mover_listen_reply& r) { set_tcp(r.connect_addr); }

template <typename T>
void mover_connect(T& r) {
  set(r.mode, NDMP9_MOVER_MODE_READ);
  set_tcp(r.addr);
}

template <typename T>
void window(T& r) {
  // offset is 2 to the 33rd, 8589934592, above 32 bits, and length is 2 to the 20th, 1048576, so
  // the round trip shows whether the upper half survives.
  r.offset = 1ull << 33;
  r.length = 1ull << 20;
}

template <typename T>
void record_size(T& r) {
  r.len = 10240;
}

// Lists must never count entries they do not have.

using test::expect_device_elements;
using test::expect_elements;

// Checks the backup-type count and, through the per-element lambda, each entry's default
// environment count.
template <typename L>
void expect_butypes(const L& l) {
  expect_elements(l.butype_info_val, l.butype_info_len, "backup types", [](const auto& bt) {
    expect_elements(bt.default_env.default_env_val, bt.default_env.default_env_len, "environment");
  });
}

template <typename L>
void expect_file_systems(const L& l) {
  expect_elements(l.fs_info_val, l.fs_info_len, "file systems", [](const auto& fs) {
    expect_elements(fs.fs_env.fs_env_val, fs.fs_env.fs_env_len, "environment");
  });
}

// Only a TCP address has a list to check; other address types are skipped.
void expect_addresses(const ndmp4_addr& a) {
  if (a.addr_type == NDMP4_ADDR_TCP)
    expect_elements(a.ndmp4_addr_u.tcp_addr.tcp_addr_val, a.ndmp4_addr_u.tcp_addr.tcp_addr_len,
                    "addresses");
}

// Fallback for bodies with no list. For the body types below, the non-template overload is an
// equally good match and wins over this template.
template <typename T>
void expect_lists(const T&) {}

// The version 9 configuration reply holds all four lists at once, whichever query was translated.
void expect_lists(const ndmp9_config_get_info_reply& r) {
  const ndmp9_config_info& c = r.config_info;
  expect_butypes(c.butype_info);
  expect_file_systems(c.fs_info);
  expect_device_elements(c.tape_info.tape_info_val, c.tape_info.tape_info_len);
  expect_device_elements(c.scsi_info.scsi_info_val, c.scsi_info.scsi_info_len);
}

void expect_lists(const ndmp2_config_get_host_info_reply& r) {
  expect_elements(r.auth_type.auth_type_val, r.auth_type.auth_type_len, "authentication types");
}

void expect_lists(const ndmp2_config_get_mover_type_reply& r) {
  expect_elements(r.methods.methods_val, r.methods.methods_len, "address types");
}

// Defines the six configuration-reply list checks of one version; expanded for versions 3 and 4.
#define EXPECT_LISTS_34(V)                                                                         \
  void expect_lists(const ndmp##V##_config_get_connection_type_reply& r) {                         \
    expect_elements(r.addr_types.addr_types_val, r.addr_types.addr_types_len, "address types");    \
  }                                                                                                \
  void expect_lists(const ndmp##V##_config_get_server_info_reply& r) {                             \
    expect_elements(r.auth_type.auth_type_val, r.auth_type.auth_type_len, "authentication types"); \
  }                                                                                                \
  void expect_lists(const ndmp##V##_config_get_butype_info_reply& r) {                             \
    expect_butypes(r.butype_info);                                                                 \
  }                                                                                                \
  void expect_lists(const ndmp##V##_config_get_fs_info_reply& r) {                                 \
    expect_file_systems(r.fs_info);                                                                \
  }                                                                                                \
  void expect_lists(const ndmp##V##_config_get_tape_info_reply& r) {                               \
    expect_device_elements(r.tape_info.tape_info_val, r.tape_info.tape_info_len);                  \
  }                                                                                                \
  void expect_lists(const ndmp##V##_config_get_scsi_info_reply& r) {                               \
    expect_device_elements(r.scsi_info.scsi_info_val, r.scsi_info.scsi_info_len);                  \
  }
EXPECT_LISTS_34(3)
EXPECT_LISTS_34(4)

void expect_lists(const ndmp4_mover_get_state_reply& r) {
  expect_addresses(r.data_connection_addr);
}
void expect_lists(const ndmp4_mover_listen_reply& r) { expect_addresses(r.connect_addr); }
void expect_lists(const ndmp4_mover_connect_request& r) { expect_addresses(r.addr); }

// One sample body of one message of one version.
struct Sample {
  std::string name;
  int version;
  int message;
  bool reply;
  // fill and as_returned take the body as void* and cast it to the sample's type;
  // expect_wire_lists checks a body of that type after translation back from version 9.
  std::function<void(void*)> fill;
  // Sets the fields that do not come back as they come back; none for
  // bodies that lose nothing.
  std::function<void(void*)> as_returned;
  std::function<void(const void*)> expect_wire_lists;
};

// as_returned is left empty when none is given, which RoundTripsThroughVersion9 tests before
// calling it.
template <typename T>
Sample sample(const char* what, int version, int message, bool is_reply, void (*fill)(T&),
              void (*as_returned)(T&) = nullptr) {
  Sample s;
  s.name = "v" + std::to_string(version) + " " + what;
  s.version = version;
  s.message = message;
  s.reply = is_reply;
  s.fill = [fill](void* b) { fill(*static_cast<T*>(b)); };
  if (as_returned != nullptr)
    s.as_returned = [as_returned](void* b) { as_returned(*static_cast<T*>(b)); };
  s.expect_wire_lists = [](const void* b) { expect_lists(*static_cast<const T*>(b)); };
  return s;
}

// For example, SAMPLE(3, TAPE_OPEN, tape_open_request, request, tape_open) becomes
// sample<ndmp3_tape_open_request>("TAPE_OPEN tape_open", 3, NDMP3_TAPE_OPEN, false,
// tape_open<ndmp3_tape_open_request>), named "v3 TAPE_OPEN tape_open".
#define SAMPLE(V, MSG, type, dir, fill) \
  sample<ndmp##V##_##type>(#MSG " " #fill, V, NDMP##V##_##MSG, dir, fill<ndmp##V##_##type>)
#define SAMPLES_234(MSG, type, dir, fill) \
  SAMPLE(2, MSG, type, dir, fill), SAMPLE(3, MSG, type, dir, fill), SAMPLE(4, MSG, type, dir, fill)
#define SAMPLES_34(MSG, type, dir, fill) \
  SAMPLE(3, MSG, type, dir, fill), SAMPLE(4, MSG, type, dir, fill)

const std::vector<Sample>& samples() {
  // Built once, on first call. SCSI and TAPE execute-CDB samples share the execute_cdb body types,
  // filled with cdb_in and cdb_out; SCSI_SET_TARGET is sampled for versions 2 and 3 only.
  static const std::vector<Sample> all = {
      SAMPLES_234(CONNECT_OPEN, connect_open_request, request, connect_open),
      SAMPLES_234(CONNECT_CLIENT_AUTH, connect_client_auth_request, request, auth_text),
      SAMPLES_234(CONNECT_CLIENT_AUTH, connect_client_auth_request, request, auth_md5),
      SAMPLES_234(CONNECT_CLIENT_AUTH, connect_client_auth_request, request, auth_none),
      sample("CONFIG_GET_HOST_INFO host_info", 2, NDMP2_CONFIG_GET_HOST_INFO, reply, host_info_v2),
      SAMPLES_34(CONFIG_GET_HOST_INFO, config_get_host_info_reply, reply, host_info),
      sample("CONFIG_GET_MOVER_TYPE", 2, NDMP2_CONFIG_GET_MOVER_TYPE, reply, mover_type),
      SAMPLES_34(CONFIG_GET_CONNECTION_TYPE, config_get_connection_type_reply, reply,
                 connection_type),
      SAMPLES_234(CONFIG_GET_AUTH_ATTR, config_get_auth_attr_request, request, auth_attr_request),
      SAMPLES_234(CONFIG_GET_AUTH_ATTR, config_get_auth_attr_reply, reply, auth_attr_reply),
      SAMPLES_34(CONFIG_GET_BUTYPE_INFO, config_get_butype_info_reply, reply, butype_info),
      sample("CONFIG_GET_FS_INFO fs_info", 3, NDMP3_CONFIG_GET_FS_INFO, reply,
             fs_info<ndmp3_config_get_fs_info_reply>,
             without_sizes<ndmp3_config_get_fs_info_reply>),
      sample("CONFIG_GET_FS_INFO fs_info", 4, NDMP4_CONFIG_GET_FS_INFO, reply,
             fs_info<ndmp4_config_get_fs_info_reply>,
             without_sizes<ndmp4_config_get_fs_info_reply>),
      SAMPLES_34(CONFIG_GET_TAPE_INFO, config_get_tape_info_reply, reply, tape_info),
      SAMPLES_34(CONFIG_GET_SCSI_INFO, config_get_scsi_info_reply, reply, scsi_info),
      SAMPLES_34(CONFIG_GET_SERVER_INFO, config_get_server_info_reply, reply, server_info),
      SAMPLES_234(SCSI_OPEN, scsi_open_request, request, scsi_open),
      SAMPLES_234(SCSI_GET_STATE, scsi_get_state_reply, reply, scsi_get_state),
      SAMPLE(2, SCSI_SET_TARGET, scsi_set_target_request, request, scsi_set_target),
      SAMPLE(3, SCSI_SET_TARGET, scsi_set_target_request, request, scsi_set_target),
      SAMPLES_234(SCSI_EXECUTE_CDB, execute_cdb_request, request, cdb_in),
      SAMPLES_234(SCSI_EXECUTE_CDB, execute_cdb_reply, reply, cdb_reply),
      SAMPLES_234(TAPE_EXECUTE_CDB, execute_cdb_request, request, cdb_out),
      SAMPLES_234(TAPE_EXECUTE_CDB, execute_cdb_reply, reply, cdb_reply),
      SAMPLES_234(TAPE_OPEN, tape_open_request, request, tape_open),
      SAMPLES_234(TAPE_GET_STATE, tape_get_state_reply, reply, tape_state),
      sample("TAPE_GET_STATE with_partition", 3, NDMP3_TAPE_GET_STATE, reply, with_partition,
             without_partition),
      SAMPLES_234(TAPE_MTIO, tape_mtio_request, request, mtio_request),
      SAMPLES_234(TAPE_MTIO, tape_mtio_reply, reply, mtio_reply),
      SAMPLES_234(TAPE_WRITE, tape_write_request, request, tape_write_request),
      SAMPLES_234(TAPE_WRITE, tape_write_reply, reply, tape_write_reply),
      SAMPLES_234(TAPE_READ, tape_read_request, request, tape_read_request),
      SAMPLES_234(TAPE_READ, tape_read_reply, reply, tape_read_reply),
      SAMPLES_234(MOVER_GET_STATE, mover_get_state_reply, reply, mover_state),
      SAMPLES_234(MOVER_LISTEN, mover_listen_request, request, listen_request),
      SAMPLES_234(MOVER_LISTEN, mover_listen_reply, reply, listen_reply),
      sample("MOVER_LISTEN two addresses", 4, NDMP4_MOVER_LISTEN, reply, listen_reply_two_addresses,
             first_address_only),
      SAMPLES_34(MOVER_CONNECT, mover_connect_request, request, mover_connect),
      SAMPLES_234(MOVER_SET_WINDOW, mover_set_window_request, request, window),
      SAMPLES_234(MOVER_READ, mover_read_request, request, window),
      SAMPLES_234(MOVER_SET_RECORD_SIZE, mover_set_record_size_request, request, record_size),
  };
  return all;
}

// The translators and codecs of a sample's body.
struct Route {
  // All members stay null or zero when the translation row or wire table entry is missing, which
  // EverySampleHasItsRow reports.
  reqrep_xlate_fn to_9 = nullptr;
  reqrep_xlate_fn from_9 = nullptr;
  xdrproc_t wire_codec = nullptr;
  xdrproc_t v9_codec = nullptr;
  int v9_message = 0;
};

Route route_of(const Sample& s) {
  Route r;
  const reqrep_xlate* row = ndmp_reqrep_by_vx(reqrep_xlate_lookup_version(s.version), s.message);
  const ndmp_xdr_message_table* wire = ndmp_xmt_lookup(s.version, s.message);
  // Without either lookup, the empty Route is returned as is.
  if (row == nullptr || wire == nullptr) return r;
  r.v9_message = row->v9_message;
  // The sample's reply flag picks the same side of the translation row and of both message tables.
  r.to_9 = s.reply ? row->reply_xto9 : row->request_xto9;
  r.from_9 = s.reply ? row->reply_9tox : row->request_9tox;
  r.wire_codec = s.reply ? wire->xdr_reply : wire->xdr_request;
  const ndmp_xdr_message_table* v9 = ndmp_xmt_lookup(9, row->v9_message);
  if (v9 != nullptr)
    r.v9_codec = s.reply ? v9->xdr_reply : v9->xdr_request;
  else if (row->v9_message == NDMP9_SCSI_SET_TARGET && !s.reply)
    // Version 9 codes this body but has no message-table row for it.
    r.v9_codec = test::proc(xdr_ndmp9_scsi_set_target_request);
  return r;
}

// Every configuration query but the authentication attributes has the one
// version 9 configuration reply.
bool is_config_info_reply(int v9_message, bool is_reply) {
  // Treats every version 9 message numbered from host info to server info, except auth attr, as
  // carried in ndmp9_config_get_info_reply, the body the allocation sweep checks for them.
  return is_reply && v9_message >= NDMP9_CONFIG_GET_HOST_INFO &&
         v9_message <= NDMP9_CONFIG_GET_SERVER_INFO && v9_message != NDMP9_CONFIG_GET_AUTH_ATTR;
}

TEST(TranslateBodies, EverySampleHasItsRow) {
  // Checks only that the lookups succeed, before the round trip relies on them.
  for (const Sample& s : samples()) {
    Route r = route_of(s);
    EXPECT_NE(r.to_9, nullptr) << s.name;
    EXPECT_NE(r.wire_codec, nullptr) << s.name;
    EXPECT_NE(r.v9_codec, nullptr) << s.name;
  }
}

// Wire to version 9 and back, then through the wire codec: the bytes are
// the original's but for the fields named. (Version 9 bodies are never
// sent; their codec only frees them.)
TEST(TranslateBodies, RoundTripsThroughVersion9) {
  for (const Sample& s : samples()) {
    // SCOPED_TRACE tags any failure with the sample's name; an ASSERT failure ends the whole test,
    // not just this sample.
    SCOPED_TRACE(s.name);
    Route r = route_of(s);
    ASSERT_NE(r.v9_codec, nullptr);
    // sent and want are filled alike; only want gets the as_returned changes, and its wire
    // encoding is the expected byte string.
    test::Zeroed_Body sent;
    s.fill(&sent.u);
    test::Zeroed_Body want;
    s.fill(&want.u);
    if (s.as_returned) s.as_returned(&want.u);
    auto want_bytes = test::encode_mem(r.wire_codec, &want.u);
    ASSERT_TRUE(want_bytes);

    Owned_Body v9(r.v9_codec);
    // A translation result below zero means failure; zero or more passes.
    ASSERT_GE(r.to_9(&sent.u, &v9.u), 0);
    Owned_Body back(r.wire_codec);
    ASSERT_GE(r.from_9(&v9.u, &back.u), 0);
    // The translated body must encode; a failure here means from_9 left something the wire codec
    // rejects.
    auto back_bytes = test::encode_mem(r.wire_codec, &back.u);
    ASSERT_TRUE(back_bytes) << "the translated body cannot be sent";
    Owned_Body received(r.wire_codec);
    // Decoding the bytes again checks that the wire codec accepts what it encoded; the hex
    // comparison shows where bytes differ.
    EXPECT_TRUE(test::decode_mem(r.wire_codec, &received.u, *back_bytes));
    EXPECT_EQ(test::hex(*back_bytes), test::hex(*want_bytes));
  }
}

// Every allocation of both translations fails in turn: the translator says
// so, leaves no count without its entries, and the free walk releases all
// it stored (the sanitizer build checks for leaks and bad frees).
TEST(TranslateBodies, EachAllocationFailsInTurn) {
  // Each sample gets two sweeps: one over the translation to version 9 and one over the
  // translation back.
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    Route r = route_of(s);
    ASSERT_NE(r.v9_codec, nullptr);
    test::Zeroed_Body sent;
    s.fill(&sent.u);
    // Each run builds its own version 9 destination; for configuration replies its lists are
    // checked inside the run, while the body still exists.
    test::sweep_allocations([&] {
      Owned_Body v9(r.v9_codec);
      int rc = r.to_9(&sent.u, &v9.u);
      if (is_config_info_reply(r.v9_message, s.reply))
        expect_lists(v9.u.ndmp9_config_get_info_reply_body);
      // Returning rc lets the sweep see whether the translator reported the failed allocation.
      return rc;
    });

    // One successful version 9 body, made outside the sweep, is the source of every from_9 run
    // below.
    Owned_Body v9(r.v9_codec);
    // ASSERT_GE stops the test if the body cannot reach version 9 at all.
    ASSERT_GE(r.to_9(&sent.u, &v9.u), 0);
    test::sweep_allocations([&] {
      Owned_Body back(r.wire_codec);
      int rc = r.from_9(&v9.u, &back.u);
      // The wire body's lists are checked whatever rc is, so a failed translation must also leave
      // counts matching their elements.
      s.expect_wire_lists(&back.u);
      return rc;
    });
  }
}

}  // namespace
