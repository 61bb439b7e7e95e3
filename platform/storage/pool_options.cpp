/*
 * Derives storage client options from a pool and prepares a client for a LAN-free pool.
 * prepare_lanfree checks that the URL is a LAN-free URI and has check_lanfree_pool open the pool
 * folder and test it for writing or for the image subfolder. Only then does it store the pool's
 * device in the options and connect a Client_IO_Ex. Every failure ends in a null result with its
 * reason.
 */
#include "platform/storage/pool_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "brt/uri_util.h"

// Leaves the options unchanged and accepts only a pool with neither server-side encryption nor a
// cipher.
bool set_options_by_pool(Client_IO_Base::Options&, const Pool_Info& pool) {
  return !pool.server_side_encryption && pool.cipher == ENCRYPT_NONE;
}

void set_d2t_access_rpc(Client_IO_Base::Options& options) { options.d2t_access_rpc = true; }

namespace {

bool check_lanfree_pool(const URI& uri, const std::string& subdir, bool writable, std::string& device,
                        std::string& why) {
  storage::Pool_Folder pool;
  if (!pool.open(uri.path, why)) return false;
  if (writable) {
    // AT_EACCESS tests with the effective user and group, the ones the writes will run under.
    if (faccessat(pool.fd(), ".", W_OK, AT_EACCESS) != 0) {
      why = "LAN-free pool " + uri.path + " is not writable: " + std::strerror(errno);
      return false;
    }
  } else {
    std::vector<std::string> folders;
    std::string last;
    // The subdirectory is split into parent folders and a last name, which is appended so that
    // open_folders walks the whole path.
    if (!storage::split_image_path(subdir, folders, last, why)) return false;
    folders.push_back(last);
    const int fd = pool.open_folders(folders, false, why);
    if (fd < 0) return false;
    ::close(fd);
  }
  device = pool.device();
  return true;
}

}  // namespace

std::unique_ptr<Client_IO_Ex> prepare_lanfree(const std::string& url, const std::string& subdir,
                                              Client_IO_Base::Options& options, bool writable, std::string* error) {
  URI uri;
  std::string device, why;
  if (!is_lanfree_uri(url) || !URI_Parser::parse(url, uri)) {
    why = "\"" + url + "\" is not a LAN-free storage URI";
  } else if (check_lanfree_pool(uri, subdir, writable, device, why)) {
    options.set_extra_option(Client_IO_Base::MOUNTED_DEVICE_OPTION, device);
    auto io = std::make_unique<Client_IO_Ex>();
    if (io->connect(uri, options)) return io;
    why = io->error();
  }
  if (error) *error = why;
  return nullptr;
}
