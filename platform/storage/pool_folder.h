/*
 * The folder of a storage pool and the folders of images below it. Image
 * paths come from description files and the wire, so every component is
 * one plain name, and no symbolic link below the pool is followed.
 */
#ifndef PLATFORM_STORAGE_POOL_FOLDER_H
#define PLATFORM_STORAGE_POOL_FOLDER_H

#include <string>
#include <vector>

namespace storage {

// Splits "a/b/name" into its folders and its name. False, saying why, for
// an empty path, an absolute one, or one with an empty, "." or ".."
// component or a NUL.
bool split_image_path(const std::string& path, std::vector<std::string>& folders, std::string& name,
                      std::string& why);

class Pool_Folder {
 public:
  Pool_Folder() = default;
  ~Pool_Folder() { close(); }
  Pool_Folder(const Pool_Folder&) = delete;
  Pool_Folder& operator=(const Pool_Folder&) = delete;

  // The folder at the absolute `path`, which must exist.
  bool open(const std::string& path, std::string& why);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // "major:minor" of the device whose file system holds the pool.
  const std::string& device() const { return device_; }

  // A new descriptor of the folder that `folders` name below the pool,
  // making missing ones (mode 0750) when `create`; -1, saying why, else.
  int open_folders(const std::vector<std::string>& folders, bool create, std::string& why) const;

 private:
  int fd_ = -1;
  std::string device_;
};

}  // namespace storage

#endif
