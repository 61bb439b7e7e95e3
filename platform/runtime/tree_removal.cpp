/*
 * Removes a path and, for a folder, its whole tree. It works through open descriptors with
 * fstatat, openat and unlinkat, relative to each open folder, and never follows a symbolic link.
 * empty_folder recurses once per subfolder level and will not go deeper than MAX_DEPTH. A failure
 * does not stop the walk: only the first errno is kept, and rm_rf reports it.
 */
#include "platform/runtime/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Each level holds one descriptor open.
const int MAX_DEPTH = 256;

// Later failures are dropped, so the errno that is reported is the first one that happened.
void note(int& first_error, int error) {
  if (first_error == 0) first_error = error;
}

// Empties the folder open at `fd` (which this call closes).
void empty_folder(int fd, int depth, int& first_error) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    note(first_error, errno);
    close(fd);
    return;
  }
  const int dir_fd = dirfd(dir);
  // readdir returns null both at the end and on an error; resetting errno before each call tells
  // the two apart.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished between readdir and fstatat is not counted as a failure.
      if (errno != ENOENT) note(first_error, errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // A subtree deeper than MAX_DEPTH is left as it is and noted as ELOOP. Its parent folder
      // then cannot be removed either.
      if (depth >= MAX_DEPTH) {
        note(first_error, ELOOP);
        continue;
      }
      // O_NOFOLLOW makes the open fail when the entry was replaced by a link after fstatat,
      // instead of entering that link.
      const int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        note(first_error, errno);
        continue;
      }
      empty_folder(sub, depth + 1, first_error);
      // The subfolder is removed only after it has been emptied; its descriptor was closed by the
      // recursive call.
      if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) note(first_error, errno);
    } else if (unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) {
      note(first_error, errno);
    }
    errno = 0;
  }
  if (errno != 0) note(first_error, errno);
  closedir(dir);
}

}  // namespace

int rm_rf(const std::string& path) {
  // An empty path is refused with EINVAL.
  if (path.empty()) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  // lstat rather than stat: a link to a folder is unlinked as a file.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    return -1;
  }
  int first_error = 0;
  if (S_ISDIR(st.st_mode)) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      note(first_error, errno);
    } else {
      // The top folder counts as depth 1, so MAX_DEPTH levels hold at most that many descriptors
      // at once.
      empty_folder(fd, 1, first_error);
      if (rmdir(path.c_str()) != 0 && errno != ENOENT) note(first_error, errno);
    }
  } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    note(first_error, errno);
  }
  if (first_error == 0) return 0;
  errno = first_error;
  return -1;
}
