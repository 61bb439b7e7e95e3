/*
 * The summary of a written image lies in the job's folder under the
 * image's name, whatever the image's folder in the pool: images of one name
 * in several folders (chains of one job definition) share that place. A
 * summary therefore says which image it speaks for, and a close puts its
 * own only where no other image's summary lies.
 */
#ifndef NDMP_AGENT_SUMMARY_PLACE_H
#define NDMP_AGENT_SUMMARY_PLACE_H

#include <stdint.h>

#include <string>

#include "platform/json_value/json_value.h"

namespace ndmp {

/* The image a summary speaks for, by the description's keys. */
struct Summary_Owner {
  std::string pool_uuid;
  std::string subdir;
  std::string name;
};

enum Summary_Place {
  SUMMARY_PLACE_FREE,   /* nothing lies there */
  SUMMARY_PLACE_STALE,  /* a summary of this very image */
  SUMMARY_PLACE_HELD,   /* another image's summary, or what cannot be told */
};

/* Whose summary lies at the place of `image`'s summary: `present` is the
 * text of the file there, null when there is none. A summary of this very
 * image found by a close that still holds the image's name free is one a
 * close killed before it published left behind; a file that cannot be read
 * or names no image may speak for any image, so it holds the place. `why`
 * tells whose place it is when it is held. */
Summary_Place summary_place(const std::string* present, const Summary_Owner& image, std::string& why);

/* Reads `summary` as the summary of `image`, whose session wrote `written`
 * bytes to it: true, with its sizes, only when it names that image (its
 * pool, its folder, its name) and that size. A summary of another image
 * speaks for no close of this one; `why` says what it names. */
bool read_own_summary(const json_spirit::Value& summary, const Summary_Owner& image, uint64_t written,
                      uint64_t& set_size, uint64_t& set_storage_size, std::string& why);

/* The summary of `image`: bytes written, bytes stored, and the image. */
json_spirit::Object summary_object(uint64_t set_size, uint64_t set_storage_size, const Summary_Owner& image);

}  // namespace ndmp

#endif
