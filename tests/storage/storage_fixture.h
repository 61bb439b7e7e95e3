// A storage pool in a fresh folder, and images written into it and read back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/storage/client_io.h"
#include "support/temp_dir.h"

namespace test {

typedef std::vector<unsigned char> Bytes;

// `length` bytes of word-like text with noise: compressible, never trivial.
Bytes make_bytes(size_t length, uint32_t seed);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);

// What reading an image to its end gave.
struct Read_Result {
  Bytes bytes;
  bool zero_at_end = false;   // 0 came, and only after every byte
  bool failed = false;        // -1 came
  std::string error;
  int zeros = 0;              // how many 0 results
};

// Reads with `record`-sized calls until 0 or -1; a short count must be the
// last before 0.
Read_Result read_to_end(Client_IO_Ex& io, size_t record);

class Pool_Test : public ::testing::Test {
 protected:
  Pool_Test();

  // The options every test starts from.
  Client_IO_Base::Options options_;
  Temp_Dir dir_;
  std::string pool_;  // dir_/pool
  URI uri_;

  bool connect(Client_IO_Ex& io) { return io.connect(uri_, options_); }
  // Writes `data` in `record`-sized calls and closes; checks each step.
  void write_image(const std::string& path, const Bytes& data, size_t record = 65536);
  // Names in the folder `sub` of the pool (hidden ones too), sorted.
  std::vector<std::string> listing(const std::string& sub = "") const;
};

}  // namespace test
