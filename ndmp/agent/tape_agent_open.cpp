// Opening the simulated tape: the description file the job wrote, the
// pool it names, and the image in that pool.
#include <ace/Log_Msg.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "brt/path.h"
#include "brt/path_conf.h"
#include "brt/rate_controller.h"
#include "client_io/access_key.h"
#include "json_spirit/json_extractor.h"
#include "ndmp/agent/tape_agent.h"
#include "platform/json_value/json_reader.h"
#include "platform/runtime/compression_names.h"
#include "platform/storage/host_manager.h"
#include "platform/storage/pool_options.h"
#include "platform/storage/uri_parser.h"
#include "platform/websvc/pool_lookup.h"

namespace ndmp {

namespace {

const char* const TEMPORARY_FOLDER = "/var/opt/brenvik/vellisk3/$COMPONENT/tmp";

// Plain names joined by single '/': a folder below the pool's.
bool is_relative_folder(const std::string& s) {
  return !s.empty() && s.find('\0') == std::string::npos && brt::Path_T<char>::is_relative_part(s.c_str(), '/');
}

// `key` into `target` when present; present with another type throws.
template <typename T>
void read_optional(const json_spirit::Object& obj, const char* key, T& target) {
  if (json_spirit::object_get_value(obj, key)) json_spirit::object_get_may_throw(obj, key, target, true);
}

// Where a client may point TAPE_OPEN: a regular file of bounded size in
// the folder the jobs write their descriptions to, so that no FIFO, device
// or file elsewhere is ever opened on a client's word. The file is opened
// once and read from what was checked, so that nothing swapped in between
// is read. `resolved` is its real path.
bool read_description_text(const char* path, std::string& resolved, std::string& text, std::string& why) {
  if (path == nullptr || path[0] == '\0') {
    why = "no device name";
    return false;
  }
  char folder[PATH_MAX], file[PATH_MAX];
  const std::string temporary = Tape_Agent::temporary_folder();
  if (!realpath(temporary.c_str(), folder)) {
    why = "no temporary folder " + temporary;
    return false;
  }
  if (!realpath(path, file)) {
    why = std::string("cannot resolve ") + path;
    return false;
  }
  const size_t n = strlen(folder);
  if (strncmp(file, folder, n) != 0 || file[n] != '/') {
    why = std::string(path) + " is not in " + temporary;
    return false;
  }
  const int fd = open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = std::string("cannot open ") + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = std::string(path) + " is not a regular file";
  } else if (st.st_size > Tape_Agent::MAX_DESCRIPTION_SIZE) {
    why = std::string(path) + " is larger than " + std::to_string(Tape_Agent::MAX_DESCRIPTION_SIZE) + " bytes";
  } else {
    // One byte more than the bound tells a file that grew after fstat.
    text.resize(static_cast<size_t>(Tape_Agent::MAX_DESCRIPTION_SIZE) + 1);
    size_t have = 0;
    for (;;) {
      const ssize_t got = read(fd, &text[have], text.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        if (!ok) why = std::string("cannot read ") + path + ": " + strerror(errno);
        break;
      }
      have += static_cast<size_t>(got);
      if (have == text.size()) {
        why = std::string(path) + " is larger than " + std::to_string(Tape_Agent::MAX_DESCRIPTION_SIZE) + " bytes";
        break;
      }
    }
    text.resize(have);
  }
  close(fd);
  resolved = file;
  return ok;
}

bool lookup_pool(const Tape_Agent::Param* param, const std::string& pool_id, const std::string& device_id,
                 Pool_Info& pool, bool read_only, uint32_t retry_seconds) {
  static const Tape_Agent::Param no_param;
  const Tape_Agent::Param& p = param ? *param : no_param;
  if (p.pool_lookup) return p.pool_lookup(p, pool_id, device_id, pool, read_only, retry_seconds);
  return get_pool_info(p.host, p.port, p.ssl, pool_id, device_id, pool, read_only, retry_seconds, nullptr, true,
                       false, nullptr, nullptr, false);
}

}  // namespace

std::string Tape_Agent::temporary_folder() { return Path_Conf(TEMPORARY_FOLDER, nullptr, false, nullptr, 0).str(); }

ndmp9_error Tape_Agent::tape_open(const char* path, int mode) {
  if (tape_open_ok() != NDMP9_NO_ERR) {
    ACE_ERROR((LM_ERROR, "Failed to open tape: tape state incorrect\n"));
    return NDMP9_DEVICE_OPENED_ERR;
  }
  if (io_.is_open()) {
    ACE_ERROR((LM_ERROR, "Failed to open tape: client IO is opened\n"));
    return NDMP9_DEVICE_OPENED_ERR;
  }
  const ndmp9_error error = prepare_tape_open(path, mode);
  if (error != NDMP9_NO_ERR) {
    ACE_ERROR((LM_ERROR, "Failed to open tape: failed to prepare open\n"));
    device_lock_.release();
    return error;
  }
  const brt::Path_T<char> image(subdir_, name_);
  if (mode == Client_IO_Base::OPEN_WRITE && image_is_published(image.c_str())) {
    // A published image is never replaced, whoever asks.
    ACE_ERROR((LM_ERROR, "Failed to open tape: image %C is published and is never written again\n",
               image.c_str()));
    device_lock_.release();
    return NDMP9_WRITE_PROTECT_ERR;
  }
  if (mode == Client_IO_Base::OPEN_WRITE) remove_stale_summaries();
  if (!io_.open(image.c_str(), mode, 0, 0)) {
    ACE_ERROR((LM_ERROR, "Failed to open tape: failed to open %C\n", image.c_str()));
    ACE_ERROR((LM_ERROR, "Failed to open image: %C\n", io_.error()));
    device_lock_.release();
    return NDMP9_IO_ERR;
  }
  memset(&tape_state_, 0, sizeof tape_state_);
  tape_state_.error = NDMP9_NO_ERR;
  tape_state_.state = NDMP9_TAPE_STATE_OPEN;
  tape_state_.open_mode = mode == Client_IO_Base::OPEN_WRITE ? NDMP9_TAPE_RDWR_MODE : NDMP9_TAPE_READ_MODE;
  tape_state_.file_num.valid = NDMP9_VALIDITY_VALID;
  tape_state_.soft_errors.valid = NDMP9_VALIDITY_VALID;
  tape_state_.block_size.valid = NDMP9_VALIDITY_VALID;
  tape_state_.blockno.valid = NDMP9_VALIDITY_VALID;
  tape_state_.total_space.valid = NDMP9_VALIDITY_VALID;
  tape_state_.total_space.value = 0;
  stream_cut_ = false;
  cut_why_.clear();
  rewound_after_write_ = false;
  storage_error_.clear();
  return NDMP9_NO_ERR;
}

bool Tape_Agent::image_is_published(const std::string& image) {
  if (!io_.open(image, Client_IO_Base::OPEN_READ, 0, 0)) return false;
  io_.close();
  return true;
}

// Every file name that this open or its close makes from the names it is
// given must fit in a folder entry; found out at the close, a backup would
// have streamed in vain. Temporary names, the pool's and the summary's, are
// not made from the image name.
bool Tape_Agent::check_name_lengths(const std::string& description, const std::string& def_id,
                                    const std::string& run_id, const std::string& subdir, const std::string& name,
                                    int mode, std::string& why) const {
  const auto fits = [&why](const char* given, const std::string& source, const char* what,
                           const std::string& path) {
    const size_t length = path.size() - (path.rfind('/') + 1);  // npos + 1 is 0
    if (length <= NAME_MAX) return true;
    why = std::string(given) + " of " + std::to_string(source.size()) + " bytes is too long: " + what +
          " would have " + std::to_string(length) + " bytes, more than " + std::to_string(NAME_MAX);
    return false;
  };
  if (!fits("the description's file name", description.substr(description.rfind('/') + 1), "its lock file",
            Tape_Device_Lock::lock_path(description)) ||
      !fits("the image name", name, "the image", name))
    return false;
  for (size_t start = 0; start <= subdir.size();) {
    const size_t slash = std::min(subdir.find('/', start), subdir.size());
    const std::string part = subdir.substr(start, slash - start);
    if (!fits("a folder of subdir", part, "the folder", part)) return false;
    start = slash + 1;
  }
  return mode != Client_IO_Base::OPEN_WRITE ||
         (fits("definition_uuid", def_id, "the summary's folder", def_id) &&
          fits("run_uuid", run_id, "the summary's folder", run_id) &&
          fits("the image name", name, "its summary", summary_name(name)));
}

// The description's keys into the members and the storage client's
// options; a path part that is not one plain name is refused, and nothing
// is kept from a description that fails.
bool Tape_Agent::read_description(const char* path, int mode, std::string& pool_id, std::string& device_id,
                                  std::string& resolved, std::string& why) {
  json_spirit::Value doc;
  std::string text;
  if (!read_description_text(path, resolved, text, why) || !json_spirit::parse_json(text, doc, &why)) {
    ACE_ERROR((LM_ERROR, "Failed to prepare tape open: failed to load config\n"));
    ACE_ERROR((LM_ERROR, "Failed to load %C: %C\n", path ? path : "(null)", why.c_str()));
    return false;
  }
  try {
    const json_spirit::Object& obj = doc.get_obj();
    std::string def_id = def_id_, run_id, subdir = subdir_, name = name_;
    json_spirit::object_get(obj, "pool_uuid", pool_id);
    json_spirit::object_get(obj, "device_uuid", device_id);
    json_spirit::object_get(obj, "definition_uuid", def_id);
    // The run's own folder of the job's, where its summaries go: runs of
    // one definition id may run at once.
    read_optional(obj, "run_uuid", run_id);
    json_spirit::object_get(obj, "subdir", subdir);
    json_spirit::object_get(obj, "name", name);
    Client_IO_Base::Options opts;
    opts.format_version = 1;
    read_optional(obj, "max_seconds_retry", opts.max_seconds_retry);
    read_optional(obj, "resumption_buffer_size", opts.resumption_buffer_size);
    read_optional(obj, "server_side_dedup", opts.server_side_dedup);
    if (!opts.rate_limits.from_array_in_object(obj, false)) throw std::invalid_argument("bad rate limits");
    std::string compression;
    if (json_spirit::object_get_value(obj, "compression")) {
      json_spirit::object_get_may_throw(obj, "compression", compression, true);
      opts.compression_method = compression_name_to_value(compression.c_str(), -1);
    }
    read_optional(obj, "compression_level", opts.compression_level);
    for (const auto& member : json_spirit::object_get_obj_or_throw(obj, "mounted_devices")) {
      if (member.second.type() != json_spirit::str_type)
        throw std::invalid_argument("mounted_devices member " + member.first + " is not a string");
      opts.set_extra_option(member.first, member.second.get_str());
    }
    const std::string access_key = json_spirit::object_get_str_or_throw(obj, "access_key");

    // A backup chain's images lie in folders of the job source, resource
    // and incarnation: one plain name each.
    if (!is_relative_folder(subdir))
      throw std::invalid_argument("subdir \"" + subdir + "\" is not a path of plain names");
    if (!brt::is_single_component(name)) throw std::invalid_argument("name \"" + name + "\" is not one name");
    if (mode == Client_IO_Base::OPEN_WRITE && !brt::is_single_component(def_id))
      throw std::invalid_argument("definition_uuid \"" + def_id + "\" is not one name");
    if (mode == Client_IO_Base::OPEN_WRITE && !run_id.empty() && !brt::is_single_component(run_id))
      throw std::invalid_argument("run_uuid \"" + run_id + "\" is not one name");
    if (!check_name_lengths(resolved, def_id, run_id, subdir, name, mode, why)) throw std::invalid_argument(why);

    Host_Manager::instance()->access_key(access_key);
    def_id_ = def_id;
    run_id_ = run_id;
    subdir_ = subdir;
    name_ = name;
    opts_ = opts;
  } catch (const std::exception& ex) {
    ACE_ERROR((LM_ERROR, "Failed to prepare_tape_open, error=%C\n", ex.what()));
    why = ex.what();
    return false;
  }
  return true;
}

ndmp9_error Tape_Agent::prepare_tape_open(const char* path, int mode) {
  std::string pool_id, device_id, resolved, why;
  if (!read_description(path, mode, pool_id, device_id, resolved, why)) return NDMP9_ILLEGAL_ARGS_ERR;
  pool_id_ = pool_id;
  switch (device_lock_.acquire(resolved, why)) {
    case Tape_Device_Lock::TAKEN:
      break;
    case Tape_Device_Lock::BUSY:
      ACE_ERROR((LM_ERROR, "Failed to prepare tape open: device %C is busy: %C\n", path, why.c_str()));
      return NDMP9_DEVICE_BUSY_ERR;
    default:
      ACE_ERROR((LM_ERROR, "Failed to prepare tape open: %C\n", why.c_str()));
      return NDMP9_IO_ERR;
  }
  Pool_Info pool;
  if (!lookup_pool(param_, pool_id, device_id, pool, mode != Client_IO_Base::OPEN_WRITE,
                   opts_.max_seconds_retry)) {
    ACE_ERROR((LM_ERROR, "Failed to prepare tape open: failed to get pool info, pool_uuid=%C, device_uuid=%C\n",
               pool_id.c_str(), device_id.c_str()));
    return NDMP9_NO_DEVICE_ERR;
  }
  if (!URI_Parser::parse(pool.url, uri_)) {
    ACE_ERROR((LM_ERROR, "Failed to prepare tape open: Failed to parse URI: %C\n", pool.url.c_str()));
    return NDMP9_NO_DEVICE_ERR;
  }
  if (!set_options_by_pool(opts_, pool)) {
    ACE_ERROR((LM_ERROR, "Failed to prepare tape open: Failed to set_options_by_pool\n"));
    return NDMP9_NO_DEVICE_ERR;
  }
  set_access_key_to_options(opts_, Host_Manager::instance()->access_key());
  set_d2t_access_rpc(opts_);
  if (!io_.connect(uri_, opts_)) {
    ACE_ERROR((LM_ERROR, "Failed to prepare tape open: Failed to connect client io, error=%C\n", io_.error()));
    return NDMP9_IO_ERR;
  }
  return NDMP9_NO_ERR;
}

}  // namespace ndmp
