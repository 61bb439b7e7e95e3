/*
 * Decides whose summary lies at the place of an image's summary, checks that a summary read back
 * speaks for the image whose session wrote it, and builds the summary a close places. Each summary
 * carries three owner keys: pool_uuid, subdir and name. They are read and written through one
 * table of keys and a parallel table of member pointers, so reading and writing use the same keys
 * in the same order. summary_place judges a file before a close places its own, read_own_summary
 * checks one, and summary_object makes one.
 */
#include "ndmp/agent/summary_place.h"

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"

namespace ndmp {

namespace {

// Each key pairs by index with the member in OWNER_MEMBERS, and both loops run to the size of
// OWNER_KEYS, so the two arrays must keep the same length and order.
const char* const OWNER_KEYS[] = {"pool_uuid", "subdir", "name"};

std::string Summary_Owner::*const OWNER_MEMBERS[] = {&Summary_Owner::pool_uuid, &Summary_Owner::subdir,
                                                      &Summary_Owner::name};

// An image with no subdir shows as its bare name: subdir "a" with name "b" gives "a/b".
std::string image_text(const std::string& subdir, const std::string& name) {
  return subdir.empty() ? name : subdir + "/" + name;
}

// The image `summary` names; false when it names none.
bool read_owner(const json_spirit::Object& summary, Summary_Owner& owner) {
  // Stops at the first key for which object_get_str gives no string, leaving owner partly filled;
  // callers use owner only when this returns true.
  for (size_t i = 0; i < sizeof OWNER_KEYS / sizeof OWNER_KEYS[0]; ++i) {
    const std::string* value = json_spirit::object_get_str(summary, OWNER_KEYS[i]);
    if (!value) return false;
    owner.*OWNER_MEMBERS[i] = *value;
  }
  return true;
}

// One image is one pool's: a name and folder alike in two pools are two.
bool same_image(const Summary_Owner& a, const Summary_Owner& b) {
  return a.pool_uuid == b.pool_uuid && a.subdir == b.subdir && a.name == b.name;
}

std::string owner_text(const Summary_Owner& owner) {
  return "the summary of image " + image_text(owner.subdir, owner.name) + " of pool " + owner.pool_uuid;
}

}  // namespace

Summary_Place summary_place(const std::string* present, const Summary_Owner& image, std::string& why) {
  // No file at the place: the close may put its summary there.
  if (!present) return SUMMARY_PLACE_FREE;
  json_spirit::Value summary;
  std::string parse_why;
  // Text that does not parse, or parses to something other than an object, cannot say which image
  // it is for, so it is kept rather than overwritten.
  if (!json_spirit::parse_json(*present, summary, &parse_why) || summary.type() != json_spirit::obj_type) {
    why = "a summary that cannot be read holds the place of the summary of " + image_text(image.subdir, image.name);
    return SUMMARY_PLACE_HELD;
  }
  Summary_Owner owner;
  if (!read_owner(summary.get_obj(), owner)) {
    why = "a summary that names no image holds the place of the summary of " + image_text(image.subdir, image.name);
    return SUMMARY_PLACE_HELD;
  }
  // STALE lets the caller replace the file; a match on name alone, in another folder or pool,
  // falls through to HELD.
  if (same_image(owner, image)) return SUMMARY_PLACE_STALE;
  why = owner_text(owner) + " holds the place of the summary of " + image_text(image.subdir, image.name);
  return SUMMARY_PLACE_HELD;
}

bool read_own_summary(const json_spirit::Value& summary, const Summary_Owner& image, uint64_t written,
                      uint64_t& set_size, uint64_t& set_storage_size, std::string& why) {
  // The phrase that every `why` set by this function starts from.
  const std::string own = "the summary of " + image_text(image.subdir, image.name) + " of pool " + image.pool_uuid;
  if (summary.type() != json_spirit::obj_type) {
    why = own + " is no object";
    return false;
  }
  const json_spirit::Object& obj = summary.get_obj();
  Summary_Owner owner;
  uint64_t size = 0, storage = 0;
  // Owner keys are checked before the sizes, and any missing one gives the same message, so `why`
  // does not tell which was missing.
  if (!read_owner(obj, owner) || !json_spirit::object_get(obj, "set_size", size) ||
      !json_spirit::object_get(obj, "set_storage_size", storage)) {
    why = own + " names no image or no sizes";
    return false;
  }
  if (!same_image(owner, image)) {
    why = "in the place of " + own + " lies " + owner_text(owner);
    return false;
  }
  // Only set_size is checked against what the session wrote; the outputs are set only on success,
  // so on false they keep the caller's values.
  if (size != written) {
    why = own + " tells " + std::to_string(size) + " bytes, where its session wrote " + std::to_string(written);
    return false;
  }
  set_size = size;
  set_storage_size = storage;
  return true;
}

json_spirit::Object summary_object(uint64_t set_size, uint64_t set_storage_size, const Summary_Owner& image) {
  json_spirit::Object summary;
  summary["set_size"] = json_spirit::Value(set_size);
  summary["set_storage_size"] = json_spirit::Value(set_storage_size);
  // The owner keys go in after the sizes, through the same tables read_owner walks, so a summary
  // made here names its image as read_owner expects.
  for (size_t i = 0; i < sizeof OWNER_KEYS / sizeof OWNER_KEYS[0]; ++i)
    summary[OWNER_KEYS[i]] = json_spirit::Value(image.*OWNER_MEMBERS[i]);
  return summary;
}

}  // namespace ndmp
