// Enumeration conversion: the mapping rows, the defaults of both directions,
// and values that pass through unchanged.
#include <gtest/gtest.h>

#include "ndmp/core/ndmp_enum_conversion.h"

namespace {

// Convention used by cases: a table's row 0 holds the defaults, and the rows from index 1 on end
// at a row whose two columns are both -1, as the round-trip test below walks them.
enum Direction { TO_9, FROM_9 };

// One row of the table-driven check. table_name only labels failures, and direction picks
// convert_enum_to_9 or convert_enum_from_9 for value.
struct Conversion_Case {
  const char* table_name;
  const enum_conversion* table;
  Direction direction;
  int value;
  int expected;
};

// Fills two fields at once: TABLE(ndmp_39_error) becomes "ndmp_39_error", ndmp_39_error.
#define TABLE(name) #name, name

// An expected -1 marks a value the table cannot convert in that direction, and an input of -1
// checks what the table gives for the sentinel itself.
const Conversion_Case cases[] = {
    // Version 9 CONNECTED and LISTEN are ACTIVE in version 2, and back.
    {TABLE(ndmp_29_data_state), TO_9, 1, 1},
    {TABLE(ndmp_29_data_state), FROM_9, 4, 1},
    {TABLE(ndmp_29_data_state), FROM_9, 3, 1},
    {TABLE(ndmp_29_data_state), FROM_9, 2, 2},
    {TABLE(ndmp_39_data_state), FROM_9, 3, 3},
    // STANDBY is ACTIVE on the wire; ACTIVE comes back as ACTIVE.
    {TABLE(ndmp_39_mover_state), FROM_9, 5, 2},
    {TABLE(ndmp_29_mover_state), FROM_9, 5, 2},
    {TABLE(ndmp_49_mover_state), TO_9, 2, 2},
    {TABLE(ndmp_49_mover_state), FROM_9, -1, -1},
    // Errors without a row are UNDEFINED_ERR both ways.
    {TABLE(ndmp_39_error), TO_9, 99, 20},
    {TABLE(ndmp_29_error), FROM_9, 23, 20},
    {TABLE(ndmp_39_error), FROM_9, 23, 23},
    {TABLE(ndmp_39_error), FROM_9, 24, 20},
    {TABLE(ndmp_49_error), FROM_9, 30, 30},
    {TABLE(ndmp_49_error), TO_9, 31, 20},
    {TABLE(ndmp_29_error), TO_9, -1, 20},
    {TABLE(ndmp_49_error), FROM_9, -1, 20},
    // File types: an unknown wire type cannot be converted, an unknown
    // version 9 type is OTHER.
    {TABLE(ndmp_39_file_type), TO_9, 42, -1},
    {TABLE(ndmp_39_file_type), FROM_9, 42, 8},
    {TABLE(ndmp_49_file_type), FROM_9, -1, 8},
    {TABLE(ndmp_49_file_type), TO_9, 7, 7},
    {TABLE(ndmp_29_file_type), TO_9, 7, -1},
    {TABLE(ndmp_29_file_type), FROM_9, 8, -1},
    // Log types: an unknown version 9 type is NORMAL.
    {TABLE(ndmp_49_log_type), FROM_9, 9, 0},
    {TABLE(ndmp_39_log_type), TO_9, 9, -1},
    {TABLE(ndmp_39_log_type), TO_9, 3, 3},
    // Versions 2 and 3 report a recovered file by error code.
    {TABLE(ndmp_39_recovery_status), TO_9, 15, 3},
    {TABLE(ndmp_39_recovery_status), TO_9, 2, 6},
    {TABLE(ndmp_39_recovery_status), FROM_9, 6, 20},
    {TABLE(ndmp_29_recovery_status), TO_9, 14, 2},
    {TABLE(ndmp_29_recovery_status), FROM_9, 5, 7},
    {TABLE(ndmp_29_recovery_status), FROM_9, 99, 20},
    {TABLE(ndmp_49_recovery_status), TO_9, 2, 2},
    {TABLE(ndmp_49_recovery_status), TO_9, 42, 6},
    {TABLE(ndmp_49_recovery_status), FROM_9, 42, 6},
    // Version 2 writes; the others read and write.
    {TABLE(ndmp_29_tape_open_mode), TO_9, 1, 1},
    {TABLE(ndmp_29_tape_open_mode), FROM_9, 1, 1},
    {TABLE(ndmp_49_tape_open_mode), TO_9, 2, -1},
    {TABLE(ndmp_39_data_operation), TO_9, 2, 2},
    {TABLE(ndmp_49_data_operation), FROM_9, 3, 3},
    {TABLE(ndmp_29_mover_addr_type), FROM_9, 0x1000, -1},
    {TABLE(ndmp_39_addr_type), TO_9, 2, -1},
    {TABLE(ndmp_49_mover_pause_reason), TO_9, 5, 5},
    {TABLE(ndmp_29_mover_pause_reason), FROM_9, 5, -1},
    {TABLE(ndmp_49_connect_reason), TO_9, 2, 2},
    {TABLE(ndmp_49_tape_mtio_op), TO_9, 7, -1},
    {TABLE(ndmp_39_auth_type), TO_9, -1, -1},
};

// EXPECT_EQ rather than ASSERT_EQ, so every case runs and each failure names its table, direction
// and input.
TEST(EnumConversion, PartExamplesAndDefaults) {
  for (const Conversion_Case& c : cases) {
    int got = c.direction == TO_9 ? convert_enum_to_9(c.table, c.value)
                                  : convert_enum_from_9(c.table, c.value);
    EXPECT_EQ(got, c.expected) << c.table_name << (c.direction == TO_9 ? " to 9 " : " from 9 ")
                               << c.value;
  }
}

// Every conversion table, paired with its name for failure messages; the round-trip test walks
// each one.
const struct {
  const char* name;
  const enum_conversion* table;
} all_tables[] = {
    {TABLE(ndmp_29_auth_type)},          {TABLE(ndmp_29_connect_reason)},
    {TABLE(ndmp_29_data_halt_reason)},   {TABLE(ndmp_29_data_operation)},
    {TABLE(ndmp_29_data_state)},         {TABLE(ndmp_29_error)},
    {TABLE(ndmp_29_file_type)},          {TABLE(ndmp_29_mover_addr_type)},
    {TABLE(ndmp_29_mover_halt_reason)},  {TABLE(ndmp_29_mover_mode)},
    {TABLE(ndmp_29_mover_pause_reason)}, {TABLE(ndmp_29_mover_state)},
    {TABLE(ndmp_29_recovery_status)},    {TABLE(ndmp_29_tape_mtio_op)},
    {TABLE(ndmp_29_tape_open_mode)},     {TABLE(ndmp_39_addr_type)},
    {TABLE(ndmp_39_auth_type)},          {TABLE(ndmp_39_connect_reason)},
    {TABLE(ndmp_39_data_halt_reason)},   {TABLE(ndmp_39_data_operation)},
    {TABLE(ndmp_39_data_state)},         {TABLE(ndmp_39_error)},
    {TABLE(ndmp_39_file_type)},          {TABLE(ndmp_39_log_type)},
    {TABLE(ndmp_39_mover_halt_reason)},  {TABLE(ndmp_39_mover_mode)},
    {TABLE(ndmp_39_mover_pause_reason)}, {TABLE(ndmp_39_mover_state)},
    {TABLE(ndmp_39_recovery_status)},    {TABLE(ndmp_39_tape_mtio_op)},
    {TABLE(ndmp_39_tape_open_mode)},     {TABLE(ndmp_49_addr_type)},
    {TABLE(ndmp_49_auth_type)},          {TABLE(ndmp_49_connect_reason)},
    {TABLE(ndmp_49_data_halt_reason)},   {TABLE(ndmp_49_data_operation)},
    {TABLE(ndmp_49_data_state)},         {TABLE(ndmp_49_error)},
    {TABLE(ndmp_49_file_type)},          {TABLE(ndmp_49_log_type)},
    {TABLE(ndmp_49_mover_halt_reason)},  {TABLE(ndmp_49_mover_mode)},
    {TABLE(ndmp_49_mover_pause_reason)}, {TABLE(ndmp_49_mover_state)},
    {TABLE(ndmp_49_recovery_status)},    {TABLE(ndmp_49_tape_mtio_op)},
    {TABLE(ndmp_49_tape_open_mode)},
};

// Each mapping row is found in both directions unless an earlier row
// claims its value; -1 always yields the default.
TEST(EnumConversion, EveryRowRoundTrips) {
  for (const auto& t : all_tables) {
    // Starts past row 0, which holds the defaults rather than a mapping.
    const enum_conversion* row = t.table + 1;
    // The loop stops only when both columns are -1, so a row with just one -1 column is still
    // checked.
    for (; row->enum_x != -1 || row->enum_9 != -1; row++) {
      // -2 marks a column whose value an earlier row already holds. Lookup is expected to return
      // that earlier row, so this row cannot round-trip in that direction. For example, if two
      // rows both have enum_x 1, only the first is checked by convert_enum_to_9.
      int first_x = row->enum_x, first_9 = row->enum_9;
      for (const enum_conversion* r = t.table + 1; r != row; r++) {
        if (r->enum_x == row->enum_x) first_x = -2;
        if (r->enum_9 == row->enum_9) first_9 = -2;
      }
      if (first_x != -2) {
        EXPECT_EQ(convert_enum_to_9(t.table, row->enum_x), row->enum_9) << t.name;
      }
      if (first_9 != -2) {
        EXPECT_EQ(convert_enum_from_9(t.table, row->enum_9), row->enum_x) << t.name;
      }
    }
    // Converting -1 must give the row 0 default of the target column in both directions.
    EXPECT_EQ(convert_enum_to_9(t.table, -1), t.table[0].enum_9) << t.name;
    EXPECT_EQ(convert_enum_from_9(t.table, -1), t.table[0].enum_x) << t.name;
  }
}

// The member forms report through out and their return value: 1 when the plain conversion has no
// answer and the input is stored unchanged, 0 when a converted value, including a default, is
// stored.
TEST(EnumConversion, MemberConversionPassesUnknownValuesThrough) {
  int out = 0;
  // convert_enum_to_9 gives -1 for this input (see cases), so 2 passes through and 1 is returned.
  EXPECT_EQ(convert_enum_member_to_9(ndmp_49_tape_open_mode, 2, &out), 1);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(convert_enum_member_from_9(ndmp_29_tape_open_mode, 1, &out), 0);
  EXPECT_EQ(out, 1);
  // 8 is the default for an unknown version 9 file type, which counts as a real result, hence 0.
  EXPECT_EQ(convert_enum_member_from_9(ndmp_39_file_type, 42, &out), 0);
  EXPECT_EQ(out, 8);
  EXPECT_EQ(convert_enum_member_to_9(ndmp_39_error, 99, &out), 0);
  EXPECT_EQ(out, 20);
}

}  // namespace
