/*
 * The file of one image in its folder. An image being written has no name
 * (an unnamed file, where the file system has them) or a hidden temporary
 * name (temp_names.h) that no open accepts, and gets its own name only when
 * it is published whole; closed unpublished, it is removed.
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
  // over even on failure. Refused when `name` exists, unless `overwrite`,
  // and for a temporary name. Temporary files of writers that died are
  // removed from the folder first.
  bool create(int folder_fd, const std::string& name, bool overwrite, std::string& why);
  // The image `name` in `folder_fd` (taken over), for reading; refused
  // for a temporary name and for anything but a regular file.
  bool open(int folder_fd, const std::string& name, std::string& why);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Whether the image being written can still be published under its
  // name: false, saying why, when something has taken the name since the
  // image was made (and it may not be replaced) or that cannot be told.
  bool name_is_free(std::string& why) const;
  // Data synced; `size` is the bytes on disk. Still not published, and
  // nothing more may be written: publish() takes this sync as its own.
  bool sync(uint64_t& size, std::string& why);
  // Data synced, renamed to its name (not over an existing image unless
  // `overwrite` was given), folder synced; `size` is the bytes on disk.
  // Closed afterwards. A failure leaves no new name; one after an image
  // replaced another (closing, syncing the folder) leaves it published, as
  // deleting it would lose the image it replaced too, and so does one whose
  // new name cannot be removed. `*left_published`, when given, tells
  // whether a failure left the image published.
  bool publish(uint64_t& size, std::string& why, bool* left_published = nullptr);
  // Closes; an image being written and not published is removed.
  void close();

 private:
  // True, closing and saying why, for a temporary name.
  bool refuse_temp_name(const std::string& name, std::string& why);

  int folder_fd_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string temp_;  // a named file being written, else empty
  bool unnamed_ = false;  // an unnamed file being written
  bool overwrite_ = false;
  bool synced_ = false;  // sync() was done since the image was made
  uint64_t synced_size_ = 0;
};

}  // namespace storage

#endif
