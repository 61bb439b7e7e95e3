// The translation tables against the message tables: every row a message
// that both sides can code, no number twice, the renumbered messages where
// they belong, and the lookups that the dispatcher and the client use.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "ndmp/core/ndmp_translate.h"
#include "ndmp/core/ndmp_xmt.h"
#include "support/xdr_streams.h"

namespace {

struct Version_Table {
  int version;
  const reqrep_xlate* table;
  size_t rows;
};

const Version_Table wire_tables[] = {
    {2, ndmp2_reqrep_xlate_table, 45},
    {3, ndmp3_reqrep_xlate_table, 54},
    {4, ndmp4_reqrep_xlate_table, 52},
};

size_t row_count(const reqrep_xlate* table) {
  size_t n = 0;
  while (table[n].v9_message != 0) n++;
  return n;
}

TEST(TranslateTables, RowCountsAndEndRow) {
  for (const Version_Table& t : wire_tables) {
    size_t n = row_count(t.table);
    EXPECT_EQ(n, t.rows) << "version " << t.version;
    const reqrep_xlate& end = t.table[n];
    EXPECT_EQ(end.vx_message, 0);
    EXPECT_EQ(end.request_xto9, nullptr);
    EXPECT_EQ(end.reply_9tox, nullptr);
  }
}

TEST(TranslateTables, NoNumberTwiceInEitherColumn) {
  for (const Version_Table& t : wire_tables) {
    std::set<int> vx, v9;
    for (const reqrep_xlate* row = t.table; row->v9_message != 0; row++) {
      EXPECT_TRUE(vx.insert(row->vx_message).second)
          << "version " << t.version << " wire 0x" << std::hex << row->vx_message;
      EXPECT_TRUE(v9.insert(row->v9_message).second)
          << "version " << t.version << " v9 0x" << std::hex << row->v9_message;
    }
  }
}

// A bodiless request must not get a translator that reads a body, and a
// request with a body must not be dropped by one that does nothing.
TEST(TranslateTables, EveryRowIsCodedOnBothSides) {
  const xdrproc_t no_body = test::proc(xdr_void);
  for (const Version_Table& t : wire_tables)
    for (const reqrep_xlate* row = t.table; row->v9_message != 0; row++) {
      SCOPED_TRACE(testing::Message()
                   << "version " << t.version << " wire 0x" << std::hex << row->vx_message);
      const ndmp_xdr_message_table* wire = ndmp_xmt_lookup(t.version, row->vx_message);
      ASSERT_NE(wire, nullptr);
      // Only these two have bodies and codecs in version 9 but no row there.
      if (row->v9_message != NDMP9_SCSI_SET_TARGET && row->v9_message != NDMP9_SCSI_RESET_BUS) {
        EXPECT_NE(ndmp_xmt_lookup(9, row->v9_message), nullptr);
      }

      EXPECT_NE(row->request_xto9, nullptr);
      EXPECT_NE(row->request_9tox, nullptr);
      EXPECT_NE(row->reply_xto9, nullptr);
      EXPECT_NE(row->reply_9tox, nullptr);
      bool bodiless = wire->xdr_request == no_body;
      EXPECT_EQ(row->request_xto9 == ndmp_xtox_no_arguments, bodiless);
      EXPECT_EQ(row->request_9tox == ndmp_xtox_no_arguments, bodiless);
      EXPECT_NE(row->reply_xto9, ndmp_xtox_no_arguments);
      EXPECT_NE(row->reply_9tox, ndmp_xtox_no_arguments);
    }
}

// Every row keeps its number except these.
TEST(TranslateTables, RenumberedAndRenamedMessages) {
  const std::map<int, std::map<int, int>> renumbered = {
      {2, {{0x700, 0x703}, {0x701, 0x704}, {0x702, 0x705}}},
  };
  for (const Version_Table& t : wire_tables) {
    auto it = renumbered.find(t.version);
    for (const reqrep_xlate* row = t.table; row->v9_message != 0; row++) {
      int want = row->vx_message;
      if (it != renumbered.end() && it->second.count(row->vx_message))
        want = it->second.at(row->vx_message);
      EXPECT_EQ(row->v9_message, want)
          << "version " << t.version << " wire 0x" << std::hex << row->vx_message;
    }
  }
  const reqrep_xlate* mover_type =
      ndmp_reqrep_by_vx(ndmp2_reqrep_xlate_table, NDMP2_CONFIG_GET_MOVER_TYPE);
  ASSERT_NE(mover_type, nullptr);
  EXPECT_EQ(mover_type->v9_message, NDMP9_CONFIG_GET_CONNECTION_TYPE);
  const reqrep_xlate* status =
      ndmp_reqrep_by_vx(ndmp4_reqrep_xlate_table, NDMP4_NOTIFY_CONNECTION_STATUS);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->v9_message, NDMP9_NOTIFY_CONNECTED);
}

TEST(TranslateTables, MessagesNeverTranslated) {
  const struct {
    const reqrep_xlate* table;
    int version;
    std::set<int> numbers;
  } cases[] = {
      {ndmp2_reqrep_xlate_table,
       2,
       {0x101, 0x600, 0x601, 0x903, 0x306, 0x405, 0x406, 0x500, 0xff00}},
      {ndmp3_reqrep_xlate_table, 3, {0x903, 0xf000, 0xff00}},
      {ndmp4_reqrep_xlate_table, 4, {0x109, 0x10a, 0x903, 0x203, 0x205, 0x10000, 0x20000000}},
  };
  for (const auto& c : cases)
    for (int msg : c.numbers)
      EXPECT_EQ(ndmp_reqrep_by_vx(c.table, msg), nullptr)
          << "version " << c.version << " 0x" << std::hex << msg;
}

// Together the tables reach every version 9 message but CONNECT_SERVER_AUTH,
// and the two SCSI messages that version 9 has bodies for but no row.
TEST(TranslateTables, TablesReachVersion9) {
  std::set<int> reached;
  for (const Version_Table& t : wire_tables)
    for (const reqrep_xlate* row = t.table; row->v9_message != 0; row++)
      reached.insert(row->v9_message);
  std::set<int> want = {NDMP9_SCSI_SET_TARGET, NDMP9_SCSI_RESET_BUS};
  for (const ndmp_xdr_message_table* row = ndmp9_xdr_message_table; row->msg != 0; row++)
    if (row->msg != NDMP9_CONNECT_SERVER_AUTH) want.insert(row->msg);
  EXPECT_EQ(reached, want);
}

TEST(TranslateLookups, VersionTable) {
  EXPECT_EQ(reqrep_xlate_lookup_version(2), ndmp2_reqrep_xlate_table);
  EXPECT_EQ(reqrep_xlate_lookup_version(3), ndmp3_reqrep_xlate_table);
  EXPECT_EQ(reqrep_xlate_lookup_version(4), ndmp4_reqrep_xlate_table);
  for (int version : {9, 0, 1, 5, -1}) EXPECT_EQ(reqrep_xlate_lookup_version(version), nullptr);
}

TEST(TranslateLookups, ByWireAndByVersion9Number) {
  const reqrep_xlate* path = ndmp_reqrep_by_vx(ndmp2_reqrep_xlate_table, 0x700);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->v9_message, NDMP9_FH_ADD_FILE);
  EXPECT_EQ(ndmp_reqrep_by_v9(ndmp2_reqrep_xlate_table, 0x703), path);
  EXPECT_EQ(ndmp_reqrep_by_vx(ndmp2_reqrep_xlate_table, 0x703), nullptr);
  EXPECT_EQ(ndmp_reqrep_by_v9(ndmp2_reqrep_xlate_table, 0x700), nullptr);
  EXPECT_EQ(ndmp_reqrep_by_v9(ndmp2_reqrep_xlate_table, 0x101), nullptr);
  EXPECT_EQ(ndmp_reqrep_by_v9(ndmp2_reqrep_xlate_table, 0x903), nullptr);
  // 0 is the end of a table, never a message.
  EXPECT_EQ(ndmp_reqrep_by_vx(ndmp3_reqrep_xlate_table, 0), nullptr);
  EXPECT_EQ(ndmp_reqrep_by_v9(ndmp3_reqrep_xlate_table, 0), nullptr);
  // A version without a table offers nothing.
  EXPECT_EQ(ndmp_reqrep_by_vx(reqrep_xlate_lookup_version(9), 0x900), nullptr);

  for (const Version_Table& t : wire_tables)
    for (const reqrep_xlate* row = t.table; row->v9_message != 0; row++) {
      EXPECT_EQ(ndmp_reqrep_by_vx(t.table, row->vx_message), row);
      EXPECT_EQ(ndmp_reqrep_by_v9(t.table, row->v9_message), row);
    }
}

TEST(TranslateLookups, ErrorTranslatorsThroughTheTable) {
  // A reply that is only an error code goes through the version's error pair.
  const reqrep_xlate* close = ndmp_reqrep_by_v9(ndmp2_reqrep_xlate_table, NDMP9_TAPE_CLOSE);
  ASSERT_NE(close, nullptr);
  ndmp2_tape_close_reply wire{NDMP2_DEV_NOT_OPEN_ERR};
  ndmp9_just_error_reply v9{NDMP9_NO_ERR};
  EXPECT_EQ(close->reply_xto9(&wire, &v9), 0);
  EXPECT_EQ(v9.error, NDMP9_DEV_NOT_OPEN_ERR);
  v9.error = NDMP9_CONNECT_ERR;
  EXPECT_EQ(close->reply_9tox(&v9, &wire), 0);
  EXPECT_EQ(wire.error, NDMP2_UNDEFINED_ERR);
  EXPECT_EQ(close->request_xto9(nullptr, nullptr), 0);
}

}  // namespace
