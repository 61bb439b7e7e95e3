// The REST resources of the stand-in. Every request must carry an accepted
// access key in the access-key header, else 401 and nothing else happens.
// One request a connection.
//
//   GET  /k2/r/storage/pools/info?pool_uuid=&device_uuid=&read_only=
//        the pool record (Pool_Info members); 404 for an unknown pool
//   GET  /k2/r/ndmp/host?uuid=              {"total": n, "rows": [host]}
//   GET  /k2/r/resources/minor?minor_resource_id=
//        {"total": n, "rows": [{"minor_resource_id", "name",
//         "extended_attrs": {"backup_type", "entries": [...]}}]}
//   POST /k2/r/v2/sets/commit?module=       body: the backup set object
//        (at least "uuid", "pool_uuid", "resource_uuid",
//        "minor_resource_id", "incarnation", "seq"); {"uuid": ...};
//        400 malformed, 409 another set under that uuid, or under its
//        seq in that pool or in that incarnation
//   GET  /k2/r/v2/sets/views/last_instance?module=&minor_resource_id=
//        the set of the highest "seq", {} when none
//   GET  /k2/r/v2/sets/views/incarnations?module=&pool_uuid=&minor_resource_id=&seq=
//        array of the chain's sets, oldest first; 404 for an unknown set
//   GET  /k2/r/v2/sets/restore/sets?uuid=&module=&resource_uuid=
//        {"total": n, "rows": [set]}
//   GET  /k2/r/v2/sets/online?pool_uuid=&uuid=   {"online": bool}
//
// A missing query parameter is 400. A body needs a Content-Length of at
// most 1 MiB (411, 413), checked with the key before anything of the body
// is read. Bodies of errors are {"error": text}.
#ifndef PLATFORM_PRODUCT_SERVER_SERVER_ROUTES_H
#define PLATFORM_PRODUCT_SERVER_SERVER_ROUTES_H

#include <httplib.h>

#include "platform/product_server/record_store.h"

namespace product_server {

void add_routes(httplib::Server& server, Record_Store& store);

}  // namespace product_server

#endif
