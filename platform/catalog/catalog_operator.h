// The catalog of backup sets on the product server: its views and the
// commit of a set. A set is recorded whole or not at all.
#ifndef PLATFORM_CATALOG_CATALOG_OPERATOR_H
#define PLATFORM_CATALOG_CATALOG_OPERATOR_H

#include <string>

#include "platform/catalog/backup_set.h"
#include "platform/json_value/json_spirit_value.h"

class Catalog_Operator {
 public:
  // `flags`: none defined yet; pass -1 or 0. `max_seconds_retry` bounds how
  // long a call keeps trying to reach the server (at least one attempt).
  Catalog_Operator(int flags, int max_seconds_retry);

  // The view `view` ("last_instance", "incarnations", ...) of the catalog
  // `module` for `params` (an object of texts, integers and booleans, each
  // a query pair). True when `out` holds the view's result; `out` is left
  // as it was otherwise.
  bool get_view(const std::string& module, const std::string& view, const json_spirit::Value& params,
                json_spirit::Value& out);

  // Records `set` in its module's catalog. `wait`: the answer is awaited
  // (the only way there is). True when the catalog holds the set. Busy
  // answers are tried again as every call to the server does (Retry_Rule);
  // failures to reach it and its other 5xx answers until
  // `max_seconds_retry` (at least 1) has passed: a set committed twice is
  // recorded once.
  bool commit(const Backup_Set& set, bool wait);

  // Why the last call failed.
  const std::string& error() const { return error_; }

 private:
  int max_seconds_retry_;
  std::string error_;
};

// Whether the set `catalog_uuid` in the pool `pool_uuid` can be read: a
// negative value when that cannot be asked, 0 offline, positive online.
int is_catalog_online(const std::string& pool_uuid, const std::string& catalog_uuid);

// The first record of "rows" in the answer to the catalog URL `url` (path
// and query string). `attempts` bounds the tries to reach the server;
// `max_seconds` bounds them in time, and the repeats of a lookup that the
// server answered with a 5xx; negative: no time bound and no repeat. Busy
// answers are tried again all the same. True when `out` holds an object.
bool read_first_catalog(const std::string& url, json_spirit::Value& out, int attempts, int max_seconds);

#endif
