/*
 * Builds the seed for an empty record store. It reads the access key file, or makes one with a
 * fresh random key when nothing exists at that path, then creates the pool folder. It returns a
 * JSON object with that key in access_keys and one pool whose url is the folder's file URI. Both
 * paths pass through brt::product_path first.
 */
#include "platform/product_server/default_seed.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/runtime/product_env.h"
#include "platform/storage/uri_parser.h"

namespace product_server {

const char* const DEFAULT_POOL_UUID = "default";
const char* const DEFAULT_POOL_FOLDER = "/var/opt/brenvik/vellisk3/pools/default";
const char* const DEFAULT_ACCESS_KEY_FILE = "/etc/opt/brenvik/vellisk3/product_server/access_key";

namespace {

// 24 random bytes become a 48-character key, with two lowercase hex digits per byte.
const size_t KEY_BYTES = 24;
const size_t MAX_KEY_FILE = 256;

// The buffer holds one byte more than MAX_KEY_FILE, so a read of 257 bytes shows the file is too
// large; O_NOFOLLOW makes a symlink fail to open.
bool read_key(const std::string& path, std::string& key, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return error = "cannot read " + path + ": " + std::strerror(errno), false;
  char buffer[MAX_KEY_FILE + 1];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0 || static_cast<size_t>(n) > MAX_KEY_FILE)
    return error = "no usable access key in " + path, false;
  // Trailing CR and LF are dropped afterwards, so "k1\r\n" yields "k1", and a file holding only
  // line ends is refused.
  key.assign(buffer, static_cast<size_t>(n));
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  if (key.empty()) return error = "no usable access key in " + path, false;
  return true;
}

bool make_key(const std::string& path, std::string& key, std::string& error) {
  unsigned char bytes[KEY_BYTES];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return error = "no random bytes for a key", false;
  static const char hex[] = "0123456789abcdef";
  key.clear();
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  std::error_code ec;
  // Errors here are ignored; a missing parent shows up as the open failure below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return error = "cannot make " + path + ": " + std::strerror(errno), false;
  const std::string line = key + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  // The partly written file is removed, so the next run makes a new key instead of reading a
  // broken one.
  if (!ok) {
    ::unlink(path.c_str());
    return error = "cannot write " + path, false;
  }
  return true;
}

}  // namespace

bool default_seed(json_spirit::Value& seed, std::string& error) {
  const std::string key_path = brt::product_path(DEFAULT_ACCESS_KEY_FILE);
  std::string key;
  struct stat st;
  // Any entry at the path, a symlink included, is read rather than replaced.
  if (::lstat(key_path.c_str(), &st) == 0 ? !read_key(key_path, key, error)
                                          : !make_key(key_path, key, error))
    return false;

  const std::string folder = brt::product_path(DEFAULT_POOL_FOLDER);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return error = "cannot make " + folder + ": " + ec.message(), false;

  json_spirit::Object pool;
  pool["uuid"] = DEFAULT_POOL_UUID;
  pool["name"] = "local folder";
  pool["url"] = file_uri(folder);
  json_spirit::Object object;
  object["access_keys"] = json_spirit::Array{key};
  object["pools"] = json_spirit::Array{pool};
  seed = object;
  return true;
}

}  // namespace product_server
