// Which backups a restore replays: the dump-level rule over the sets of one
// incarnation.
#ifndef NDMP_JOB_RESTORE_CHAIN_H
#define NDMP_JOB_RESTORE_CHAIN_H

#include <cstdint>
#include <string>

#include "platform/json_value/json_spirit_value.h"

namespace ndmp {

enum Restore_Chain_Result {
  RESTORE_CHAIN_OK,
  RESTORE_CHAIN_UNREADABLE,  // an element is no object, or lacks its "seq" or "level"
  RESTORE_CHAIN_BROKEN       // the set is not among them, or nothing under it is a full backup
};

// Out of `sets` (catalog records of one incarnation, in any order), the
// chain that restores the set of sequence number `seq`: walking back from
// that set, each earlier set whose level is below the level of the last one
// taken, down to a full backup (level 0). A set at the same level or above
// was superseded by a later one of a lower level (a cumulative backup after
// incrementals). `chain` gets them oldest first; `why` says what is wrong.
Restore_Chain_Result restore_chain(const json_spirit::Array& sets, int64_t seq, json_spirit::Array& chain,
                                   std::string& why);

}  // namespace ndmp

#endif
