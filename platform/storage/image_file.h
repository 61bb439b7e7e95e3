/*
 * The file of one image in its folder. An image being written lives under
 * a hidden temporary name and gets its own name only when it is published
 * whole; closed unpublished, it is removed.
 */
#ifndef PLATFORM_STORAGE_IMAGE_FILE_H
#define PLATFORM_STORAGE_IMAGE_FILE_H

#include <cstdint>
#include <string>

namespace storage {

class Image_File {
 public:
  Image_File() = default;
  ~Image_File() { close(); }
  Image_File(const Image_File&) = delete;
  Image_File& operator=(const Image_File&) = delete;

  // A new image `name` (mode 0640) in the folder `folder_fd`, which it takes
  // over even on failure. Refused when `name` exists, unless `overwrite`.
  bool create(int folder_fd, const std::string& name, bool overwrite, std::string& why);
  // The image `name` in `folder_fd` (taken over), for reading.
  bool open(int folder_fd, const std::string& name, std::string& why);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Data synced, renamed to its name (not over an existing image unless
  // `overwrite` was given), folder synced; `size` is the bytes on disk.
  // Closed afterwards; after a failure neither name is left.
  bool publish(uint64_t& size, std::string& why);
  // Closes; an image being written and not published is removed.
  void close();

 private:
  int folder_fd_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string temp_;  // empty when reading or published
  bool overwrite_ = false;
};

}  // namespace storage

#endif
