/*
 * Serves backup images from a pool of folders on this host. connect opens the pool. open turns an
 * image path into a folder descriptor and creates a writer or a reader on the image file. write
 * and read pass bytes through that object under a rate throttle. One image is open at a time.
 * Writing ends with finish and then close, which publishes the file, and drop_image releases the
 * writer, the reader and the file. Each failure is stored in error_ through fail, which returns
 * false so that callers can return it directly.
 */
#include "platform/storage/client_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>


const char* const Client_IO_Base::MOUNTED_DEVICE_OPTION = "X-Mounted-Device";

// Always false, so `ok || fail(...)` keeps a true result and records the reason for a false one.
bool Client_IO::fail(const std::string& why) {
  error_ = why;
  return false;
}

// The writer and reader are given up before the file whose descriptor they were built on is
// closed.
void Client_IO::drop_image() {
  finished_ = false;
  writer_.reset();
  reader_.reset();
  file_.close();
}

size_t Client_IO::write(const void* data, size_t length) {
  std::string why;
  if (!writer_) {
    fail(is_open() ? "the image is open for reading" : "no image is open");
    return 0;
  }
  // The throttle waits before the transfer and is charged afterwards, only with bytes that went
  // through.
  throttle_.wait();
  if (!writer_->write(data, length, why)) {
    fail(path_ + ": " + why);
    return 0;
  }
  throttle_.charge(length);
  return length;
}

ssize_t Client_IO::read(void* buffer, size_t length) {
  if (!reader_) {
    fail(is_open() ? "the image is open for writing" : "no image is open");
    return -1;
  }
  throttle_.wait();
  std::string why;
  // Only a negative count is a failure; any other count is passed on and charged as it is.
  const ssize_t n = reader_->read(buffer, length, why);
  if (n < 0) fail(path_ + ": " + why);
  else throttle_.charge(static_cast<size_t>(n));
  return n;
}

Client_IO_Ex::Client_IO_Ex(storage::Storage_Clock* clock) : Client_IO(clock) {}

Client_IO_Ex::~Client_IO_Ex() { disconnect(); }

bool Client_IO_Ex::connect(const URI& uri, const Options& options) {
  // An open image is not dropped by a new connection; the call is refused instead.
  if (is_open()) return fail("cannot connect while image " + path_ + " is open");
  disconnect();
  // Both lanfree schemes are served from the local pool, with the device check below.
  const bool lanfree = uri.scheme == "lanfree" || uri.scheme == "lanfrees";
  if (uri.scheme != "file" && !lanfree) return fail("storage scheme \"" + uri.scheme + "\" is not served");
  // A file URI may name no host or localhost, and no other host.
  if (uri.scheme == "file" && !uri.host.empty() && uri.host != "localhost")
    return fail("a file pool is on this host, not on " + uri.host);
  // Format versions newer than this build writes are refused.
  if (options.format_version > storage::IMAGE_FORMAT_VERSION)
    return fail("image format " + std::to_string(options.format_version) + " is not known");
  std::string why;
  if (!pool_.open(uri.path, why)) return fail(why);
  if (lanfree) {
    // The job found the pool on this device; writing elsewhere (the device
    // gone, the folder on another disk) would defeat LAN-free transfer.
    const auto it = options.extra_options.find(MOUNTED_DEVICE_OPTION);
    // The option must be present and equal the pool's device. Otherwise the pool just opened is
    // closed again, leaving the object disconnected.
    if (it == options.extra_options.end() || it->second != pool_.device()) {
      const std::string mounted = it == options.extra_options.end() ? "none" : it->second;
      const std::string found = pool_.device();
      pool_.close();
      return fail("LAN-free pool " + uri.path + " is on device " + found + ", the mounted device is " + mounted);
    }
  }
  // The options are kept only once the connection has succeeded.
  options_ = options;
  return true;
}

void Client_IO_Ex::disconnect() {
  drop_image();
  pool_.close();
}

bool Client_IO_Ex::open(const std::string& path, int mode, uint64_t offset, int flags) {
  if (!pool_.is_open()) return fail("not connected to a pool");
  if (is_open()) return fail("image " + path_ + " is open");
  if (mode != OPEN_READ && mode != OPEN_WRITE) return fail("open mode " + std::to_string(mode) + " is not known");
  if (offset != 0 || flags != 0) return fail("an offset or flags in open are not served");
  std::vector<std::string> folders;
  std::string name, why;
  if (!storage::split_image_path(path, folders, name, why)) return fail(why);
  // A write that cannot be served makes no folders.
  uint32_t codec = storage::CODEC_NONE;
  std::unique_ptr<storage::Chunk_Codec> chunk_codec;
  // A negative count means the default, for example 4 on an 8-core host.
  const int workers =
      options_.compression_workers < 0 ? storage::default_compression_workers() : options_.compression_workers;
  // The writer's own codec gets no threads of its own; `workers` goes to the writer's tuning
  // instead.
  if (mode == OPEN_WRITE && (!storage::image_codec_of_method(options_.compression_method, codec, why) ||
                             !storage::make_chunk_codec(codec, options_.compression_level, 0, chunk_codec, why)))
    return fail(why);
  const int folder_fd = pool_.open_folders(folders, mode == OPEN_WRITE, why);
  if (folder_fd < 0) return fail(why);
  // The last error is cleared, and path_ set, only once the folders are open, so that failures
  // from here on name the image.
  error_.clear();
  storage_size_ = 0;
  path_ = path;
  const bool ok = mode == OPEN_WRITE ? open_for_write(folder_fd, name, codec, storage::chunk_size_for(codec, workers),
                                                      std::move(chunk_codec), workers)
                                     : open_for_read(folder_fd, name, workers);
  // A failed open leaves no writer, reader or file behind.
  if (!ok) drop_image();
  return ok;
}

bool Client_IO_Ex::remove(const std::string& path) {
  if (!pool_.is_open()) return fail("not connected to a pool");
  if (is_open()) return fail("image " + path_ + " is open");
  std::vector<std::string> folders;
  std::string name, why;
  if (!storage::split_image_path(path, folders, name, why)) return fail(why);
  const int folder_fd = pool_.open_folders(folders, false, why);
  // A missing folder means the image is not there either, which counts as removed.
  if (folder_fd < 0) return errno == ENOENT ? true : fail(why);
  const bool removed = ::unlinkat(folder_fd, name.c_str(), 0) == 0;
  // The folder is fsynced only when a name was actually unlinked.
  const int err = removed ? 0 : errno;
  // The removal is made durable like a publication is.
  const bool synced = !removed || ::fsync(folder_fd) == 0;
  ::close(folder_fd);
  // An image that is already gone is a success.
  if (!removed && err != ENOENT) return fail(path + ": " + std::strerror(err));
  if (!synced) return fail(path + ": removal not synced");
  return true;
}

bool Client_IO_Ex::remove_folder(const std::string& path) {
  if (!pool_.is_open()) return fail("not connected to a pool");
  std::vector<std::string> folders;
  std::string name, why;
  if (!storage::split_image_path(path, folders, name, why)) return fail(why);
  const int folder_fd = pool_.open_folders(folders, false, why);
  if (folder_fd < 0) return errno == ENOENT ? true : fail(why);
  const bool removed = ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) == 0;
  const int err = removed ? 0 : errno;
  ::close(folder_fd);
  // A folder that is already gone is a success.
  if (!removed && err != ENOENT) return fail(path + ": " + std::strerror(err));
  return true;
}

bool Client_IO_Ex::list(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (!pool_.is_open()) return fail("not connected to a pool");
  std::vector<std::string> folders;
  std::string name, why;
  if (!storage::split_image_path(path, folders, name, why)) return fail(why);
  // The last part of the path is the folder being listed, so it is opened as a folder too.
  folders.push_back(name);
  const int folder_fd = pool_.open_folders(folders, false, why);
  // A path that does not exist, or that is a file, lists as empty.
  if (folder_fd < 0) return errno == ENOENT || errno == ENOTDIR ? true : fail(why);
  // fdopendir takes over folder_fd, so closedir closes it; close is called only when fdopendir
  // fails.
  DIR* dir = ::fdopendir(folder_fd);
  if (!dir) {
    const int err = errno;
    ::close(folder_fd);
    return fail(path + ": " + std::strerror(err));
  }
  // errno is reset before each readdir so that an error can be told from the end of the listing.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(path + ": " + std::strerror(err));
  return true;
}

bool Client_IO_Ex::open_for_write(int folder_fd, const std::string& name, uint32_t codec, uint32_t chunk_size,
                                  std::unique_ptr<storage::Chunk_Codec> chunk_codec, int workers) {
  std::string why;
  if (!file_.create(folder_fd, name, options_.overwrite, why)) return fail(path_ + ": " + why);
  // The header records the codec, the level and the chunk size, which reading the image depends
  // on.
  const storage::Image_Header header{codec, options_.compression_level, chunk_size};
  storage::Writer_Tuning tuning;
  tuning.workers = workers;
  writer_ = std::make_unique<storage::Image_Writer>(file_.fd(), header, std::move(chunk_codec), tuning);
  if (!writer_->start(why)) return fail(path_ + ": " + why);
  // Writes are paced by the destination limits, and reads by the source limits.
  throttle_.reset(options_.rate_limits.dest_rate_limits, clock_);
  return true;
}

bool Client_IO_Ex::open_for_read(int folder_fd, const std::string& name, int workers) {
  std::string why;
  if (!file_.open(folder_fd, name, why)) return fail(path_ + ": " + why);
  reader_ = std::make_unique<storage::Image_Reader>(file_.fd(), workers);
  if (!reader_->start(why)) return fail(path_ + ": " + why);
  throttle_.reset(options_.rate_limits.src_rate_limits, clock_);
  return true;
}

bool Client_IO_Ex::finish() {
  if (!writer_) return fail(is_open() ? "the image is open for reading" : "no image is open");
  // After a successful finish, further calls do nothing, and close then only publishes.
  if (finished_) return true;
  std::string why;
  // A failed finish or sync drops the image, so it cannot be finished or published afterwards.
  if (!writer_->finish(why) || !file_.sync(storage_size_, why)) {
    drop_image();
    return fail(path_ + ": " + why);
  }
  finished_ = true;
  return true;
}

bool Client_IO_Ex::name_is_free() {
  if (!writer_) return fail(is_open() ? "the image is open for reading" : "no image is open");
  std::string why;
  return file_.name_is_free(why) || fail(path_ + ": " + why);
}

bool Client_IO_Ex::close() {
  if (!is_open()) return fail("no image is open");
  std::string why;
  bool ok = true;
  // publish sets this through its pointer argument; it is reset first so that a read or a failure
  // leaves it false.
  left_published_ = false;
  if (writer_) {
    // A writer that was not finished is finished here before it is published.
    ok = (finished_ || writer_->finish(why)) && file_.publish(storage_size_, why, &left_published_);
  } else {
    struct stat st;
    // For a read, storage_size_ becomes the file's size; if fstat fails it keeps the 0 set by
    // open.
    if (fstat(file_.fd(), &st) == 0) storage_size_ = static_cast<uint64_t>(st.st_size);
  }
  // The image is dropped whether or not closing succeeded.
  drop_image();
  return ok || fail(path_ + ": " + why);
}
