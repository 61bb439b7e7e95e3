#ifndef BRT_JSON_CTX_H
#define BRT_JSON_CTX_H

#include <cstdint>
#include <string>

// One frame of a streaming parse: an object or an array being read.
struct JSON_State {
  JSON_State(bool obj, uint64_t key = 0, uint64_t masks = 0) : obj(obj), key(key), masks(masks) {}

  bool obj;        // false for an array
  uint64_t key;    // bit of the current key, 0 when none or unknown
  uint64_t masks;  // bits of the keys whose values were stored
};

// A frame whose keys are free names: the current key's text as well.
struct JSON_State_Ex {
  JSON_State_Ex(bool obj, uint64_t key = 0, uint64_t masks = 0) : obj(obj), key(key), masks(masks) {}

  bool obj;
  uint64_t key;
  uint64_t masks;
  std::string name;
};

#endif
