// Connection, configuration and SCSI bodies: the cases where versions
// differ, values are lost or cannot be expressed.
#include <gtest/gtest.h>

#include <vector>

#include "failing_allocation.h"
#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "support/xdr_streams.h"
#include "translated_body.h"

namespace {

using test::text;
using test::Translated;

// Widens a counted array of any enum type into ints, so lists of different versions compare
// against one vector literal and gtest prints both sides when they differ.
template <typename E>
std::vector<int> values(const E* val, u_int len) {
  return std::vector<int>(val, val + len);
}

// Authentication types become bits of version 9 and come back in order.
TEST(HostInformation, Version2AuthenticationTypes) {
  // In each case, a version 2 list is paired with the version 9 bits and the return code it must
  // give. The first case gives TEXT 0x2 | MD5 0x4 = 0x6, and the undefined 9 sets no bit but makes
  // the return 1. In the second, MD5 listed twice still sets 0x4 once, so NONE 0x1 | 0x4 = 0x5
  // with 0. An empty list gives 0 and 0.
  const struct {
    std::vector<ndmp2_auth_type> wire;
    u_long authtypes;
    int rc;
  } cases[] = {
      {{NDMP2_AUTH_TEXT, NDMP2_AUTH_MD5, static_cast<ndmp2_auth_type>(9)}, 0x6, 1},
      {{NDMP2_AUTH_MD5, NDMP2_AUTH_NONE, NDMP2_AUTH_MD5}, 0x5, 0},
      {{}, 0, 0},
  };
  for (const auto& c : cases) {
    // Zero-initialised, so every field not set here is null; the last check expects os_type to
    // stay null after translation.
    ndmp2_config_get_host_info_reply wire{};
    wire.error = NDMP2_NOT_AUTHORIZED_ERR;
    wire.hostname = text("filer");
    // The wire list points into the case's own vector, so no copy is made. The cast is needed only
    // because the wire struct holds a non-const pointer.
    wire.auth_type = {static_cast<u_int>(c.wire.size()),
                      const_cast<ndmp2_auth_type*>(c.wire.data())};
    Translated<ndmp9_config_get_host_info_reply> v9(xdr_ndmp9_config_get_host_info_reply);
    v9->config_info.authtypes = 0x80;  // cleared, not added to
    // The return code is checked before the bits, so a case that drops an unknown type shows its
    // count even when the bit set is also wrong.
    EXPECT_EQ(ndmp_2to9_config_get_host_info_reply(&wire, &v9.v), c.rc);
    EXPECT_EQ(v9->config_info.authtypes, c.authtypes);
    EXPECT_EQ(v9->error, NDMP9_NOT_AUTHORIZED_ERR);
    EXPECT_STREQ(v9->config_info.hostname, "filer");
    EXPECT_EQ(v9->config_info.os_type, nullptr);
  }
}

// Going down, each set bit becomes one list entry in bit order. So 0x7 gives NONE, TEXT and MD5,
// and 0x4 gives MD5 alone. 0x8 has no version 2 type, so it yields an empty list and still returns
// 0.
TEST(HostInformation, Version9AuthenticationBitsToVersion2) {
  const struct {
    u_long authtypes;
    std::vector<int> wire;
  } cases[] = {
      {0x7, {NDMP2_AUTH_NONE, NDMP2_AUTH_TEXT, NDMP2_AUTH_MD5}},
      {0x4, {NDMP2_AUTH_MD5}},
      {0x8, {}},
  };
  for (const auto& c : cases) {
    ndmp9_config_get_host_info_reply v9{};
    v9.config_info.authtypes = c.authtypes;
    Translated<ndmp2_config_get_host_info_reply> wire(xdr_ndmp2_config_get_host_info_reply);
    EXPECT_EQ(ndmp_9to2_config_get_host_info_reply(&v9, &wire.v), 0);
    // The hex manipulator makes a failing case print its bit set as written in the table.
    EXPECT_EQ(values(wire->auth_type.auth_type_val, wire->auth_type.auth_type_len), c.wire)
        << std::hex << c.authtypes;
  }
}

// Version 4 server information follows the same scheme. MD5 lands on 0x4, and the value 3 has no
// bit, so the return is 1.
TEST(ServerInformation, AuthenticationTypesAsForVersion2Hosts) {
  ndmp4_auth_type types[] = {NDMP4_AUTH_MD5, static_cast<ndmp4_auth_type>(3)};
  ndmp4_config_get_server_info_reply wire{};
  wire.vendor_name = text("Brenvik");
  wire.auth_type = {2, types};
  Translated<ndmp9_config_get_server_info_reply> v9(xdr_ndmp9_config_get_server_info_reply);
  EXPECT_EQ(ndmp_4to9_config_get_server_info_reply(&wire, &v9.v), 1);
  EXPECT_EQ(v9->config_info.authtypes, 0x4u);
  EXPECT_STREQ(v9->config_info.vendor_name, "Brenvik");

  // The bits are overwritten before the reverse translation, so the version 3 list comes only from
  // 0x3: NONE then TEXT. The vendor name must still come through.
  v9->config_info.authtypes = 0x3;
  Translated<ndmp3_config_get_server_info_reply> v3(xdr_ndmp3_config_get_server_info_reply);
  EXPECT_EQ(ndmp_9to3_config_get_server_info_reply(&v9.v, &v3.v), 0);
  EXPECT_EQ(values(v3->auth_type.auth_type_val, v3->auth_type.auth_type_len),
            (std::vector<int>{NDMP3_AUTH_NONE, NDMP3_AUTH_TEXT}));
  EXPECT_STREQ(v3->vendor_name, "Brenvik");
}

TEST(ConnectionTypes, ListsBecomeBitsAndComeBackInOrder) {
  ndmp3_addr_type types[] = {NDMP3_ADDR_TCP, NDMP3_ADDR_LOCAL, NDMP3_ADDR_FC};
  // The count is 2, so only TCP and LOCAL are read. FC lies past the count and must not add a bit,
  // which is why the result is 0x3 and not three bits.
  ndmp3_config_get_connection_type_reply v3{NDMP3_NO_ERR, {2, types}};
  Translated<ndmp9_config_get_connection_type_reply> v9(xdr_ndmp9_config_get_connection_type_reply);
  EXPECT_EQ(ndmp_3to9_config_get_connection_type_reply(&v3, &v9.v), 0);
  EXPECT_EQ(v9->config_info.conntypes, 0x3u);

  Translated<ndmp3_config_get_connection_type_reply> back(
      xdr_ndmp3_config_get_connection_type_reply);
  EXPECT_EQ(ndmp_9to3_config_get_connection_type_reply(&v9.v, &back.v), 0);
  // The list comes back in bit order, LOCAL before TCP, and not in the order the wire sent it.
  EXPECT_EQ(values(back->addr_types.addr_types_val, back->addr_types.addr_types_len),
            (std::vector<int>{NDMP3_ADDR_LOCAL, NDMP3_ADDR_TCP}));

  // A type version 9 has no bit for is counted; bits add to those held.
  ndmp2_mover_addr_type methods[] = {NDMP2_ADDR_TCP, static_cast<ndmp2_mover_addr_type>(5)};
  ndmp2_config_get_mover_type_reply v2{NDMP2_NO_ERR, {2, methods}};
  Translated<ndmp9_config_get_connection_type_reply> from2(
      xdr_ndmp9_config_get_connection_type_reply);
  // This bit is set before the call to show that translation adds to held bits. TCP adds 0x2 to
  // give 0x3, and the unknown 5 only raises the return to 1.
  from2->config_info.conntypes = 0x1;
  EXPECT_EQ(ndmp_2to9_config_get_mover_type_reply(&v2, &from2.v), 1);
  EXPECT_EQ(from2->config_info.conntypes, 0x3u);
}

// An unknown authentication type in a request is passed into version 9 as its plain number with
// return 1, not refused. A known type maps across with return 0.
TEST(AuthenticationAttributes, UnknownTypeIsPassedOn) {
  ndmp3_config_get_auth_attr_request v3{static_cast<ndmp3_auth_type>(7)};
  ndmp9_config_get_auth_attr_request v9{};
  EXPECT_EQ(ndmp_3to9_config_get_auth_attr_request(&v3, &v9), 1);
  EXPECT_EQ(static_cast<int>(v9.auth_type), 7);
  v9.auth_type = NDMP9_AUTH_MD5;
  EXPECT_EQ(ndmp_9to3_config_get_auth_attr_request(&v9, &v3), 0);
  EXPECT_EQ(v3.auth_type, NDMP3_AUTH_MD5);
}

// A version's attribute bits mean what they mean in that version: they go
// to that version's attribute only, and back from it whatever its validity.
TEST(BackupTypes, AttributesOfTheirVersion) {
  // One backup type with no environment and attribute word 0x1234. The test checks that this word
  // survives unchanged into the version 4 slot.
  ndmp4_butype_info types[] = {{text("dump"), {0, nullptr}, 0x1234}};
  ndmp4_config_get_butype_info_reply v4{NDMP4_NO_ERR, {1, types}};
  Translated<ndmp9_config_get_butype_info_reply> v9(xdr_ndmp9_config_get_butype_info_reply);
  EXPECT_EQ(ndmp_4to9_config_get_butype_info_reply(&v4, &v9.v), 0);
  ASSERT_EQ(v9->config_info.butype_info.butype_info_len, 1u);
  const ndmp9_butype_info& bt = v9->config_info.butype_info.butype_info_val[0];
  EXPECT_STREQ(bt.butype_name, "dump");
  EXPECT_EQ(bt.v4attr.valid, NDMP9_VALIDITY_VALID);
  EXPECT_EQ(bt.v4attr.value, 0x1234u);
  EXPECT_EQ(bt.v3attr.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(bt.v2attr.valid, NDMP9_VALIDITY_INVALID);

  Translated<ndmp3_config_get_butype_info_reply> v3(xdr_ndmp3_config_get_butype_info_reply);
  EXPECT_EQ(ndmp_9to3_config_get_butype_info_reply(&v9.v, &v3.v), 0);
  ASSERT_EQ(v3->butype_info.butype_info_len, 1u);
  // The version 3 slot was marked invalid when coming from version 4. So the version 3 reply gets
  // 0 and not the version 4 word.
  EXPECT_EQ(v3->butype_info.butype_info_val[0].attrs, 0u);
  EXPECT_STREQ(v3->butype_info.butype_info_val[0].butype_name, "dump");
}

// Sizes and inode counts are not carried. Version 9 gets them invalid; a wire
// gets them marked absent, not as zeros that would say the volume is empty.
template <typename Reply, typename Entry, typename To9, typename From9>
void file_systems_keep_all_but_sizes(bool_t (*codec)(XDR*, Reply*), u_long Entry::*absent, To9 to_9,
                                     From9 from_9) {
  // The environment element type is taken from the entry itself, so one template serves the
  // differing pval types of versions 3 and 4.
  typedef std::remove_pointer_t<decltype(Entry::fs_env.fs_env_val)> Pval;
  Pval env[] = {{text("SNAPSHOT"), text("y")}};
  Entry fs{};
  fs.fs_type = text("ext4");
  fs.fs_logical_device = text("/vol/a");
  fs.fs_physical_device = text("/dev/sda1");
  // Nonzero sizes are set so that an invalid or all-ones result can only come from the translator
  // dropping them, not from a zeroed input.
  fs.total_size = 1000;
  fs.used_size = 400;
  fs.avail_size = 600;
  fs.total_inodes = 50;
  fs.used_inodes = 20;
  fs.fs_env = {1, env};
  fs.fs_status = text("online");
  Reply wire{};
  wire.fs_info = {1, &fs};

  Translated<ndmp9_config_get_fs_info_reply> v9(xdr_ndmp9_config_get_fs_info_reply);
  // The wire reply points at stack data. Only the translator outputs are wrapped for freeing.
  EXPECT_EQ(to_9(&wire, &v9.v), 0);
  ASSERT_EQ(v9->config_info.fs_info.fs_info_len, 1u);
  const ndmp9_fs_info& f = v9->config_info.fs_info.fs_info_val[0];
  EXPECT_STREQ(f.fs_type, "ext4");
  EXPECT_STREQ(f.fs_logical_device, "/vol/a");
  EXPECT_STREQ(f.fs_physical_device, "/dev/sda1");
  EXPECT_STREQ(f.fs_status, "online");
  ASSERT_EQ(f.fs_env.fs_env_len, 1u);
  EXPECT_STREQ(f.fs_env.fs_env_val[0].value, "y");
  for (const ndmp9_valid_u_quad* size :
       {&f.total_size, &f.used_size, &f.avail_size, &f.total_inodes, &f.used_inodes})
    EXPECT_EQ(size->valid, NDMP9_VALIDITY_INVALID);

  Translated<Reply> back(codec);
  EXPECT_EQ(from_9(&v9.v, &back.v), 0);
  ASSERT_EQ(back->fs_info.fs_info_len, 1u);
  const Entry& b = back->fs_info.fs_info_val[0];
  // Five bits are set, one for each dropped value: three sizes and two inode counts. Each dropped
  // value is also written as all ones.
  EXPECT_EQ(b.*absent, 0x1fu);
  EXPECT_EQ(b.total_size, ~0ull);
  EXPECT_EQ(b.used_inodes, ~0ull);
  EXPECT_STREQ(b.fs_logical_device, "/vol/a");
  // Encoding the back-translated reply shows it is complete enough for the wire codec to write.
  EXPECT_TRUE(test::encode_mem(test::proc(codec), &back.v));
}

// Versions 3 and 4 name the absent mask differently, so each run passes its own member pointer.
TEST(FileSystems, KeepAllButSizes) {
  file_systems_keep_all_but_sizes(xdr_ndmp3_config_get_fs_info_reply, &ndmp3_fs_info::invalid,
                                  ndmp_3to9_config_get_fs_info_reply,
                                  ndmp_9to3_config_get_fs_info_reply);
  file_systems_keep_all_but_sizes(xdr_ndmp4_config_get_fs_info_reply, &ndmp4_fs_info::unsupported,
                                  ndmp_4to9_config_get_fs_info_reply,
                                  ndmp_9to4_config_get_fs_info_reply);
}

// With every allocation failing, empty lists still translate.
TEST(ConfigurationLists, EmptyListsAllocateNothing) {
  // The first allocation and all later ones fail.
  test::Failing_Allocation no_memory(1);
  // These are plain zeroed structs because empty lists must leave nothing that needs freeing.
  ndmp9_config_get_info_reply v9{};
  ndmp3_config_get_butype_info_reply v3_types{};
  ndmp4_config_get_fs_info_reply v4_fs{};
  // The same version 9 body is output and then input. Its empty butype and fs lists are taken back
  // down by the last two calls.
  EXPECT_EQ(ndmp_3to9_config_get_butype_info_reply(&v3_types, &v9), 0);
  EXPECT_EQ(ndmp_4to9_config_get_fs_info_reply(&v4_fs, &v9), 0);
  EXPECT_EQ(ndmp_9to3_config_get_butype_info_reply(&v9, &v3_types), 0);
  EXPECT_EQ(ndmp_9to4_config_get_fs_info_reply(&v9, &v4_fs), 0);
  EXPECT_EQ(v9.config_info.butype_info.butype_info_len, 0u);
  EXPECT_EQ(v9.config_info.butype_info.butype_info_val, nullptr);
  EXPECT_EQ(v9.config_info.fs_info.fs_info_val, nullptr);
  EXPECT_EQ(v3_types.butype_info.butype_info_val, nullptr);
  EXPECT_EQ(v4_fs.fs_info.fs_info_val, nullptr);
  // failed() being false shows that no allocation was even tried, not just that none succeeded.
  EXPECT_FALSE(no_memory.failed());
}

// A device list that cannot be built fails the reply instead of passing as
// done with devices missing.
TEST(DeviceLists, ANestedFailureFailsTheReply) {
  // One device with one capability gives a list nested inside a list. fail_at runs from 1 to 4,
  // failing a different allocation each time, and every run must return -1.
  ndmp4_device_capability caps[] = {{text("/dev/nst0"), 0, {0, nullptr}}};
  ndmp4_device_info devices[] = {{text("LTO"), {1, caps}}};
  ndmp4_config_get_scsi_info_reply v4{NDMP4_NO_ERR, {1, devices}};
  for (int fail_at = 1; fail_at <= 4; fail_at++) {
    test::Failing_Allocation failing(fail_at);
    Translated<ndmp9_config_get_scsi_info_reply> v9(xdr_ndmp9_config_get_scsi_info_reply);
    EXPECT_EQ(ndmp_4to9_config_get_scsi_info_reply(&v4, &v9.v), -1) << fail_at;
    const auto& list = v9->config_info.scsi_info;
    // Whatever failed, a nonzero length never comes with a null array, so the partial reply can
    // still be freed.
    EXPECT_TRUE(list.scsi_info_len == 0 || list.scsi_info_val != nullptr);
  }
}

TEST(ExecuteCdb, DirectionsBothWays) {
  // From the table, version 3 flags 0, 1 and 2 become none, in and out. Flags 3 and all ones have
  // no direction.
  const struct {
    u_long flags;
    int data_dir;  // -1: cannot be translated
  } to_9[] = {{0, NDMP9_SCSI_DATA_DIR_NONE},
              {1, NDMP9_SCSI_DATA_DIR_IN},
              {2, NDMP9_SCSI_DATA_DIR_OUT},
              {3, -1},
              {0xFFFFFFFF, -1}};
  // Byte 4 is checked after the copy to show the command bytes were copied, not only their count.
  char cdb[] = {0x12, 0, 0, 0, 0x60, 0};
  for (const auto& c : to_9) {
    // The out block is empty here and must stay null in version 9, with no zero-length allocation.
    ndmp3_execute_cdb_request v3{c.flags, 1000, 96, {6, cdb}, {0, nullptr}};
    Translated<ndmp9_execute_cdb_request> v9(xdr_ndmp9_execute_cdb_request);
    int rc = ndmp_3to9_execute_cdb_request(&v3, &v9.v);
    if (c.data_dir < 0) {
      EXPECT_EQ(rc, -1) << c.flags;
      EXPECT_EQ(v9->cdb.cdb_val, nullptr) << "copied before failing";
      continue;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(v9->data_dir, c.data_dir);
    EXPECT_EQ(v9->timeout, 1000u);
    EXPECT_EQ(v9->datain_len, 96u);
    ASSERT_EQ(v9->cdb.cdb_len, 6u);
    EXPECT_EQ(v9->cdb.cdb_val[4], 0x60);
    EXPECT_EQ(v9->dataout.dataout_len, 0u);
    EXPECT_EQ(v9->dataout.dataout_val, nullptr);
  }

  // Version 9 directions 0 to 2 become flags of the same number. 3 and -1 lie outside the enum's
  // range and are refused.
  for (int dir : {0, 1, 2, 3, -1}) {
    ndmp9_execute_cdb_request v9{};
    v9.data_dir = static_cast<ndmp9_scsi_data_dir>(dir);
    Translated<ndmp4_execute_cdb_request> v4(xdr_ndmp4_execute_cdb_request);
    int rc = ndmp_9to4_execute_cdb_request(&v9, &v4.v);
    if (dir < NDMP9_SCSI_DATA_DIR_NONE || dir > NDMP9_SCSI_DATA_DIR_OUT) {
      EXPECT_EQ(rc, -1) << dir;
    } else {
      EXPECT_EQ(rc, 0) << dir;
      EXPECT_EQ(v4->flags, static_cast<u_long>(dir));
      // The source body was zeroed, so its command is empty and the version 4 copy must stay null.
      EXPECT_EQ(v4->cdb.cdb_val, nullptr);
    }
  }
}

// The second block failing takes the first with it.
TEST(ExecuteCdb, NoHalfCommandAfterAFailure) {
  char data[] = {1, 2, 3};
  // The same bytes serve as datain (3 bytes) and ext_sense (2), so two separate copies are needed.
  ndmp2_execute_cdb_reply v2{NDMP2_NO_ERR, 0, 0, {3, data}, {2, data}};
  test::Failing_Allocation second(2);
  Translated<ndmp9_execute_cdb_reply> v9(xdr_ndmp9_execute_cdb_reply);
  EXPECT_EQ(ndmp_2to9_execute_cdb_reply(&v2, &v9.v), -1);
  // After the second copy fails, the first block is released and its pointer and length reset, so
  // the reply reads as empty.
  EXPECT_EQ(v9->datain.datain_val, nullptr);
  EXPECT_EQ(v9->datain.datain_len, 0u);
  EXPECT_EQ(v9->ext_sense.ext_sense_len, 0u);
}

TEST(Scsi, DevicesAndTargets) {
  ndmp2_scsi_set_target_request v2{{text("/dev/sg3")}, 1, 2, 3};
  Translated<ndmp9_scsi_set_target_request> v9(xdr_ndmp9_scsi_set_target_request);
  EXPECT_EQ(ndmp_2to9_scsi_set_target_request(&v2, &v9.v), 0);
  EXPECT_STREQ(v9->device, "/dev/sg3");
  // The pointers must differ, so the device name is copied and not shared with the wire request.
  EXPECT_NE(v9->device, v2.device.name);
  EXPECT_EQ(v9->target_controller, 1);
  EXPECT_EQ(v9->target_lun, 3);

  Translated<ndmp3_scsi_open_request> v3(xdr_ndmp3_scsi_open_request);
  ndmp9_scsi_open_request open{text("/dev/sg4")};
  EXPECT_EQ(ndmp_9to3_scsi_open_request(&open, &v3.v), 0);
  EXPECT_STREQ(v3->device, "/dev/sg4");

  // This comes after the version 3 open succeeded, so only the version 2 translation runs with
  // every allocation failing. Copying its device name cannot succeed, so it returns -1.
  test::Failing_Allocation no_memory(1);
  Translated<ndmp2_scsi_open_request> v2_open(xdr_ndmp2_scsi_open_request);
  EXPECT_EQ(ndmp_9to2_scsi_open_request(&open, &v2_open.v), -1);
}

}  // namespace
