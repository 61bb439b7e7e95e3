// One prepared SQLite statement, finalized at the end of the scope. Values
// only ever enter a statement through bind().
#ifndef PLATFORM_PRODUCT_SERVER_SQL_STATEMENT_H
#define PLATFORM_PRODUCT_SERVER_SQL_STATEMENT_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace product_server {

class SQL_Statement {
 public:
  SQL_Statement(sqlite3* db, const char* sql);
  ~SQL_Statement();
  SQL_Statement(const SQL_Statement&) = delete;
  SQL_Statement& operator=(const SQL_Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // Parameters count from 1. Each returns *this so that binds chain.
  SQL_Statement& bind(int index, const std::string& text);
  SQL_Statement& bind(int index, int64_t number);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // step() until done; true when every step succeeded.
  bool run();

  std::string text(int column) const;
  int64_t number(int column) const;
  bool bound() const { return bound_ok_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool bound_ok_ = true;
};

}  // namespace product_server

#endif
