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
  RESTORE_CHAIN_UNREADABLE,  // an element is no object, or lacks its "seq", "level", "uuid" or "incarnation"
  RESTORE_CHAIN_BROKEN       // the set is not among them, nothing under it is a full backup, or two sets
                             // it rests on share a number
};

// Out of `sets` (catalog records, in any order), the chain that restores
// the set `uuid`, whose sequence number is `seq`: walking back from that
// set through the earlier sets of its own incarnation, each one whose level
// is below the level of the last one taken, down to a full backup (level
// 0). A set at the same level or above was superseded by a later one of a
// lower level (a cumulative backup after incrementals); sets of other
// incarnations, even of the same number, are no part of it. `chain` gets
// them oldest first; `why` says what is wrong.
Restore_Chain_Result restore_chain(const json_spirit::Array& sets, int64_t seq, const std::string& uuid,
                                   json_spirit::Array& chain, std::string& why);

}  // namespace ndmp

#endif
