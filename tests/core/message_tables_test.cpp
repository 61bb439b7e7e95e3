// Every row of every message table against the message catalogue: number,
// order, and the codec on each side, found by the name that the message's
// body must carry. A row wired to another message's codec, a missing row or
// a row that should not exist fails here.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ndmp/core/ndmp_xmt.h"

namespace {

const int versions[] = {0, 2, 3, 4, 9};

// Cells for versions 0, 2, 3, 4 and 9: R request and reply bodies, E no
// request body but a reply body, N no body either way, P never answered,
// - no row.
struct Catalogue_Row {
  int msg;
  const char* name;
  const char* cells;
  const char* v2_name = nullptr;  // where version 2 names the message otherwise
  const char* v4_name = nullptr;  // where version 4 does
};

const Catalogue_Row catalogue[] = {
    {0x900, "CONNECT_OPEN", "RRRRR"},
    {0x901, "CONNECT_CLIENT_AUTH", "-RRRR"},
    {0x902, "CONNECT_CLOSE", "NNNNN"},
    {0x903, "CONNECT_SERVER_AUTH", "-RRRR"},
    {0x100, "CONFIG_GET_HOST_INFO", "-EEEE"},
    {0x101, "CONFIG_GET_BUTYPE_ATTR", "-R---"},
    {0x102, "CONFIG_GET_CONNECTION_TYPE", "-EEEE", "CONFIG_GET_MOVER_TYPE"},
    {0x103, "CONFIG_GET_AUTH_ATTR", "-RRRR"},
    {0x104, "CONFIG_GET_BUTYPE_INFO", "--EEE"},
    {0x105, "CONFIG_GET_FS_INFO", "--EEE"},
    {0x106, "CONFIG_GET_TAPE_INFO", "--EEE"},
    {0x107, "CONFIG_GET_SCSI_INFO", "--EEE"},
    {0x108, "CONFIG_GET_SERVER_INFO", "--EEE"},
    {0x200, "SCSI_OPEN", "-RRRR"},
    {0x201, "SCSI_CLOSE", "-EEEE"},
    {0x202, "SCSI_GET_STATE", "-EEEE"},
    {0x203, "SCSI_SET_TARGET", "-RR--"},
    {0x204, "SCSI_RESET_DEVICE", "-EEEE"},
    {0x205, "SCSI_RESET_BUS", "-EE--"},
    {0x206, "SCSI_EXECUTE_CDB", "-RRRR"},
    {0x300, "TAPE_OPEN", "-RRRR"},
    {0x301, "TAPE_CLOSE", "-EEEE"},
    {0x302, "TAPE_GET_STATE", "-EEEE"},
    {0x303, "TAPE_MTIO", "-RRRR"},
    {0x304, "TAPE_WRITE", "-RRRR"},
    {0x305, "TAPE_READ", "-RRRR"},
    {0x307, "TAPE_EXECUTE_CDB", "-RRRR"},
    {0x400, "DATA_GET_STATE", "-EEEE"},
    {0x401, "DATA_START_BACKUP", "-RRRR"},
    {0x402, "DATA_START_RECOVER", "-RRRR"},
    {0x403, "DATA_ABORT", "-EEEE"},
    {0x404, "DATA_GET_ENV", "-EEEE"},
    {0x407, "DATA_STOP", "-EEEE"},
    {0x409, "DATA_LISTEN", "--RRR"},
    {0x40a, "DATA_CONNECT", "--RRR"},
    {0x40b, "DATA_START_RECOVER_FILEHIST", "-RRRR"},
    {0x501, "NOTIFY_DATA_HALTED", "-PPPP"},
    {0x502, "NOTIFY_CONNECTED", "PPPPP", nullptr, "NOTIFY_CONNECTION_STATUS"},
    {0x503, "NOTIFY_MOVER_HALTED", "-PPPP"},
    {0x504, "NOTIFY_MOVER_PAUSED", "-PPPP"},
    {0x505, "NOTIFY_DATA_READ", "-PPPP"},
    {0x600, "LOG_LOG", "-P---"},
    {0x601, "LOG_DEBUG", "-P---"},
    {0x602, "LOG_FILE", "-PPPP"},
    {0x603, "LOG_MESSAGE", "--PPP"},
    {0x700, "FH_ADD_UNIX_PATH", "-P---"},
    {0x701, "FH_ADD_UNIX_DIR", "-P---"},
    {0x702, "FH_ADD_UNIX_NODE", "-P---"},
    {0x703, "FH_ADD_FILE", "--PPP"},
    {0x704, "FH_ADD_DIR", "--PPP"},
    {0x705, "FH_ADD_NODE", "--PPP"},
    {0xa00, "MOVER_GET_STATE", "-EEEE"},
    {0xa01, "MOVER_LISTEN", "-RRRR"},
    {0xa02, "MOVER_CONTINUE", "-EEEE"},
    {0xa03, "MOVER_ABORT", "-EEEE"},
    {0xa04, "MOVER_STOP", "-EEEE"},
    {0xa05, "MOVER_SET_WINDOW", "-RRRR"},
    {0xa06, "MOVER_READ", "-RRRR"},
    {0xa07, "MOVER_CLOSE", "-EEEE"},
    {0xa08, "MOVER_SET_RECORD_SIZE", "-RRRR"},
    {0xa09, "MOVER_CONNECT", "--RRR"},
};

int column(int version) { return version == 0 ? 0 : version == 9 ? 4 : version - 1; }

// The body name a message's codecs carry: two messages share the
// execute-CDB bodies, and the file-history recover shares the recover bodies.
std::string body_base(const Catalogue_Row& row, int version) {
  std::string name = row.name;
  if (version == 2 && row.v2_name) name = row.v2_name;
  if (version == 4 && row.v4_name) name = row.v4_name;
  if (name == "SCSI_EXECUTE_CDB" || name == "TAPE_EXECUTE_CDB") name = "EXECUTE_CDB";
  if (name == "DATA_START_RECOVER_FILEHIST") name = "DATA_START_RECOVER";
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(c)));
  return "ndmp" + std::to_string(version) + "_" + lower;
}

xdrproc_t codec_named(const std::string& name) {
  void* sym = dlsym(RTLD_DEFAULT, ("xdr_" + name).c_str());
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(sym));
}

struct Expected_Row {
  int msg;
  std::string request;  // codec name, "void" or "null"
  std::string reply;
};

std::vector<Expected_Row> expected_rows(int version) {
  std::vector<Expected_Row> rows;
  for (const Catalogue_Row& row : catalogue) {
    char cell = row.cells[column(version)];
    if (cell == '-') continue;
    std::string base = body_base(row, version);
    // Version 9 has a codec of its own even for the bodies that do not exist.
    std::string none = version == 9 ? "" : "void";
    Expected_Row e{row.msg, "", ""};
    switch (cell) {
      case 'R': e = {row.msg, base + "_request", base + "_reply"}; break;
      case 'E': e = {row.msg, none.empty() ? base + "_request" : none, base + "_reply"}; break;
      case 'N':
        e = {row.msg, none.empty() ? base + "_request" : none, none.empty() ? base + "_reply" : none};
        break;
      case 'P': e = {row.msg, base + (version == 4 ? "_post" : "_request"), "null"}; break;
    }
    rows.push_back(e);
  }
  // In versions 3, 4 and 9 the file-history recover follows the recover.
  if (version >= 3) {
    auto at = [&](int msg) {
      for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].msg == msg) return i;
      return rows.size();
    };
    Expected_Row filehist = rows[at(0x40b)];
    rows.erase(rows.begin() + at(0x40b));
    rows.insert(rows.begin() + at(0x402) + 1, filehist);
  }
  return rows;
}

void expect_codec(int version, int msg, const char* side, xdrproc_t actual, const std::string& name) {
  SCOPED_TRACE(testing::Message() << "version " << version << " message 0x" << std::hex << msg
                                  << " " << side << " expects " << name);
  if (name == "null") {
    EXPECT_EQ(actual, nullptr);
  } else if (name == "void") {
    EXPECT_EQ(actual, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)));
  } else {
    xdrproc_t wanted = codec_named(name);
    ASSERT_NE(wanted, nullptr) << "no codec xdr_" << name;
    EXPECT_EQ(actual, wanted);
  }
}

const ndmp_xdr_message_table* table_of(int version) {
  switch (version) {
    case 0: return ndmp0_xdr_message_table;
    case 2: return ndmp2_xdr_message_table;
    case 3: return ndmp3_xdr_message_table;
    case 4: return ndmp4_xdr_message_table;
    case 9: return ndmp9_xdr_message_table;
  }
  return nullptr;
}

TEST(MessageTables, RowsMatchTheCatalogue) {
  for (int version : versions) {
    std::vector<Expected_Row> want = expected_rows(version);
    const ndmp_xdr_message_table* table = table_of(version);
    size_t n = 0;
    for (; table[n].msg != 0; n++) {
      ASSERT_LT(n, want.size()) << "version " << version << " has an extra row 0x" << std::hex
                                << table[n].msg;
      EXPECT_EQ(table[n].msg, want[n].msg) << "version " << version << " row " << n;
      expect_codec(version, table[n].msg, "request", table[n].xdr_request, want[n].request);
      expect_codec(version, table[n].msg, "reply", table[n].xdr_reply, want[n].reply);
    }
    EXPECT_EQ(n, want.size()) << "version " << version << " rows";
    EXPECT_EQ(table[n].xdr_request, nullptr);
    EXPECT_EQ(table[n].xdr_reply, nullptr);
  }
}

TEST(MessageTables, LookupFindsEveryRowByVersion) {
  for (int version : versions)
    for (const Expected_Row& row : expected_rows(version)) {
      const ndmp_xdr_message_table* found = ndmp_xmt_lookup(version, row.msg);
      ASSERT_NE(found, nullptr) << "version " << version << " message 0x" << std::hex << row.msg;
      EXPECT_EQ(found->msg, row.msg);
    }
}

TEST(MessageTables, LookupRefusesUnknownVersionsAndMessages) {
  struct Case {
    int version, msg;
  } cases[] = {
      {1, 0x900}, {5, 0x900}, {-1, 0x900}, {10, 0x900}, {255, 0x900},  // no such version
      {0, 0}, {9, 0},                                                 // the end marker
      {0, 0x901}, {0, 0x100},                                         // not version-neutral
      {9, 0x203}, {9, 0x205},                                         // body without a row
      {4, 0x203}, {4, 0x205},                                         // dropped in version 4
      {4, 0x109}, {4, 0x10a},                                         // extension lists
      {2, 0x306}, {2, 0x405}, {2, 0x406}, {2, 0x500}, {2, 0xff00},    // reserved numbers
      {3, 0xf000}, {3, 0xff00}, {4, 0x10000}, {4, 0x20000000},        // bases, not messages
      {2, 0x409}, {2, 0x40a}, {2, 0xa09}, {2, 0x603}, {2, 0x703},     // version 3 onwards
      {3, 0x101}, {4, 0x101}, {3, 0x600}, {3, 0x700},                 // version 2 only
      {2, 0}, {3, 0}, {4, 0},                                         // the end marker
      {9, 0x101}, {9, 0x600}, {9, 0x700},                             // version 2 only
      {9, 0x10000}, {9, -1}, {0, 0x9000},                              // numbers nobody has
  };
  for (const Case& c : cases)
    EXPECT_EQ(ndmp_xmt_lookup(c.version, c.msg), nullptr)
        << "version " << c.version << " message 0x" << std::hex << c.msg;

  const ndmp_xdr_message_table* open = ndmp_xmt_lookup(0, 0x900);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open, &ndmp0_xdr_message_table[0]);
}

}  // namespace
