/*
 * Turns a Value into JSON text through yajl's generator and replaces files with that text.
 * Generator walks the value recursively. In strict mode it refuses invalid UTF-8, non-finite reals
 * and nesting past MAX_JSON_DEPTH; in lenient mode, used by JSON_Dump, it writes null or repaired
 * text instead. Staged_File writes a temporary file beside the target and renames it over the
 * target, syncing both the file and the folder. stage() must succeed before commit(), and
 * withdraw() takes back a commit. dump_json chains generate_json and replace_file.
 */
#include "platform/json_value/json_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yajl/yajl_gen.h>

#include <ace/Log_Msg.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/yajl/utf8_check.h"

namespace json_spirit {

namespace {

class Generator {
 public:
  // yajl_gen_alloc can fail and leave g_ null, in which case write() reports out of memory.
  Generator(bool pretty, bool lenient) : g_(yajl_gen_alloc(nullptr)), lenient_(lenient) {
    if (g_ && pretty) yajl_gen_config(g_, yajl_gen_beautify, 1);
  }
  ~Generator() {
    if (g_) yajl_gen_free(g_);
  }
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  // `depth`: containers already open around `v`.
  bool write(const Value& v, size_t depth);
  // yajl keeps the text in its own buffer, which is freed together with g_, so take copies it out.
  bool take(std::string& text);

  std::string error;

 private:
  bool check(yajl_gen_status st);
  bool fail(const std::string& why) {
    error = why;
    return false;
  }
  bool write_string(const std::string& s);
  bool write_number_text(const char* s, size_t len) { return check(yajl_gen_number(g_, s, len)); }

  yajl_gen g_;
  bool lenient_;
};

bool Generator::check(yajl_gen_status st) {
  // Any status other than ok becomes an error naming the numeric status.
  return st == yajl_gen_status_ok || fail("generator status " + std::to_string(static_cast<int>(st)));
}

// Both keys and strings come here. Strict mode reports the byte where valid UTF-8 ends, while
// lenient mode writes the text as repaired by utf8_replace_invalid.
bool Generator::write_string(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t valid = utf8_valid_prefix(p, s.size());
  if (valid == s.size()) return check(yajl_gen_string(g_, p, s.size()));
  if (!lenient_) return fail("invalid UTF-8 in a string at byte " + std::to_string(valid));
  const std::string clean = utf8_replace_invalid(s);
  return check(yajl_gen_string(g_, reinterpret_cast<const unsigned char*>(clean.data()), clean.size()));
}

bool Generator::write(const Value& v, size_t depth) {
  if (!g_) return fail("out of memory");
  const bool container = v.type() == obj_type || v.type() == array_type;
  // depth counts the open containers around v, with the root at 0. A container at depth 64 is
  // therefore the 65th level, the same one the reader refuses. Only containers are limited;
  // scalars are written at any depth.
  if (container && depth >= MAX_JSON_DEPTH) {
    if (lenient_) return check(yajl_gen_null(g_));
    return fail("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  }
  switch (v.type()) {
    case obj_type:
      if (!check(yajl_gen_map_open(g_))) return false;
      for (const auto& member : v.get_obj())
        if (!write_string(member.first) || !write(member.second, depth + 1)) return false;
      return check(yajl_gen_map_close(g_));
    case array_type:
      if (!check(yajl_gen_array_open(g_))) return false;
      for (const auto& element : v.get_array())
        if (!write(element, depth + 1)) return false;
      return check(yajl_gen_array_close(g_));
    case str_type:
    case secure_str_type:
      return write_string(v.get_str());
    case bool_type:
      return check(yajl_gen_bool(g_, v.get_bool()));
    case int_type: {
      // Integers up to INT64_MAX go through yajl_gen_integer. Larger ones do not fit its signed
      // argument, so they are formatted here and passed as number text; 24 bytes hold the 20
      // digits of UINT64_MAX.
      if (!v.is_uint64()) return check(yajl_gen_integer(g_, v.get_int64()));
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      return write_number_text(buf, static_cast<size_t>(r.ptr - buf));
    }
    case real_type: {
      const double d = v.get_real();
      if (!std::isfinite(d)) {
        if (lenient_) return check(yajl_gen_null(g_));
        return fail("real that is not finite");
      }
      // Shortest text that reads back as the same double; it must not look
      // like an integer, or it would read back as one.
      char buf[40];
      // Two bytes are held back for ".0". to_chars writes 100.0 as "100", which becomes "100.0",
      // while "1e+20" already has an 'e' and is left alone.
      auto r = std::to_chars(buf, buf + sizeof buf - 2, d);
      size_t len = static_cast<size_t>(r.ptr - buf);
      if (!std::memchr(buf, '.', len) && !std::memchr(buf, 'e', len)) {
        buf[len++] = '.';
        buf[len++] = '0';
      }
      return write_number_text(buf, len);
    }
    case null_type:
      return check(yajl_gen_null(g_));
  }
  return fail("unknown value type");
}

bool Generator::take(std::string& text) {
  const unsigned char* buf = nullptr;
  size_t len = 0;
  if (!check(yajl_gen_get_buf(g_, &buf, &len))) return false;
  text.assign(reinterpret_cast<const char*>(buf), len);
  return true;
}

// The loop is needed because write may take only part of the text. On failure, errno is left for
// the caller's message.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// For example, "a.json" gives ".", "/a.json" gives "/", and "/srv/x/a.json" gives "/srv/x".
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// An fsync on the directory makes the rename or unlink of a name in it durable. A failed close
// also counts as failure.
bool sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// A new file for the staged text beside `path`, its name in `tmp`; -1 with
// errno when none can be made.
int create_temporary(const std::string& path, Staged_File::Name_Maker temporary_name, std::string& tmp) {
  if (!temporary_name) {
    tmp = path + ".XXXXXX";
    // mkostemp replaces the trailing six X characters and creates the file with mode 0600.
    return mkostemp(&tmp[0], O_CLOEXEC);
  }
  const std::string folder = path.substr(0, path.rfind('/') + 1);  // npos + 1 is 0
  // Only a name that already exists is retried. Any other error returns at once with errno set,
  // and after 100 collisions errno is still EEXIST. O_EXCL and O_NOFOLLOW mean an existing file or
  // link is never opened.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = folder + temporary_name();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool Staged_File::stage(const char* path, const std::string& text, mode_t mode, std::string& why,
                        Name_Maker temporary_name) {
  // Any file staged earlier is removed first, so one object holds at most one staged file.
  discard();
  std::string tmp;
  const int fd = create_temporary(path, temporary_name, tmp);
  if (fd < 0) {
    why = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
  }
  // The steps run in order, and step names the first that failed. fchmod sets exactly mode
  // regardless of the umask, and fsync makes the content durable before commit renames it.
  const char* step = nullptr;
  if (!write_all(fd, text)) step = "write";
  else if (fchmod(fd, mode) != 0) step = "fchmod";
  else if (fsync(fd) != 0) step = "fsync";
  // errno from the failed step is saved because close() can change it. A close failure is reported
  // only when every step before it succeeded.
  const int saved = errno;
  if (::close(fd) != 0 && !step) step = "close";
  else errno = saved;
  if (step) {
    why = std::string(step) + " failed: " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  path_ = path;
  tmp_ = tmp;
  return true;
}

bool Staged_File::commit(std::string& why) {
  if (tmp_.empty()) {
    why = "nothing is staged";
    return false;
  }
  // On failure, discard() removes the temporary file and forgets path_.
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    why = std::string("rename failed: ") + std::strerror(errno);
    discard();
    return false;
  }
  // Clearing tmp_ keeps discard() and the destructor from unlinking a file that now carries the
  // target's name.
  tmp_.clear();
  placed_ = true;
  if (!sync_folder(folder_of(path_))) {
    why = std::string("folder sync failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool Staged_File::withdraw(std::string& why) {
  if (!placed_) return true;
  // A file that is already gone counts as withdrawn.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    why = std::string("unlink failed: ") + std::strerror(errno);
    return false;
  }
  placed_ = false;
  if (!sync_folder(folder_of(path_))) {
    why = std::string("folder sync failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// path_ and placed_ are cleared too, so a later withdraw() does nothing.
void Staged_File::discard() {
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
  path_.clear();
  placed_ = false;
}

namespace {

// Every step of dump_json; `why` says which one failed.
bool replace_file(const char* path, const std::string& text, mode_t mode, std::string& why) {
  Staged_File file;
  // When commit fails after a successful stage, the destructor of file removes the temporary file.
  return file.stage(path, text, mode, why) && file.commit(why);
}

}  // namespace

bool generate_json(const Value& value, std::string& text, bool pretty, std::string* error) {
  Generator gen(pretty, false);
  // take() is the only step that assigns text, so text stays as it was on failure.
  if (gen.write(value, 0) && gen.take(text)) return true;
  if (error) *error = gen.error;
  return false;
}

bool dump_json(const char* path, const Value& value, int flags, bool pretty, mode_t mode, std::string* error) {
  std::string text, why;
  if (!path) {
    why = "no path";
  } else if (generate_json(value, text, pretty, &why) && replace_file(path, text, mode, why)) {
    return true;
  }
  ACE_DEBUG(((flags & JSON_LOG_ERRORS) ? LM_ERROR : LM_DEBUG, ACE_TEXT("Failed to dump JSON to %C: %C\n"),
             path ? path : "(null)", why.c_str()));
  if (error) *error = why;
  return false;
}

JSON_Dump::JSON_Dump(const Value& value, bool pretty) {
  Generator gen(pretty, true);
  // Even the lenient generator can fail, for instance when yajl_gen_alloc returned null, and the
  // text is then "null".
  if (!gen.write(value, 0) || !gen.take(text_)) text_ = "null";
}

}  // namespace json_spirit
