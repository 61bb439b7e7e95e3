#include "ndmp/agent/summary_place.h"

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"

namespace ndmp {

namespace {

const char* const OWNER_KEYS[] = {"pool_uuid", "subdir", "name"};

std::string Summary_Owner::*const OWNER_MEMBERS[] = {&Summary_Owner::pool_uuid, &Summary_Owner::subdir,
                                                      &Summary_Owner::name};

std::string image_text(const std::string& subdir, const std::string& name) {
  return subdir.empty() ? name : subdir + "/" + name;
}

}  // namespace

Summary_Place summary_place(const std::string* present, const Summary_Owner& image, std::string& why) {
  if (!present) return SUMMARY_PLACE_FREE;
  json_spirit::Value summary;
  std::string parse_why;
  if (!json_spirit::parse_json(*present, summary, &parse_why) || summary.type() != json_spirit::obj_type) {
    why = "a summary that cannot be read holds the place of the summary of " + image_text(image.subdir, image.name);
    return SUMMARY_PLACE_HELD;
  }
  Summary_Owner owner;
  for (size_t i = 0; i < sizeof OWNER_KEYS / sizeof OWNER_KEYS[0]; ++i) {
    const std::string* value = json_spirit::object_get_str(summary.get_obj(), OWNER_KEYS[i]);
    if (!value) {
      why = "a summary that names no image holds the place of the summary of " +
            image_text(image.subdir, image.name);
      return SUMMARY_PLACE_HELD;
    }
    owner.*OWNER_MEMBERS[i] = *value;
  }
  if (owner.pool_uuid == image.pool_uuid && owner.subdir == image.subdir && owner.name == image.name)
    return SUMMARY_PLACE_STALE;
  why = "the summary of image " + image_text(owner.subdir, owner.name) + " of pool " + owner.pool_uuid +
        " holds the place of the summary of " + image_text(image.subdir, image.name);
  return SUMMARY_PLACE_HELD;
}

json_spirit::Object summary_object(uint64_t set_size, uint64_t set_storage_size, const Summary_Owner& image) {
  json_spirit::Object summary;
  summary["set_size"] = json_spirit::Value(set_size);
  summary["set_storage_size"] = json_spirit::Value(set_storage_size);
  for (size_t i = 0; i < sizeof OWNER_KEYS / sizeof OWNER_KEYS[0]; ++i)
    summary[OWNER_KEYS[i]] = json_spirit::Value(image.*OWNER_MEMBERS[i]);
  return summary;
}

}  // namespace ndmp
