/*
 * Keeps per-file-system state in a map keyed by name. Calls that change state create an entry on
 * first use through operator[], while const lookups use find and answer zero or a default state
 * for unknown names. backup() builds a header from the clock and the dates of lower levels,
 * set_date() keeps a header's upto as its level's date, and recovered() folds restored headers
 * into the restored state.
 */
#include "support/dump_filer.h"

#include <algorithm>

namespace test {

uint64_t Dump_Filer::make_changes(const std::string& fs, uint64_t n) {
  return volumes_[fs].clock += n;
}

uint64_t Dump_Filer::changes(const std::string& fs) const {
  const auto v = volumes_.find(fs);
  return v == volumes_.end() ? 0 : v->second.clock;
}

Dump_Header Dump_Filer::backup(const std::string& fs, int level, uint32_t change_bytes) const {
  Dump_Header h;
  h.fs_hash = dump_fs_hash(fs);
  h.level = level;
  h.change_bytes = change_bytes;
  const auto v = volumes_.find(fs);
  if (v == volumes_.end()) return h;
  // Dates only grow with the clock, so the latest is the largest.
  for (int lower = 0; lower < level; lower++) h.base = std::max(h.base, v->second.dates[lower]);
  h.upto = v->second.clock;
  return h;
}

void Dump_Filer::set_date(const std::string& fs, const Dump_Header& header) {
  volumes_[fs].dates[header.level] = header.upto;
}

uint64_t Dump_Filer::date(const std::string& fs, int level) const {
  const auto v = volumes_.find(fs);
  return v == volumes_.end() || level < 0 || level >= DUMP_LEVELS ? 0 : v->second.dates[level];
}

void Dump_Filer::recovered(const std::string& fs, const Dump_Header& header) {
  Volume& v = volumes_[fs];
  Restored_State& r = v.restored;
  if (header.level == 0) {
    // A full image restores the file system as it was, whatever was there.
    r = Restored_State();
    r.upto = header.upto;
    v.restored_from = header.fs_hash;
    return;
  }
  // restored_from is 0 before any restore, so the first image is never treated as coming from
  // another file system.
  const bool other_fs = v.restored_from != 0 && v.restored_from != header.fs_hash;
  // With upto 10 restored: an image with base 12 is a gap and is not applied; base 8 to upto 15
  // moves upto to 15; base 2 to upto 7 sets regressed and leaves upto at 10.
  if (header.base > r.upto || other_fs) {
    r.gap = true;
    return;
  }
  if (header.upto < r.upto) r.regressed = true;
  r.upto = std::max(r.upto, header.upto);
  v.restored_from = header.fs_hash;
}

Restored_State Dump_Filer::restored(const std::string& fs) const {
  const auto v = volumes_.find(fs);
  return v == volumes_.end() ? Restored_State() : v->second.restored;
}

void Dump_Filer::reset_restored() {
  for (auto& v : volumes_) {
    v.second.restored = Restored_State();
    v.second.restored_from = 0;
  }
}

}  // namespace test
