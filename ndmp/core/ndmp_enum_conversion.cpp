/*
 * Holds tables that map enumeration values of versions 2, 3 and 4 to version 9 and back, and the
 * two lookups that search them. In every table, the first row is the fallback answer, the
 * following rows are searched in order for the first match on one column, and a row of two -1
 * values ends the table. Row families are built by value name with SAME, so versions sharing names
 * share rows, and TABLES_34 stamps out one identical set of tables for versions 3 and 4. Several
 * values of one version may map to a single value of the other, so a round trip can change a
 * value.
 */
#include "ndmp/core/ndmp_enum_conversion.h"

#include "ndmp/core/ndmp2_xdr.h"
#include "ndmp/core/ndmp3_xdr.h"
#include "ndmp/core/ndmp4_xdr.h"
#include "ndmp/core/ndmp9_xdr.h"

namespace {

// A row with -1 in both columns ends a table, so a real row holding that pair would cut the search
// short. NO_DEFAULT is the same pair but is never tested here, because searches start at table +
// 1.
bool is_end_row(const enum_conversion* row) { return row->enum_x == -1 && row->enum_9 == -1; }

}  // namespace

// The end test comes before the comparison, so -1 always yields the default.
int convert_enum_to_9(const enum_conversion* table, int enum_x) {
  // The first match wins, so row order settles duplicates. In MOVER_STATE_ROWS, a wire ACTIVE
  // reaches NDMP9_MOVER_STATE_ACTIVE because that row comes before the STANDBY row.
  for (const enum_conversion* row = table + 1; !is_end_row(row); row++)
    if (row->enum_x == enum_x) return row->enum_9;
  // The fallback is the first row's version 9 column, which is -1 for NO_DEFAULT tables.
  return table[0].enum_9;
}

int convert_enum_from_9(const enum_conversion* table, int enum_9) {
  // Searches the version 9 column. NDMP9_MOVER_STATE_STANDBY matches only the last mover state row
  // and yields the wire ACTIVE value.
  for (const enum_conversion* row = table + 1; !is_end_row(row); row++)
    if (row->enum_9 == enum_9) return row->enum_x;
  // For example, an unlisted version 9 code looked up in ndmp_49_error returns NDMP4_UNDEFINED_ERR
  // from row 0.
  return table[0].enum_x;
}

// A value and the version 9 value of the same name.
#define SAME(V, NAME) {NDMP##V##_##NAME, NDMP9_##NAME}
// As a first row, NO_DEFAULT makes an unlisted value give -1 in both directions.
#define NO_DEFAULT {-1, -1}
// Same values as NO_DEFAULT. Only its position tells the two apart.
#define END_ROW {-1, -1}

// Families of rows that several versions share, by value name.
#define ERROR_ROWS_2(V)                                                                       \
  SAME(V, NO_ERR), SAME(V, NOT_SUPPORTED_ERR), SAME(V, DEVICE_BUSY_ERR),                      \
      SAME(V, DEVICE_OPENED_ERR), SAME(V, NOT_AUTHORIZED_ERR), SAME(V, PERMISSION_ERR),       \
      SAME(V, DEV_NOT_OPEN_ERR), SAME(V, IO_ERR), SAME(V, TIMEOUT_ERR),                       \
      SAME(V, ILLEGAL_ARGS_ERR), SAME(V, NO_TAPE_LOADED_ERR), SAME(V, WRITE_PROTECT_ERR),     \
      SAME(V, EOF_ERR), SAME(V, EOM_ERR), SAME(V, FILE_NOT_FOUND_ERR), SAME(V, BAD_FILE_ERR), \
      SAME(V, NO_DEVICE_ERR), SAME(V, NO_BUS_ERR), SAME(V, XDR_DECODE_ERR),                   \
      SAME(V, ILLEGAL_STATE_ERR), SAME(V, UNDEFINED_ERR), SAME(V, XDR_ENCODE_ERR),            \
      SAME(V, NO_MEM_ERR)
// Each version's error rows extend the previous version's: version 3 adds CONNECT_ERR, and version
// 4 adds seven more codes.
#define ERROR_ROWS_3(V) ERROR_ROWS_2(V), SAME(V, CONNECT_ERR)
#define ERROR_ROWS_4(V)                                                                        \
  ERROR_ROWS_3(V), SAME(V, SEQUENCE_NUM_ERR), SAME(V, READ_IN_PROGRESS_ERR),                   \
      SAME(V, PRECONDITION_ERR), SAME(V, CLASS_NOT_SUPPORTED), SAME(V, VERSION_NOT_SUPPORTED), \
      SAME(V, EXT_DUPL_CLASSES), SAME(V, EXT_DN_ILLEGAL)
// Used as the first row of the error tables, so an unknown code in either direction becomes
// UNDEFINED_ERR.
#define ERROR_DEFAULT(V) SAME(V, UNDEFINED_ERR)

#define AUTH_TYPE_ROWS(V) SAME(V, AUTH_NONE), SAME(V, AUTH_TEXT), SAME(V, AUTH_MD5)
#define CONNECT_REASON_ROWS(V) SAME(V, CONNECTED), SAME(V, SHUTDOWN), SAME(V, REFUSED)
#define DATA_HALT_REASON_ROWS(V)                                                    \
  SAME(V, DATA_HALT_NA), SAME(V, DATA_HALT_SUCCESSFUL), SAME(V, DATA_HALT_ABORTED), \
      SAME(V, DATA_HALT_INTERNAL_ERROR), SAME(V, DATA_HALT_CONNECT_ERROR)
// RECOVER is the version's own spelling: versions 2 and 3 pass RESTORE and version 4 passes
// RECOVER. Both reach NDMP9_DATA_OP_RECOVER and its FILEHIST variant.
#define DATA_OPERATION_ROWS(V, RECOVER)                     \
  SAME(V, DATA_OP_NOACTION), SAME(V, DATA_OP_BACKUP),       \
      {NDMP##V##_DATA_OP_##RECOVER, NDMP9_DATA_OP_RECOVER}, \
      {NDMP##V##_DATA_OP_##RECOVER##_FILEHIST, NDMP9_DATA_OP_RECOVER_FILEHIST}
#define DATA_STATE_ROWS(V) \
  SAME(V, DATA_STATE_IDLE), SAME(V, DATA_STATE_ACTIVE), SAME(V, DATA_STATE_HALTED)
// The file types every version shares. TABLES_34 adds REGISTRY and OTHER for versions 3 and 4.
#define FILE_TYPE_ROWS(V)                                                          \
  SAME(V, FILE_DIR), SAME(V, FILE_FIFO), SAME(V, FILE_CSPEC), SAME(V, FILE_BSPEC), \
      SAME(V, FILE_REG), SAME(V, FILE_SLINK), SAME(V, FILE_SOCK)
// Only LOCAL and TCP have rows. Every table using these rows starts with NO_DEFAULT, so any other
// type gives -1 either way.
#define ADDR_TYPE_ROWS(V) SAME(V, ADDR_LOCAL), SAME(V, ADDR_TCP)
#define MOVER_HALT_REASON_ROWS(V)                                                          \
  SAME(V, MOVER_HALT_NA), SAME(V, MOVER_HALT_CONNECT_CLOSED), SAME(V, MOVER_HALT_ABORTED), \
      SAME(V, MOVER_HALT_INTERNAL_ERROR), SAME(V, MOVER_HALT_CONNECT_ERROR)
#define MOVER_MODE_ROWS(V) SAME(V, MOVER_MODE_READ), SAME(V, MOVER_MODE_WRITE)
// Shared pause reasons. TABLES_34 adds EOW, which version 2 lacks, so NDMP9_MOVER_PAUSE_EOW gives
// -1 for version 2.
#define MOVER_PAUSE_REASON_ROWS(V)                                             \
  SAME(V, MOVER_PAUSE_NA), SAME(V, MOVER_PAUSE_EOM), SAME(V, MOVER_PAUSE_EOF), \
      SAME(V, MOVER_PAUSE_SEEK), SAME(V, MOVER_PAUSE_MEDIA_ERROR)
// Version 9 STANDBY is ACTIVE on every wire.
#define MOVER_STATE_ROWS(V)                                                            \
  SAME(V, MOVER_STATE_IDLE), SAME(V, MOVER_STATE_LISTEN), SAME(V, MOVER_STATE_ACTIVE), \
      SAME(V, MOVER_STATE_PAUSED), SAME(V, MOVER_STATE_HALTED),                        \
      {NDMP##V##_MOVER_STATE_ACTIVE, NDMP9_MOVER_STATE_STANDBY}
// Versions 2 and 3 report a recovered file by error code.
#define RECOVERY_BY_ERROR_ROWS(V)                                      \
  {NDMP##V##_NO_ERR, NDMP9_RECOVERY_SUCCESSFUL},                       \
      {NDMP##V##_PERMISSION_ERR, NDMP9_RECOVERY_FAILED_PERMISSION},    \
      {NDMP##V##_FILE_NOT_FOUND_ERR, NDMP9_RECOVERY_FAILED_NOT_FOUND}, \
      {NDMP##V##_BAD_FILE_ERR, NDMP9_RECOVERY_FAILED_NO_DIRECTORY},    \
      {NDMP##V##_NO_MEM_ERR, NDMP9_RECOVERY_FAILED_OUT_OF_MEMORY},     \
      {NDMP##V##_IO_ERR, NDMP9_RECOVERY_FAILED_IO_ERROR},              \
      {NDMP##V##_UNDEFINED_ERR, NDMP9_RECOVERY_FAILED_UNDEFINED_ERROR}
// An error code without a row becomes NDMP9_RECOVERY_FAILED_UNDEFINED_ERROR, and a version 9
// status without a row becomes UNDEFINED_ERR. For example, NDMP2_TIMEOUT_ERR has no row and gives
// FAILED_UNDEFINED_ERROR, while NDMP9_RECOVERY_FAILED_NO_DIRECTORY maps back to BAD_FILE_ERR.
#define RECOVERY_BY_ERROR_DEFAULT(V) \
  {NDMP##V##_UNDEFINED_ERR, NDMP9_RECOVERY_FAILED_UNDEFINED_ERROR}
#define TAPE_MTIO_OP_ROWS(V)                                                  \
  SAME(V, MTIO_FSF), SAME(V, MTIO_BSF), SAME(V, MTIO_FSR), SAME(V, MTIO_BSR), \
      SAME(V, MTIO_REW), SAME(V, MTIO_EOF), SAME(V, MTIO_OFF)
// RAW_MODE has no row: it passes through unchanged.
#define TAPE_OPEN_MODE_ROWS(V) SAME(V, TAPE_READ_MODE), SAME(V, TAPE_RDWR_MODE)
// In TABLES_34, the log type table's first row is {LOG_NORMAL, -1}: an unknown version 9 type is
// sent as NORMAL, while an unknown wire type gives -1. The file type table does the same with
// FILE_OTHER.
#define LOG_TYPE_ROWS(V) \
  SAME(V, LOG_NORMAL), SAME(V, LOG_DEBUG), SAME(V, LOG_ERROR), SAME(V, LOG_WARNING)

// Tables whose rows versions 3 and 4 share.
#define TABLES_34(V)                                                                              \
  const enum_conversion ndmp_##V##9_auth_type[] = {NO_DEFAULT, AUTH_TYPE_ROWS(V), END_ROW};       \
  const enum_conversion ndmp_##V##9_connect_reason[] = {NO_DEFAULT, CONNECT_REASON_ROWS(V),       \
                                                        END_ROW};                                 \
  const enum_conversion ndmp_##V##9_data_halt_reason[] = {NO_DEFAULT,                             \
                                                          DATA_HALT_REASON_ROWS(V), END_ROW};     \
  const enum_conversion ndmp_##V##9_data_state[] = {                                              \
      NO_DEFAULT, DATA_STATE_ROWS(V), SAME(V, DATA_STATE_CONNECTED),                              \
      SAME(V, DATA_STATE_LISTEN), END_ROW};                                                       \
  const enum_conversion ndmp_##V##9_file_type[] = {                                               \
      {NDMP##V##_FILE_OTHER, -1}, FILE_TYPE_ROWS(V), SAME(V, FILE_REGISTRY),                      \
      SAME(V, FILE_OTHER), END_ROW};                                                              \
  const enum_conversion ndmp_##V##9_addr_type[] = {NO_DEFAULT, ADDR_TYPE_ROWS(V), END_ROW};       \
  const enum_conversion ndmp_##V##9_mover_halt_reason[] = {                                       \
      NO_DEFAULT, MOVER_HALT_REASON_ROWS(V), END_ROW};                                            \
  const enum_conversion ndmp_##V##9_mover_mode[] = {NO_DEFAULT, MOVER_MODE_ROWS(V), END_ROW};     \
  const enum_conversion ndmp_##V##9_mover_pause_reason[] = {                                      \
      NO_DEFAULT, MOVER_PAUSE_REASON_ROWS(V), SAME(V, MOVER_PAUSE_EOW), END_ROW};                 \
  const enum_conversion ndmp_##V##9_mover_state[] = {NO_DEFAULT, MOVER_STATE_ROWS(V), END_ROW};   \
  const enum_conversion ndmp_##V##9_tape_mtio_op[] = {NO_DEFAULT, TAPE_MTIO_OP_ROWS(V), END_ROW}; \
  const enum_conversion ndmp_##V##9_tape_open_mode[] = {NO_DEFAULT, TAPE_OPEN_MODE_ROWS(V),       \
                                                        END_ROW};                                 \
  const enum_conversion ndmp_##V##9_log_type[] = {{NDMP##V##_LOG_NORMAL, -1}, LOG_TYPE_ROWS(V),   \
                                                  END_ROW};

// Version 2.

const enum_conversion ndmp_29_auth_type[] = {NO_DEFAULT, AUTH_TYPE_ROWS(2), END_ROW};
// The version 2 tables are written out one by one because they differ from TABLES_34.
const enum_conversion ndmp_29_connect_reason[] = {NO_DEFAULT, CONNECT_REASON_ROWS(2), END_ROW};
const enum_conversion ndmp_29_data_halt_reason[] = {NO_DEFAULT, DATA_HALT_REASON_ROWS(2),
                                                    END_ROW};
// Version 2 spells the recover operations RESTORE.
const enum_conversion ndmp_29_data_operation[] = {NO_DEFAULT, DATA_OPERATION_ROWS(2, RESTORE),
                                                  END_ROW};
// Version 9 CONNECTED and LISTEN are ACTIVE in version 2.
const enum_conversion ndmp_29_data_state[] = {
    NO_DEFAULT, DATA_STATE_ROWS(2), {NDMP2_DATA_STATE_ACTIVE, NDMP9_DATA_STATE_CONNECTED},
    {NDMP2_DATA_STATE_ACTIVE, NDMP9_DATA_STATE_LISTEN}, END_ROW};
// Version 2 errors have no CONNECT_ERR or later codes, so those version 9 codes fall back to
// NDMP2_UNDEFINED_ERR.
const enum_conversion ndmp_29_error[] = {ERROR_DEFAULT(2), ERROR_ROWS_2(2), END_ROW};
// With NO_DEFAULT and no REGISTRY or OTHER rows, those version 9 file types give -1 for version 2.
const enum_conversion ndmp_29_file_type[] = {NO_DEFAULT, FILE_TYPE_ROWS(2), END_ROW};
// Version 2's address table is named mover_addr_type rather than addr_type.
const enum_conversion ndmp_29_mover_addr_type[] = {NO_DEFAULT, ADDR_TYPE_ROWS(2), END_ROW};
const enum_conversion ndmp_29_mover_halt_reason[] = {NO_DEFAULT, MOVER_HALT_REASON_ROWS(2),
                                                     END_ROW};
const enum_conversion ndmp_29_mover_mode[] = {NO_DEFAULT, MOVER_MODE_ROWS(2), END_ROW};
const enum_conversion ndmp_29_mover_pause_reason[] = {NO_DEFAULT, MOVER_PAUSE_REASON_ROWS(2),
                                                      END_ROW};
const enum_conversion ndmp_29_mover_state[] = {NO_DEFAULT, MOVER_STATE_ROWS(2), END_ROW};
// Version 2 reports recovery status by error code, with TIMEOUT and other unlisted codes falling
// to FAILED_UNDEFINED_ERROR.
const enum_conversion ndmp_29_recovery_status[] = {RECOVERY_BY_ERROR_DEFAULT(2),
                                                   RECOVERY_BY_ERROR_ROWS(2), END_ROW};
const enum_conversion ndmp_29_tape_mtio_op[] = {NO_DEFAULT, TAPE_MTIO_OP_ROWS(2), END_ROW};
// Version 2 has no read-write mode: its WRITE_MODE is one.
const enum_conversion ndmp_29_tape_open_mode[] = {
    NO_DEFAULT, SAME(2, TAPE_READ_MODE), {NDMP2_TAPE_WRITE_MODE, NDMP9_TAPE_RDWR_MODE},
    END_ROW};

// Version 3.

TABLES_34(3)
const enum_conversion ndmp_39_data_operation[] = {NO_DEFAULT, DATA_OPERATION_ROWS(3, RESTORE),
                                                  END_ROW};
// For example, NDMP9_SEQUENCE_NUM_ERR has no version 3 row and becomes NDMP3_UNDEFINED_ERR.
const enum_conversion ndmp_39_error[] = {ERROR_DEFAULT(3), ERROR_ROWS_3(3), END_ROW};
// Version 3 also reports recovery status by error code, sharing the version 2 rows.
const enum_conversion ndmp_39_recovery_status[] = {RECOVERY_BY_ERROR_DEFAULT(3),
                                                   RECOVERY_BY_ERROR_ROWS(3), END_ROW};

// Version 4.

TABLES_34(4)
const enum_conversion ndmp_49_data_operation[] = {NO_DEFAULT, DATA_OPERATION_ROWS(4, RECOVER),
                                                  END_ROW};
// Includes every version 3 row plus the seven version 4 additions.
const enum_conversion ndmp_49_error[] = {ERROR_DEFAULT(4), ERROR_ROWS_4(4), END_ROW};
// Version 4 has its own recovery status values. The first row sends any unlisted value to
// RECOVERY_FAILED_UNDEFINED_ERROR in both directions.
const enum_conversion ndmp_49_recovery_status[] = {
    SAME(4, RECOVERY_FAILED_UNDEFINED_ERROR),
    SAME(4, RECOVERY_SUCCESSFUL),
    SAME(4, RECOVERY_FAILED_PERMISSION),
    SAME(4, RECOVERY_FAILED_NOT_FOUND),
    SAME(4, RECOVERY_FAILED_NO_DIRECTORY),
    SAME(4, RECOVERY_FAILED_OUT_OF_MEMORY),
    SAME(4, RECOVERY_FAILED_IO_ERROR),
    SAME(4, RECOVERY_FAILED_UNDEFINED_ERROR),
    END_ROW};
