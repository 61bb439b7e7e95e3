// A backup set as the catalog records it: what one backup run wrote, the
// pieces (images) it is made of and the storage they take in each pool.
#ifndef PLATFORM_CATALOG_BACKUP_SET_H
#define PLATFORM_CATALOG_BACKUP_SET_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json_value/json_spirit_value.h"

struct Backup_Set_Storage {
  Backup_Set_Storage(const std::string& pool_uuid, uint64_t size) : pool_uuid(pool_uuid), size(size) {}
  std::string pool_uuid;
  uint64_t size;
};

class Backup_Set {
 public:
  struct Piece {
    std::string name;
    uint64_t size;
  };

  virtual ~Backup_Set() {}

  void add_piece(const std::string& name, uint64_t bytes) { pieces_.push_back(Piece{name, bytes}); }
  void add_storage(const Backup_Set_Storage& storage) { storages_.push_back(storage); }
  const std::vector<Piece>& pieces() const { return pieces_; }
  const std::vector<Backup_Set_Storage>& storages() const { return storages_; }

  // The catalog module the set belongs to ("ndmp", ...).
  virtual const char* module() const = 0;
  // The record the catalog keeps: the kind's own members, then "pieces"
  // [{"name", "size"}], "storages" [{"pool_uuid", "size"}] and "pool_uuid"
  // (the first storage's pool). False, with `error` set, when the set
  // cannot be recorded as it stands.
  bool to_object(json_spirit::Object& record, std::string& error) const;

 protected:
  virtual bool members(json_spirit::Object& record, std::string& error) const = 0;

 private:
  std::vector<Piece> pieces_;
  std::vector<Backup_Set_Storage> storages_;
};

#endif
