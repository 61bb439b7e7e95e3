// Addresses, authentication, environment lists, file statistics and device
// information between the wire versions and version 9.
#include <gtest/gtest.h>

#include <cstring>

#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "ndmp/core/ndmp_translate_convert.h"
#include "translated_body.h"

namespace {

using test::text;
using test::Translated;

// The all-ones 32-bit value marks an absent u_long statistic on the wire.
const u_long absent_long = 0xFFFFFFFFul;

ndmp9_addr v9_tcp(u_long ip, u_short port) {
  ndmp9_addr a{};
  a.addr_type = NDMP9_ADDR_TCP;
  a.ndmp9_addr_u.tcp_addr = {ip, port};
  return a;
}

TEST(Addresses, LocalAndTcpInVersions2And3) {
  ndmp9_addr tcp = v9_tcp(0x7f000001, 10001);
  ndmp2_mover_addr v2{};
  EXPECT_EQ(ndmp_9to2_mover_addr(&tcp, &v2), 0);
  EXPECT_EQ(v2.addr_type, NDMP2_ADDR_TCP);
  EXPECT_EQ(v2.ndmp2_mover_addr_u.addr.ip_addr, 0x7f000001u);
  EXPECT_EQ(v2.ndmp2_mover_addr_u.addr.port, 10001);

  // back starts as TCP 1:1, so the LOCAL result shows that the TCP part is zeroed, not left
  // behind.
  ndmp9_addr back = v9_tcp(1, 1);
  v2.addr_type = NDMP2_ADDR_LOCAL;
  EXPECT_EQ(ndmp_2to9_mover_addr(&v2, &back), 0);
  EXPECT_EQ(back.addr_type, NDMP9_ADDR_LOCAL);
  EXPECT_EQ(back.ndmp9_addr_u.tcp_addr.ip_addr, 0u);

  // Version 3 TCP round-trips both the IP and the port.
  ndmp3_addr v3{};
  EXPECT_EQ(ndmp_9to3_addr(&tcp, &v3), 0);
  EXPECT_EQ(v3.ndmp3_addr_u.tcp_addr.port, 10001);
  EXPECT_EQ(ndmp_3to9_addr(&v3, &back), 0);
  EXPECT_EQ(back.addr_type, NDMP9_ADDR_TCP);
  EXPECT_EQ(back.ndmp9_addr_u.tcp_addr.ip_addr, 0x7f000001u);
}

// The data connection made beforehand, or a wire type version 9 does not
// know, cannot be expressed: the address is zeroed and typed all ones.
TEST(Addresses, TypesThatCannotBeExpressed) {
  ndmp9_addr as_connected{};
  as_connected.addr_type = NDMP9_ADDR_AS_CONNECTED;
  ndmp2_mover_addr v2{};
  // The port is preset to 9 so that the failure's zeroing can be seen.
  v2.ndmp2_mover_addr_u.addr.port = 9;
  EXPECT_EQ(ndmp_9to2_mover_addr(&as_connected, &v2), -1);
  // A failed translation returns -1 and types the address all ones.
  EXPECT_EQ(static_cast<int>(v2.addr_type), -1);
  EXPECT_EQ(v2.ndmp2_mover_addr_u.addr.port, 0);

  ndmp3_addr v3{};
  EXPECT_EQ(ndmp_9to3_addr(&as_connected, &v3), -1);
  EXPECT_EQ(static_cast<int>(v3.addr_type), -1);

  // Version 4 is held in Translated because its TCP address is an allocated list.
  Translated<ndmp4_addr> v4(xdr_ndmp4_addr);
  EXPECT_EQ(ndmp_9to4_addr(&as_connected, &v4.v), -1);
  EXPECT_EQ(static_cast<int>(v4->addr_type), -1);

  // A Fibre Channel address has no version 9 type. out is preset to TCP 1:1 to show that it is
  // cleared.
  ndmp3_addr fc{};
  fc.addr_type = NDMP3_ADDR_FC;
  ndmp9_addr out = v9_tcp(1, 1);
  EXPECT_EQ(ndmp_3to9_addr(&fc, &out), -1);
  EXPECT_EQ(static_cast<int>(out.addr_type), -1);
  EXPECT_EQ(out.ndmp9_addr_u.tcp_addr.ip_addr, 0u);
}

// Version 4 TCP addresses are lists, and only the first entry reaches version 9.
TEST(Addresses, Version4AddressLists) {
  ndmp4_tcp_addr list[] = {{0x0a000001, 100, {0, nullptr}}, {0x0a000002, 200, {0, nullptr}}};
  ndmp4_addr wire{};
  wire.addr_type = NDMP4_ADDR_TCP;
  wire.ndmp4_addr_u.tcp_addr = {2, list};
  ndmp9_addr v9{};
  EXPECT_EQ(ndmp_4to9_addr(&wire, &v9), 0);
  EXPECT_EQ(v9.addr_type, NDMP9_ADDR_TCP);
  EXPECT_EQ(v9.ndmp9_addr_u.tcp_addr.ip_addr, 0x0a000001u);
  EXPECT_EQ(v9.ndmp9_addr_u.tcp_addr.port, 100);

  // An empty list fails with -1, yet leaves the type TCP with a zeroed IP.
  wire.ndmp4_addr_u.tcp_addr = {0, nullptr};
  EXPECT_EQ(ndmp_4to9_addr(&wire, &v9), -1);
  EXPECT_EQ(v9.addr_type, NDMP9_ADDR_TCP);
  EXPECT_EQ(v9.ndmp9_addr_u.tcp_addr.ip_addr, 0u);

  // Going out, version 4 gets a list of one address with an empty environment.
  ndmp9_addr tcp = v9_tcp(0x0a000003, 300);
  Translated<ndmp4_addr> out(xdr_ndmp4_addr);
  EXPECT_EQ(ndmp_9to4_addr(&tcp, &out.v), 0);
  EXPECT_EQ(out->addr_type, NDMP4_ADDR_TCP);
  ASSERT_EQ(out->ndmp4_addr_u.tcp_addr.tcp_addr_len, 1u);
  const ndmp4_tcp_addr& first = out->ndmp4_addr_u.tcp_addr.tcp_addr_val[0];
  EXPECT_EQ(first.ip_addr, 0x0a000003u);
  EXPECT_EQ(first.port, 300);
  EXPECT_EQ(first.addr_env.addr_env_len, 0u);
}

// Text credentials copy their strings and MD5 copies its 16-byte digest. An unknown type returns
// 1, keeps the raw type and leaves the strings null.
TEST(Authentication, DataOfEachType) {
  ndmp3_auth_data text_auth{};
  text_auth.auth_type = NDMP3_AUTH_TEXT;
  text_auth.ndmp3_auth_data_u.auth_text = {text("user"), text("secret")};
  Translated<ndmp9_auth_data> v9(xdr_ndmp9_auth_data);
  EXPECT_EQ(ndmp_3to9_auth_data(&text_auth, &v9.v), 0);
  EXPECT_EQ(v9->auth_type, NDMP9_AUTH_TEXT);
  EXPECT_STREQ(v9->ndmp9_auth_data_u.auth_text.auth_id, "user");
  EXPECT_STREQ(v9->ndmp9_auth_data_u.auth_text.auth_password, "secret");

  ndmp9_auth_data md5{};
  md5.auth_type = NDMP9_AUTH_MD5;
  md5.ndmp9_auth_data_u.auth_md5.auth_id = text("user");
  // Distinct bytes make any shifted or short copy fail the memcmp.
  for (int i = 0; i < 16; i++) md5.ndmp9_auth_data_u.auth_md5.auth_digest[i] = char(0xf0 + i);
  Translated<ndmp2_auth_data> v2(xdr_ndmp2_auth_data);
  EXPECT_EQ(ndmp_9to2_auth_data(&md5, &v2.v), 0);
  EXPECT_EQ(v2->auth_type, NDMP2_AUTH_MD5);
  EXPECT_STREQ(v2->ndmp2_auth_data_u.auth_md5.auth_id, "user");
  EXPECT_EQ(std::memcmp(v2->ndmp2_auth_data_u.auth_md5.auth_digest,
                        md5.ndmp9_auth_data_u.auth_md5.auth_digest, 16),
            0);

  ndmp4_auth_data unknown{};
  unknown.auth_type = static_cast<ndmp4_auth_type>(7);
  unknown.ndmp4_auth_data_u.auth_text = {text("user"), text("secret")};
  Translated<ndmp9_auth_data> passed(xdr_ndmp9_auth_data);
  EXPECT_EQ(ndmp_4to9_auth_data(&unknown, &passed.v), 1);
  EXPECT_EQ(static_cast<int>(passed->auth_type), 7);
  EXPECT_EQ(passed->ndmp9_auth_data_u.auth_text.auth_id, nullptr);
  EXPECT_EQ(passed->ndmp9_auth_data_u.auth_text.auth_password, nullptr);
  passed->auth_type = NDMP9_AUTH_NONE;  // nothing for the free walk
}

// The 64-byte MD5 challenge is copied to version 4. An unknown type returns 1, keeps its number
// and zeroes the challenge.
TEST(Authentication, Attributes) {
  ndmp9_auth_attr md5{};
  md5.auth_type = NDMP9_AUTH_MD5;
  for (int i = 0; i < 64; i++) md5.ndmp9_auth_attr_u.challenge[i] = char(i);
  ndmp4_auth_attr v4{};
  EXPECT_EQ(ndmp_9to4_auth_attr(&md5, &v4), 0);
  EXPECT_EQ(std::memcmp(v4.ndmp4_auth_attr_u.challenge, md5.ndmp9_auth_attr_u.challenge, 64), 0);

  v4.auth_type = static_cast<ndmp4_auth_type>(3);
  // back starts with the MD5 challenge, so the zero check proves it was cleared.
  ndmp9_auth_attr back = md5;
  EXPECT_EQ(ndmp_4to9_auth_attr(&v4, &back), 1);
  EXPECT_EQ(static_cast<int>(back.auth_type), 3);
  const char zero[64] = {};
  EXPECT_EQ(std::memcmp(back.ndmp9_auth_attr_u.challenge, zero, 64), 0);

  ndmp2_auth_attr none{};
  none.auth_type = NDMP2_AUTH_TEXT;
  EXPECT_EQ(ndmp_2to9_auth_attr(&none, &back), 0);
  EXPECT_EQ(back.auth_type, NDMP9_AUTH_TEXT);
}

// Entries are duplicated: the differing pointer shows the version 9 value is a new string, not the
// wire's.
TEST(EnvironmentLists, CopiedEntryByEntry) {
  ndmp2_pval env[] = {{text("TYPE"), text("dump")}, {text("LEVEL"), text("0")}};
  Translated<ndmp9_data_get_env_reply> v9(xdr_ndmp9_data_get_env_reply);
  EXPECT_EQ(ndmp_2to9_pval_vec_dup(env, 2, &v9->env.env_val, &v9->env.env_len), 0);
  ASSERT_EQ(v9->env.env_len, 2u);
  EXPECT_STREQ(v9->env.env_val[1].name, "LEVEL");
  EXPECT_STREQ(v9->env.env_val[1].value, "0");
  EXPECT_NE(v9->env.env_val[1].value, env[1].value);

  Translated<ndmp4_data_get_env_reply> v4(xdr_ndmp4_data_get_env_reply);
  EXPECT_EQ(ndmp_9to4_pval_vec_dup(v9->env.env_val, 2, &v4->env.env_val, &v4->env.env_len), 0);
  ASSERT_EQ(v4->env.env_len, 2u);
  EXPECT_STREQ(v4->env.env_val[0].value, "dump");
}

// Takes the invalid bit mask as its only argument. A size of 2^40 checks that the 64-bit size
// survives.
ndmp3_file_stat v3_stat(u_long invalid) {
  ndmp3_file_stat s{};
  s.invalid = invalid;
  s.fs_type = NDMP3_FS_UNIX;
  s.ftype = NDMP3_FILE_REG;
  s.mtime = 100;
  s.atime = 101;
  s.ctime = 102;
  s.owner = 1000;
  s.group = 100;
  s.fattr = 0644;
  s.size = 1ull << 40;
  s.links = 2;
  return s;
}

TEST(FileStatistics, Version3BitsMarkAbsentValues) {
  // Mask 0x5 makes atime and gid invalid, with value all ones, and leaves the other fields valid.
  ndmp3_file_stat wire = v3_stat(0x5);
  ndmp9_file_stat v9{};
  // The node 55 passed separately arrives valid, while the all-ones position arrives invalid.
  EXPECT_EQ(ndmp_3to9_file_stat(&wire, &v9, 55, ~ndmp3_u_quad(0)), 0);
  EXPECT_EQ(v9.ftype, NDMP9_FILE_REG);
  EXPECT_EQ(v9.atime.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(v9.atime.value, absent_long);
  EXPECT_EQ(v9.gid.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(v9.ctime.valid, NDMP9_VALIDITY_VALID);
  EXPECT_EQ(v9.ctime.value, 102u);
  EXPECT_EQ(v9.uid.value, 1000u);
  EXPECT_EQ(v9.mode.value, 0644u);
  EXPECT_EQ(v9.size.value, 1ull << 40);
  EXPECT_EQ(v9.links.value, 2u);
  EXPECT_EQ(v9.node.valid, NDMP9_VALIDITY_VALID);
  EXPECT_EQ(v9.node.value, 55u);
  EXPECT_EQ(v9.fh_info.valid, NDMP9_VALIDITY_INVALID);

  // An unknown type passes unchanged and says so.
  wire.ftype = static_cast<ndmp3_file_type>(42);
  // An unknown type is kept as its number, and the return of 1 reports it.
  EXPECT_EQ(ndmp_3to9_file_stat(&wire, &v9, 0, 0), 1);
  EXPECT_EQ(static_cast<int>(v9.ftype), 42);
}

// Only ctime is invalidated, and the result mask is exactly 0x2. The unknown type 42 becomes OTHER
// with a return of 0. fs_type is set to UNIX over the preset OTHER.
TEST(FileStatistics, Version9ToVersion4BuildsTheBits) {
  ndmp3_file_stat wire = v3_stat(0);
  ndmp9_file_stat v9{};
  ndmp_3to9_file_stat(&wire, &v9, 1, 2);
  convert_invalid_u_long_9(&v9.ctime);
  v9.ftype = static_cast<ndmp9_file_type>(42);
  ndmp4_file_stat v4{};
  v4.fs_type = NDMP4_FS_OTHER;
  EXPECT_EQ(ndmp_9to4_file_stat(&v9, &v4), 0);
  EXPECT_EQ(v4.unsupported, 0x2u);
  EXPECT_EQ(v4.fs_type, NDMP4_FS_UNIX);
  EXPECT_EQ(v4.ftype, NDMP4_FILE_OTHER);
  EXPECT_EQ(v4.ctime, absent_long);
  EXPECT_EQ(v4.group, 100u);
  EXPECT_EQ(v4.links, 2u);
}

TEST(FileStatistics, Version2HasNoLinksOrNode) {
  // mtime carries the absent marker and the last field is fh_info 9, as the checks read back.
  ndmp2_unix_file_stat wire{NDMP2_FILE_DIR, absent_long, 1, 2, 3, 4, 0755, 4096, 9};
  ndmp9_file_stat v9{};
  EXPECT_EQ(ndmp_2to9_unix_file_stat(&wire, &v9), 0);
  EXPECT_EQ(v9.mtime.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(v9.atime.valid, NDMP9_VALIDITY_VALID);
  EXPECT_EQ(v9.fh_info.value, 9u);
  EXPECT_EQ(v9.links.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(v9.node.valid, NDMP9_VALIDITY_INVALID);

  ndmp2_unix_file_stat back{};
  // The invalid mtime goes back as the all-ones marker.
  EXPECT_EQ(ndmp_9to2_unix_file_stat(&v9, &back), 0);
  EXPECT_EQ(back.mtime, absent_long);
  EXPECT_EQ(back.mode, 0755u);
  EXPECT_EQ(back.size, 4096u);
  // A registry type has no version 2 value: the return is 1 and the raw number is kept.
  v9.ftype = NDMP9_FILE_REGISTRY;
  EXPECT_EQ(ndmp_9to2_unix_file_stat(&v9, &back), 1);
  EXPECT_EQ(static_cast<int>(back.ftype), NDMP9_FILE_REGISTRY);
}

// A version 3 capability's attribute becomes a valid v3attr, while v4attr stays invalid. Its
// environment list is copied alongside.
TEST(DeviceInformation, AttributeOfTheWireVersion) {
  ndmp3_pval caps_env[] = {{text("EXECUTE_CDB"), text("t")}};
  ndmp3_device_capability caps[] = {
      {text("/dev/nst0"), 0x4, {1, caps_env}},
      {text("/dev/nst1"), 0x8, {0, nullptr}},
  };
  ndmp3_device_info devices[] = {{text("LTO"), {2, caps}}};
  Translated<ndmp9_config_get_tape_info_reply> v9(xdr_ndmp9_config_get_tape_info_reply);
  auto& list = v9->config_info.tape_info;
  EXPECT_EQ(ndmp_3to9_device_info_vec_dup(devices, 1, &list.tape_info_val, &list.tape_info_len), 0);
  ASSERT_EQ(list.tape_info_len, 1u);
  const ndmp9_device_info& dev = list.tape_info_val[0];
  EXPECT_STREQ(dev.model, "LTO");
  ASSERT_EQ(dev.caplist.caplist_len, 2u);
  const ndmp9_device_capability& cap = dev.caplist.caplist_val[0];
  EXPECT_STREQ(cap.device, "/dev/nst0");
  EXPECT_EQ(cap.v3attr.valid, NDMP9_VALIDITY_VALID);
  EXPECT_EQ(cap.v3attr.value, 0x4u);
  EXPECT_EQ(cap.v4attr.valid, NDMP9_VALIDITY_INVALID);
  ASSERT_EQ(cap.capability.capability_len, 1u);
  EXPECT_STREQ(cap.capability.capability_val[0].name, "EXECUTE_CDB");

  // Version 4 gets the attribute only when version 9 holds one for it.
  Translated<ndmp4_config_get_tape_info_reply> v4(xdr_ndmp4_config_get_tape_info_reply);
  // Only the second capability gets a version 4 attribute. The first has none valid and is sent as
  // 0.
  list.tape_info_val[0].caplist.caplist_val[1].v4attr = {NDMP9_VALIDITY_VALID, 0x10};
  EXPECT_EQ(ndmp_9to4_device_info_vec_dup(list.tape_info_val, 1, &v4->tape_info.tape_info_val,
                                          &v4->tape_info.tape_info_len),
            0);
  ASSERT_EQ(v4->tape_info.tape_info_len, 1u);
  const ndmp4_device_info& out = v4->tape_info.tape_info_val[0];
  ASSERT_EQ(out.caplist.caplist_len, 2u);
  EXPECT_EQ(out.caplist.caplist_val[0].attr, 0u);
  EXPECT_EQ(out.caplist.caplist_val[1].attr, 0x10u);
  EXPECT_STREQ(out.caplist.caplist_val[1].device, "/dev/nst1");
  EXPECT_EQ(out.caplist.caplist_val[0].capability.capability_len, 1u);
}

}  // namespace
