/*
 * Turns a filer's file-system and backup-type records into JSON rows, one object per record in
 * input order. Every text field, and every env name and value, passes through the UTF-8 repair
 * before it goes into a row, while sizes and flags are copied as they are. Both converters return
 * true on every path.
 */
#include "ndmp/websvcs_agent/json_rpc_ndmp_rows.h"

#include <map>
#include <string>

#include "platform/yajl/utf8_check.h"

using json_spirit::Array;
using json_spirit::Object;

namespace {

// Filers send names in whatever encoding their volumes use; a byte that is
// not UTF-8 would make the whole reply unwritable.
std::string text(const std::string& name) { return utf8_replace_invalid(name); }

// Entries are visited in std::map key order, which sorts the raw bytes. That order need not match
// the order of the repaired names.
Object env_object(const std::map<std::string, std::string>& env) {
  Object obj;
  for (const auto& e : env) obj[text(e.first)] = text(e.second);
  return obj;
}

}  // namespace

bool convert_fsinfo(const std::vector<ndmp::File_System_Info>& records, Array& rows) {
  // The array is cleared first, so a reused array holds only this call's rows. An empty input
  // gives an empty array.
  rows.clear();
  for (const ndmp::File_System_Info& fs : records) {
    Object row;
    row["logical_device"] = text(fs.logical_device);
    row["physical_device"] = text(fs.physical_device);
    row["type"] = text(fs.type);
    row["status"] = text(fs.status);
    row["total_size"] = fs.total_size;
    row["used_size"] = fs.used_size;
    row["avail_size"] = fs.avail_size;
    row["total_inodes"] = fs.total_inodes;
    row["used_inodes"] = fs.used_inodes;
    row["env"] = env_object(fs.env);
    rows.push_back(std::move(row));
  }
  return true;
}

bool convert_butype_info(const std::vector<ndmp::Backup_Type_Info>& records, Array& rows) {
  rows.clear();
  for (const ndmp::Backup_Type_Info& b : records) {
    Object row;
    row["name"] = text(b.butype_name);
    row["backup_file_history"] = b.backup_file_history;
    row["backup_filelist"] = b.backup_filelist;
    row["recover_filelist"] = b.recover_filelist;
    row["backup_direct"] = b.backup_direct;
    row["recover_direct"] = b.recover_direct;
    row["backup_incremental"] = b.backup_incremental;
    row["recover_incremental"] = b.recover_incremental;
    row["backup_utf8"] = b.backup_utf8;
    row["recover_utf8"] = b.recover_utf8;
    row["backup_fh_file"] = b.backup_fh_file;
    row["backup_fh_dir"] = b.backup_fh_dir;
    row["recover_file_history"] = b.recover_file_history;
    row["recover_fh_file"] = b.recover_fh_file;
    row["recover_fh_dir"] = b.recover_fh_dir;
    row["default_env"] = env_object(b.default_env);
    rows.push_back(std::move(row));
  }
  return true;
}
