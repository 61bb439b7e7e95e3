/*
 * Wraps one sqlite3_stmt. The constructor prepares it, and each bind() records a failure in
 * bound_ok_ instead of returning it. step() then refuses to run a statement that failed either to
 * prepare or to bind. This lets callers chain binds and check a single result from step() or
 * run().
 */
#include "platform/product_server/sql_statement.h"

namespace product_server {

SQL_Statement::SQL_Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    // The handle is finalized and nulled after a failed prepare, so ok() reports false.
    // sqlite3_finalize accepts null.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

SQL_Statement::~SQL_Statement() { sqlite3_finalize(stmt_); }

SQL_Statement& SQL_Statement::bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so `text` may be destroyed before the statement
  // steps.
  if (!stmt_ || sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK)
    bound_ok_ = false;
  return *this;
}

SQL_Statement& SQL_Statement::bind(int index, int64_t number) {
  if (!stmt_ || sqlite3_bind_int64(stmt_, index, number) != SQLITE_OK) bound_ok_ = false;
  return *this;
}

int SQL_Statement::step() {
  // A failed prepare or bind yields SQLITE_MISUSE rather than stepping with missing parameters.
  if (!stmt_ || !bound_ok_) return SQLITE_MISUSE;
  return sqlite3_step(stmt_);
}

bool SQL_Statement::run() {
  int rc;
  // Result rows are stepped past and dropped; only the final code decides the answer.
  while ((rc = step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

std::string SQL_Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  // A SQL NULL column comes back as an empty string.
  if (!p) return std::string();
  // The length comes from sqlite3_column_bytes, taken after the text call, so bytes after an
  // embedded zero are kept.
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int64_t SQL_Statement::number(int column) const { return sqlite3_column_int64(stmt_, column); }

}  // namespace product_server
