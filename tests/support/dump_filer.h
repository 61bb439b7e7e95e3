// What a dump filer keeps per file system: a logical clock of changes, the
// dump date of each level, and what restores brought back. Not
// thread-safe: the data service guards it.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

#include "support/dump_image.h"

namespace test {

// What the images recovered into a file system brought back.
struct Restored_State {
  uint64_t upto = 0;  // changes 1 to upto are restored
  // An image whose base lay beyond `upto` (changes between were never
  // restored), or that came from another file system than the level 0
  // image before it: it was not applied.
  bool gap = false;
  // An image that ended before `upto` was applied over it: the changes it
  // held brought back versions older than those already restored.
  bool regressed = false;
};

class Dump_Filer {
 public:
  // n more changes; the clock after them.
  uint64_t make_changes(const std::string& fs, uint64_t n);
  uint64_t changes(const std::string& fs) const;

  // What a level `level` backup starting now holds: the changes after the
  // latest date of a lower level (none for level 0) up to the clock.
  Dump_Header backup(const std::string& fs, int level, uint32_t change_bytes) const;
  // The backup of `header` ended well and asked for its date to be kept.
  void set_date(const std::string& fs, const Dump_Header& header);
  // The clock when the last dated backup of `level` started; 0 when none.
  uint64_t date(const std::string& fs, int level) const;

  // An image read back whole into `fs`: a level 0 one replaces the state,
  // a higher one adds its changes when they continue it.
  void recovered(const std::string& fs, const Dump_Header& header);
  Restored_State restored(const std::string& fs) const;
  // Every file system back to nothing restored.
  void reset_restored();

 private:
  struct Volume {
    uint64_t clock = 0;
    uint64_t dates[DUMP_LEVELS] = {};
    Restored_State restored;
    uint64_t restored_from = 0;  // fs_hash of the images restored; 0 before one
  };

  std::map<std::string, Volume> volumes_;
};

}  // namespace test
