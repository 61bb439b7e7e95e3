/*
 * The storage client over pools on local disk. An image is the file
 * <pool>/<path> in the stored layout of image_format.h. What a backup
 * relies on:
 * - `write` takes all of its bytes or fails, and after a failure the image
 *   can only be thrown away;
 * - an image appears under its name only when `close` succeeded, synced;
 *   one never closed leaves nothing behind;
 * - `read` gives exactly the bytes asked for, fewer only where the image
 *   ends or where damage follows the sound bytes it gives (the next call
 *   then gives -1), 0 only at its checked end, and -1 for a damaged or
 *   cut image.
 */
#ifndef PLATFORM_STORAGE_CLIENT_IO_H
#define PLATFORM_STORAGE_CLIENT_IO_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/client_io_options.h"
#include "platform/storage/image_file.h"
#include "platform/storage/image_reader.h"
#include "platform/storage/image_writer.h"
#include "platform/storage/pool_folder.h"
#include "platform/storage/rate_throttle.h"
#include "platform/storage/uri_parser.h"

// The open image: its bytes in and out.
class Client_IO : public Client_IO_Base {
 public:
  Client_IO(const Client_IO&) = delete;
  Client_IO& operator=(const Client_IO&) = delete;

  bool is_open() const { return file_.is_open(); }
  // `length` when all of it was taken, 0 on failure (and for no bytes).
  size_t write(const void* data, size_t length);
  // See above; `error()` says why it was -1.
  ssize_t read(void* buffer, size_t length);
  // The bytes the image last closed takes on disk.
  uint64_t storage_size() const { return storage_size_; }
  // The last failure, "" when there was none since the last open.
  const char* error() const { return error_.c_str(); }

 protected:
  explicit Client_IO(storage::Storage_Clock* clock) : clock_(clock) {}
  ~Client_IO() = default;

  bool fail(const std::string& why);
  // Drops the open image; one being written is removed.
  void drop_image();

  storage::Storage_Clock* clock_;
  storage::Image_File file_;
  std::unique_ptr<storage::Image_Writer> writer_;
  std::unique_ptr<storage::Image_Reader> reader_;
  storage::Rate_Throttle throttle_;
  std::string path_;
  bool finished_ = false;  // the image being written is whole and synced
  bool left_published_ = false;
  uint64_t storage_size_ = 0;
  std::string error_;
};

// The connection to a pool, and the opening and closing of its images.
class Client_IO_Ex : public Client_IO {
 public:
  // Rate limits wait on `clock`, the system's when null.
  explicit Client_IO_Ex(storage::Storage_Clock* clock = nullptr);
  ~Client_IO_Ex();

  // The pool that `uri` names, with `options` for what follows. Connecting
  // again replaces the pool, but not while an image is open.
  bool connect(const URI& uri, const Options& options);
  // `path` ("folder/.../name") below the pool, for reading (OPEN_READ) or
  // writing (OPEN_WRITE); `offset` and `flags` must be 0.
  bool open(const std::string& path, int mode, uint64_t offset, int flags);
  // Makes the image being written whole and synced, its storage_size()
  // known, without publishing it yet: close() then publishes it. On
  // failure the image is removed.
  bool finish();
  // Whether the image being written can still take its name at close():
  // false, saying why, once another writer has published one there.
  bool name_is_free();
  // Ends the image: one being written is published, or removed on failure,
  // unless the failure came after it took its name and it cannot be taken
  // back (it replaced another image, or its name could not be removed):
  // then it stays published, and left_published() tells so.
  bool close();
  // Whether the last close() of an image being written failed yet left
  // the image published under its name.
  bool left_published() const { return left_published_; }
  // Removes the published image at `path`; true when it is gone (or was
  // never there). Not while an image is open.
  bool remove(const std::string& path);
  // Removes the empty folder at `path` below the pool; true when it is
  // gone (or was never there), false when it holds something.
  bool remove_folder(const std::string& path);
  // The names in the folder at `path` below the pool, "." and ".." left
  // out; none when there is no folder there.
  bool list(const std::string& path, std::vector<std::string>& names);
  // Leaves the pool; an image still open is dropped.
  void disconnect();

 private:
  bool open_for_write(int folder_fd, const std::string& name, uint32_t codec, uint32_t chunk_size,
                      std::unique_ptr<storage::Chunk_Codec> chunk_codec, int workers);
  bool open_for_read(int folder_fd, const std::string& name, int workers);

  storage::Pool_Folder pool_;
  Options options_;
};

#endif
