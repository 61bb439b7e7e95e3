// Makes zstd's chunk compression and decompression throw std::bad_alloc in
// this test program, as a codec out of memory would, to show what the store
// does when a compression worker fails.
#pragma once

namespace test {

// While alive, every zstd compress2 / decompressDCtx call throws.
class Codec_Fault {
 public:
  Codec_Fault();
  ~Codec_Fault();
  Codec_Fault(const Codec_Fault&) = delete;
  Codec_Fault& operator=(const Codec_Fault&) = delete;
};

}  // namespace test
