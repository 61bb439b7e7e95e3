/*
 * Builds a backup set's catalog record: the kind's own members, then the pieces and storages
 * arrays and the first storage's pool. The record is swapped in only on success.
 */
#include "platform/catalog/backup_set.h"

bool Backup_Set::to_object(json_spirit::Object& record, std::string& error) const {
  using namespace json_spirit;
  Object out;
  if (!members(out, error)) return false;
  // A set with no storage, or whose first pool is empty, leaves record untouched.
  if (storages_.empty() || storages_.front().pool_uuid.empty())
    return error = "a backup set needs the pool it is stored in", false;
  Array pieces, storages;
  for (const Piece& p : pieces_) {
    Object piece;
    piece["name"] = p.name;
    piece["size"] = p.size;
    pieces.push_back(std::move(piece));
  }
  for (const Backup_Set_Storage& s : storages_) {
    Object storage;
    storage["pool_uuid"] = s.pool_uuid;
    storage["size"] = s.size;
    storages.push_back(std::move(storage));
  }
  out["pieces"] = std::move(pieces);
  out["storages"] = std::move(storages);
  out["pool_uuid"] = storages_.front().pool_uuid;
  record.swap(out);
  return true;
}
