// Names of enumerated values: ordinary names, the tables that end early on
// purpose, the fallback texts, and fallbacks made by several threads at once.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/core/ndmp_enum_str.h"

namespace {

// Binds a fixed version so the generic lookups fit the int-to-text pointer in Name_Case; err_neg
// passes version -1.
const char* msg0(int m) { return ndmp_message_to_str(0, m); }
const char* msg1(int m) { return ndmp_message_to_str(1, m); }
const char* msg3(int m) { return ndmp_message_to_str(3, m); }
const char* msg4(int m) { return ndmp_message_to_str(4, m); }
const char* msg9(int m) { return ndmp_message_to_str(9, m); }
const char* err0(int e) { return ndmp_error_to_str(0, e); }
const char* err3(int e) { return ndmp_error_to_str(3, e); }
const char* err4(int e) { return ndmp_error_to_str(4, e); }
const char* err5(int e) { return ndmp_error_to_str(5, e); }
const char* err9(int e) { return ndmp_error_to_str(9, e); }
const char* err_neg(int e) { return ndmp_error_to_str(-1, e); }

struct Name_Case {
  const char* function;
  const char* (*to_str)(int);
  int value;
  const char* expected;
};

// FN(f) expands to "f", f, naming the function for failure messages.
#define FN(f) #f, f

// Builds the table fallback text. The unsigned cast prints negatives as 32 bits, e.g. -1 becomes
// "?0xffffffff?", which is 12 characters plus the terminator and fits the 16 bytes.
std::string hex_fallback(int value) {
  char text[16];
  snprintf(text, sizeof text, "?0x%x?", static_cast<unsigned>(value));
  return text;
}

// Three text forms are expected: a table name; a version fallback "v<version>msg0x" with at least
// four hex digits (0xa01 gives "v9msg0x0a01", 0x12345 gives "v9msg0x12345") or "v<version>-err"
// with the decimal value (version -1, error -3 gives "v-1-err-3"); and the "?0x...?" table
// fallback.
const Name_Case name_cases[] = {
    // Ordinary names, from every version and from messages that have no
    // message table row of their own.
    {FN(ndmp4_message_to_str), 0x300, "NDMP4_TAPE_OPEN"},
    {FN(msg3), 0x40b, "NDMP3_DATA_START_RECOVER_FILEHIST"},
    {FN(msg0), 0x502, "NDMP0_NOTIFY_CONNECTED"},
    {FN(ndmp2_message_to_str), 0x306, "NDMP2_TAPE_RESVD1"},
    {FN(ndmp2_message_to_str), 0x500, "NDMP2_NOTIFY_RESVD1"},
    {FN(ndmp2_message_to_str), 0xff00, "NDMP2_RESERVED"},
    {FN(ndmp3_message_to_str), 0xf000, "NDMP3_VENDORS_BASE"},
    {FN(ndmp3_message_to_str), 0xff00, "NDMP3_RESERVED_BASE"},
    {FN(msg4), 0x502, "NDMP4_NOTIFY_CONNECTION_STATUS"},
    {FN(err3), 23, "NDMP3_CONNECT_ERR"},
    {FN(err4), 23, "NDMP4_CONNECT_ERR"},
    {FN(err9), 0, "NDMP9_NO_ERR"},
    {FN(ndmp0_header_message_type_to_str), 1, "NDMP0_MESSAGE_REPLY"},
    {FN(ndmp2_debug_level_to_str), 9, "NDMP2_DBG_PROG_DETAIL"},
    {FN(ndmp2_unix_file_type_to_str), 6, "NDMP2_FILE_SOCK"},
    {FN(ndmp2_mover_mode_to_str), 2, "NDMP2_MOVER_MODE_DATA"},
    {FN(ndmp3_fs_type_to_str), 1, "NDMP3_FS_NT"},
    {FN(ndmp3_addr_type_to_str), 2, "NDMP3_ADDR_FC"},
    {FN(ndmp4_addr_type_to_str), 2, "NDMP4_ADDR_RESERVED"},
    {FN(ndmp4_connection_status_reason_to_str), 2, "NDMP4_REFUSED"},
    {FN(ndmp4_recovery_status_to_str), 6, "NDMP4_RECOVERY_FAILED_UNDEFINED_ERROR"},
    {FN(ndmp4_data_operation_to_str), 3, "NDMP4_DATA_OP_RECOVER_FILEHIST"},
    {FN(ndmp9_error_to_str), 23, "NDMP9_CONNECT_ERR"},
    {FN(ndmp9_addr_type_to_str), 1, "NDMP9_ADDR_TCP"},
    {FN(ndmp9_mover_mode_to_str), 1, "NDMP9_MOVER_MODE_WRITE"},
    {FN(ndmp9_mover_pause_reason_to_str), 5, "NDMP9_MOVER_PAUSE_EOW"},
    {FN(ndmp9_tape_mtio_op_to_str), 6, "NDMP9_MTIO_OFF"},
    {FN(ndmp9_mover_state_to_str), 4, "NDMP9_MOVER_STATE_HALTED"},
    {FN(ndmp9_data_state_to_str), 2, "NDMP9_DATA_STATE_HALTED"},
    // Versions without a message table, and unknown versions.
    {FN(msg9), 0xa01, "v9msg0x0a01"},
    {FN(msg1), 0x100, "v1msg0x0100"},
    {FN(msg9), 0x12345, "v9msg0x12345"},
    {FN(err5), 2, "v5-err2"},
    {FN(err_neg), -3, "v-1-err-3"},
    // A known version falls through to its table's fallback.
    {FN(msg4), 0x109, "?0x109?"},
    {FN(msg0), 0x300, "?0x300?"},
    {FN(err0), 23, "?0x17?"},
    {FN(err9), 24, "?0x18?"},
    {FN(err9), -1, "?0xffffffff?"},
    {FN(ndmp2_debug_level_to_str), 0, "?0x0?"},
    {FN(ndmp3_fs_type_to_str), INT_MIN, "?0x80000000?"},
    // Tables that end early on purpose.
    {FN(ndmp4_error_to_str), 24, "?0x18?"},
    {FN(ndmp4_error_to_str), 30, "?0x1e?"},
    {FN(ndmp9_error_to_str), 30, "?0x1e?"},
    {FN(ndmp4_message_to_str), 0x10a, "?0x10a?"},
    {FN(ndmp4_message_to_str), 0x10000, "?0x10000?"},
    {FN(ndmp4_message_to_str), 0x20000000, "?0x20000000?"},
    {FN(ndmp4_tape_open_mode_to_str), 2, "?0x2?"},
    {FN(ndmp9_tape_open_mode_to_str), 2, "?0x2?"},
    {FN(ndmp4_tape_mtio_op_to_str), 7, "?0x7?"},
    {FN(ndmp4_mover_mode_to_str), 2, "?0x2?"},
    {FN(ndmp9_addr_type_to_str), 0x1000, "?0x1000?"},
    {FN(ndmp9_mover_state_to_str), 5, "?0x5?"},
    {FN(ndmp9_mover_state_to_str), -1, "?0xffffffff?"},
    {FN(ndmp9_data_state_to_str), 3, "?0x3?"},
    {FN(ndmp9_data_state_to_str), 4, "?0x4?"},
    {FN(ndmp9_data_state_to_str), -1, "?0xffffffff?"},
};

// EXPECT_STREQ compares contents, so fallback texts from shared buffers are checked before the
// next call can overwrite them.
TEST(EnumNames, NamesAndFallbacks) {
  for (const Name_Case& c : name_cases) {
    EXPECT_STREQ(c.to_str(c.value), c.expected) << c.function << "(" << c.value << ")";
  }
}

// size counts a table's named rows, not the terminating row.
struct Table_Size {
  const char* table;
  const ndmp_enum_str_table* rows;
  size_t size;
};

// Pastes the table identifier, e.g. TABLE(ndmp3, fs_type, 3) gives {"ndmp3_fs_type_table",
// ndmp3_fs_type_table, 3}.
#define TABLE(V, E, N) \
  { #V "_" #E "_table", V##_##E##_table, N }

// Must list exactly as many tables as NDMP_ENUM_STR_TABLES expands; the count is checked in the
// test below.
const Table_Size table_sizes[] = {
    TABLE(ndmp0, error, 23),
    TABLE(ndmp0, header_message_type, 2),
    TABLE(ndmp0, message, 3),
    TABLE(ndmp0, connect_reason, 3),
    TABLE(ndmp2, error, 23),
    TABLE(ndmp2, header_message_type, 2),
    TABLE(ndmp2, message, 54),
    TABLE(ndmp2, auth_type, 3),
    TABLE(ndmp2, mover_addr_type, 2),
    TABLE(ndmp2, tape_open_mode, 2),
    TABLE(ndmp2, tape_mtio_op, 7),
    TABLE(ndmp2, mover_state, 5),
    TABLE(ndmp2, mover_pause_reason, 5),
    TABLE(ndmp2, mover_halt_reason, 5),
    TABLE(ndmp2, mover_mode, 3),
    TABLE(ndmp2, data_operation, 4),
    TABLE(ndmp2, data_state, 3),
    TABLE(ndmp2, data_halt_reason, 5),
    TABLE(ndmp2, connect_reason, 3),
    TABLE(ndmp2, debug_level, 9),
    TABLE(ndmp2, unix_file_type, 7),
    TABLE(ndmp3, error, 24),
    TABLE(ndmp3, header_message_type, 2),
    TABLE(ndmp3, message, 57),
    TABLE(ndmp3, auth_type, 3),
    TABLE(ndmp3, addr_type, 4),
    TABLE(ndmp3, tape_open_mode, 2),
    TABLE(ndmp3, tape_mtio_op, 7),
    TABLE(ndmp3, mover_state, 5),
    TABLE(ndmp3, mover_pause_reason, 6),
    TABLE(ndmp3, mover_halt_reason, 5),
    TABLE(ndmp3, mover_mode, 2),
    TABLE(ndmp3, data_operation, 4),
    TABLE(ndmp3, data_state, 5),
    TABLE(ndmp3, data_halt_reason, 5),
    TABLE(ndmp3, connect_reason, 3),
    TABLE(ndmp3, log_type, 4),
    TABLE(ndmp3, fs_type, 3),
    TABLE(ndmp3, file_type, 9),
    TABLE(ndmp4, error, 24),
    TABLE(ndmp4, header_message_type, 2),
    TABLE(ndmp4, message, 53),
    TABLE(ndmp4, auth_type, 3),
    TABLE(ndmp4, addr_type, 4),
    TABLE(ndmp4, tape_open_mode, 2),
    TABLE(ndmp4, tape_mtio_op, 7),
    TABLE(ndmp4, mover_state, 5),
    TABLE(ndmp4, mover_pause_reason, 6),
    TABLE(ndmp4, mover_halt_reason, 5),
    TABLE(ndmp4, mover_mode, 2),
    TABLE(ndmp4, data_operation, 4),
    TABLE(ndmp4, data_state, 5),
    TABLE(ndmp4, data_halt_reason, 5),
    TABLE(ndmp4, connection_status_reason, 3),
    TABLE(ndmp4, log_type, 4),
    TABLE(ndmp4, fs_type, 3),
    TABLE(ndmp4, file_type, 9),
    TABLE(ndmp4, recovery_status, 7),
    TABLE(ndmp9, error, 24),
    TABLE(ndmp9, auth_type, 3),
    TABLE(ndmp9, addr_type, 2),
    TABLE(ndmp9, tape_open_mode, 2),
    TABLE(ndmp9, tape_mtio_op, 7),
    TABLE(ndmp9, mover_state, 5),
    TABLE(ndmp9, mover_pause_reason, 6),
    TABLE(ndmp9, mover_halt_reason, 5),
    TABLE(ndmp9, mover_mode, 2),
    TABLE(ndmp9, data_operation, 4),
    TABLE(ndmp9, data_state, 3),
    TABLE(ndmp9, data_halt_reason, 5),
    TABLE(ndmp9, file_type, 9),
};

// Every row of every table: the rows a table must have, each name of the
// table's own version, each value once, and each name found back by value
// and value by name.
TEST(EnumNames, EveryTableHoldsItsRowsOnce) {
  // Expands the header's table list once per table to count it, so a table added there without a
  // size here fails.
  size_t n_tables = 0;
#define COUNT_TABLE(V, E) ++n_tables;
  NDMP_ENUM_STR_TABLES(COUNT_TABLE)
#undef COUNT_TABLE
  EXPECT_EQ(n_tables, std::size(table_sizes)) << "tables in the list";

  for (const Table_Size& t : table_sizes) {
    SCOPED_TRACE(t.table);
    // The first five characters uppercased plus "_" give the version prefix, e.g.
    // "ndmp3_fs_type_table" yields "NDMP3_".
    std::string prefix = std::string(t.table).substr(0, 5);
    for (char& c : prefix) c = static_cast<char>(toupper(c));
    prefix += "_";
    size_t n = 0;
    // A row with a null name ends the table, and its value must be 0.
    for (; t.rows[n].name; ++n) {
      const ndmp_enum_str_table& row = t.rows[n];
      // rfind at position 0 only matches at the start, so this checks the name begins with the
      // prefix.
      EXPECT_EQ(std::string(row.name).rfind(prefix, 0), 0u) << row.name;
      // Compares pointers, so an earlier row with the same value would be returned instead and
      // fail here.
      EXPECT_EQ(ndmp_enum_to_str(row.value, t.rows), row.name) << "value " << row.value;
      // Preset to a value no row uses, so a lookup that leaves value untouched cannot pass by
      // chance.
      int value = 12345;
      EXPECT_EQ(ndmp_enum_from_str(&value, row.name, t.rows), 1) << row.name;
      EXPECT_EQ(value, row.value) << row.name;
    }
    EXPECT_EQ(n, t.size);
    EXPECT_EQ(t.rows[n].value, 0) << "sentinel";
  }
}

// Lookups are case-sensitive and need the whole name; on a miss the result is 0 and out keeps its
// -7. "NDMP3_FS_UNIX" shows that a found value of 0 still returns 1.
TEST(EnumNames, FromStrMatchesWholeNamesExactly) {
  struct Case {
    const char* name;
    int found;
    int value;
  } cases[] = {
      {"NDMP3_FS_NT", 1, 1},   {"NDMP3_FS_UNIX", 1, 0}, {"ndmp3_fs_nt", 0, -7},
      {"NDMP3_FS_NT ", 0, -7}, {"NDMP3_FS", 0, -7},     {"", 0, -7},
      {"NDMP4_FS_NT", 0, -7},
  };
  for (const Case& c : cases) {
    int out = -7;
    EXPECT_EQ(ndmp3_fs_type_from_str(&out, c.name), c.found) << "'" << c.name << "'";
    EXPECT_EQ(out, c.value) << "'" << c.name << "'";
  }
}

// Table fallbacks rotate through eight buffers shared by all tables, so the ninth text, from a
// different table, lands in the first slot while the second slot keeps its text.
TEST(EnumNames, NinthFallbackReusesTheFirstSlot) {
  std::vector<const char*> texts;
  for (int i = 0; i < 8; ++i) texts.push_back(ndmp9_mover_state_to_str(0x60 + i));
  // The std::string side makes EXPECT_EQ compare text, not pointers.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(texts[i], hex_fallback(0x60 + i)) << "slot " << i;
  const char* ninth = ndmp9_data_state_to_str(0x999);
  // Same pointer: the ninth fallback reuses slot 0's buffer and overwrites its text.
  EXPECT_EQ(ninth, texts[0]);
  EXPECT_STREQ(texts[0], "?0x999?");
  EXPECT_STREQ(texts[1], "?0x61?");
}

// Message and error fallbacks each keep one buffer of their own, separate from each other and from
// the table ring. A second message text overwrites the first, while the error text stays.
TEST(EnumNames, VersionFallbacksHaveABufferEach) {
  const char* message = ndmp_message_to_str(7, 0x100);
  const char* error = ndmp_error_to_str(7, 3);
  EXPECT_STREQ(message, "v7msg0x0100");
  EXPECT_STREQ(error, "v7-err3");
  EXPECT_EQ(ndmp_message_to_str(8, 0x200), message);
  EXPECT_STREQ(message, "v8msg0x0200");
  EXPECT_STREQ(error, "v7-err3");
}

// Job threads and query handlers name values at the same time. A text must
// stay as its thread wrote it until that thread made eight more fallbacks.
TEST(EnumNames, ThreadsKeepTheirOwnFallbacks) {
  const int n_threads = 8;
  const int rounds = 20000;
  std::vector<int> failures(n_threads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < n_threads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < rounds; ++i) {
        // Values start at 0x100000 per thread, so no two threads ask for the same text and a
        // mixed-up buffer shows as a mismatch.
        int value = 0x100000 * (t + 1) + i;
        std::string want = hex_fallback(value);
        const char* mine = ndmp9_addr_type_to_str(value);
        const char* message = ndmp_message_to_str(9, value);
        const char* error = ndmp_error_to_str(6, value);
        // Together with mine this fills all eight slots. A ring shared between threads would let
        // other threads overwrite mine before the check.
        for (int k = 0; k < 7; ++k) ndmp9_mover_mode_to_str(-1 - k);
        if (want != mine) ++failures[t];
        // substr drops "?0x" and the closing "?" to leave the hex digits. Values of 0x100000 and
        // above already have six digits, so the four-digit padding never applies; e.g. 0x100000
        // must give "v9msg0x100000".
        if (std::string(message) != "v9msg0x" + want.substr(3, want.size() - 4)) ++failures[t];
        // Version 6 has no error table, so the decimal version fallback is expected, and its
        // buffer must also stay per thread.
        if (std::string(error) != "v6-err" + std::to_string(value)) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Each thread counts its own mismatches, so a failure names the thread without locking during
  // the run.
  for (int t = 0; t < n_threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
