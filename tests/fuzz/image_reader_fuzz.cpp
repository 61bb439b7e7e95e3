// Arbitrary bytes as a stored image: never a crash, never more bytes than
// asked, and an image either reads to its end or fails saying why.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/storage/fd_io.h"
#include "platform/storage/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the size of the reads, the rest is the file.
  const size_t record = size_t{1} << (data[0] % 21);
  const int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0 || !storage::write_all(fd, data + 1, size - 1) || lseek(fd, 0, SEEK_SET) != 0) abort();
  storage::Image_Reader reader(fd);
  std::string why;
  if (reader.start(why)) {
    std::vector<unsigned char> buf(record);
    for (;;) {
      const ssize_t n = reader.read(buf.data(), buf.size(), why);
      if (n < 0) {
        if (why.empty()) abort();
        break;
      }
      if (static_cast<size_t>(n) > record) abort();
      if (n == 0) break;
    }
  } else if (why.empty()) {
    abort();
  }
  close(fd);
  return 0;
}
