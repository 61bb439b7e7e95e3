// Tape operations over the storage image: state, positioning, records and
// close with its summary file.
#include <ace/Log_Msg.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brt/path.h"
#include "brt/path_conf.h"
#include "ndmp/agent/summary_place.h"
#include "ndmp/agent/tape_agent.h"
#include "platform/json_value/json_writer.h"
#include "platform/storage/temp_names.h"

namespace ndmp {

namespace {

void set_valid(ndmp9_valid_u_long& v, bool valid) {
  v.valid = valid ? NDMP9_VALIDITY_VALID : NDMP9_VALIDITY_INVALID;
}

}  // namespace

int Tape_Agent::tape_initialize() {
  device_lock_.release();
  memset(&tape_state_, 0, sizeof tape_state_);
  tape_state_.error = NDMP9_DEV_NOT_OPEN_ERR;
  tape_state_.state = NDMP9_TAPE_STATE_IDLE;
  return 0;
}

void Tape_Agent::tape_sync_state() {
  const bool open = io_.is_open();
  if (!open) {
    tape_state_.error = NDMP9_DEV_NOT_OPEN_ERR;
    tape_state_.state = NDMP9_TAPE_STATE_IDLE;
  } else {
    tape_state_.error = NDMP9_NO_ERR;
    tape_state_.state = is_mover_active() ? NDMP9_TAPE_STATE_MOVER : NDMP9_TAPE_STATE_OPEN;
  }
  set_valid(tape_state_.file_num, open);
  set_valid(tape_state_.soft_errors, open);
  set_valid(tape_state_.block_size, open);
  set_valid(tape_state_.blockno, open);
  tape_state_.total_space.valid = open ? NDMP9_VALIDITY_VALID : NDMP9_VALIDITY_INVALID;
  tape_state_.space_remain.valid = NDMP9_VALIDITY_INVALID;
  tape_state_.partition.valid = NDMP9_VALIDITY_INVALID;
}

bool Tape_Agent::is_writable() const {
  return tape_state_.open_mode == NDMP9_TAPE_RDWR_MODE || tape_state_.open_mode == NDMP9_TAPE_RAW_MODE;
}

ndmp9_error Tape_Agent::tape_op_ok(bool will_write) {
  tape_sync_state();
  switch (tape_state_.state) {
    case NDMP9_TAPE_STATE_OPEN:
      return will_write && !is_writable() ? NDMP9_PERMISSION_ERR : NDMP9_NO_ERR;
    case NDMP9_TAPE_STATE_MOVER:
      return NDMP9_ILLEGAL_STATE_ERR;
    default:
      return NDMP9_DEV_NOT_OPEN_ERR;
  }
}

ndmp9_error Tape_Agent::tape_open_ok() {
  return tape_state_.state == NDMP9_TAPE_STATE_IDLE ? NDMP9_NO_ERR : NDMP9_DEVICE_OPENED_ERR;
}

ndmp9_error Tape_Agent::tape_close() {
  const ndmp9_error error = tape_op_ok(false);
  if (error != NDMP9_NO_ERR) {
    ACE_ERROR((LM_ERROR, "Failed to close tape: state %d is incorrect\n", static_cast<int>(tape_state_.state)));
    // The running mover keeps the tape until it stops.
    if (error == NDMP9_ILLEGAL_STATE_ERR) return error;
  }
  const ndmp9_error result = error != NDMP9_NO_ERR ? error : close_image();
  // Whatever the answer, the device, the pool and the session's tape are
  // free again: a failed close must not leave the device busy.
  io_.disconnect();
  tape_initialize();
  return result;
}

// Publishes a written image together with its summary, or neither.
ndmp9_error Tape_Agent::close_image() {
  if (!io_.is_open()) {
    ACE_ERROR((LM_ERROR, "Failed to close tape: client IO is not opened\n"));
    return NDMP9_DEV_NOT_OPEN_ERR;
  }
  storage_error_.clear();  // only the close's own failure is told
  // A backup's mover that still listens or is paused holds a stream the
  // filer has not ended: what the image has so far is not all of it.
  if (is_writable() && mover_state_.mode == NDMP9_MOVER_MODE_READ && (is_mover_listen() || is_mover_pause()))
    mark_cut("TAPE_CLOSE came before the end of the image stream");
  if (is_writable() && stream_cut_) {
    // The stream broke, the mover was aborted or a record was lost since
    // this open, whatever the mover's state is now: what was written is a
    // cut image, which must neither appear nor have a summary speak for it.
    ACE_ERROR((LM_ERROR, "Failed to close tape: the image is cut (%C), image dropped\n", cut_why_.c_str()));
    return NDMP9_IO_ERR;
  }
  if (!is_writable()) return io_.close() ? NDMP9_NO_ERR : image_close_failed();
  // The image's link is the point of no return: its summary is in place,
  // synced, before it, so a close that ends at any step (a kill, a daemon
  // stop) leaves the image absent or published with its summary. A summary
  // left without its image is stale: the next writer of that image replaces
  // it, and the job reads one only after a close answered NO_ERR. An image
  // not published is dropped when the storage is left.
  if (!io_.finish()) return image_close_failed();
  passed(CLOSE_IMAGE_FINISHED);
  json_spirit::Staged_File summary;
  std::string why;
  if (!stage_summary(summary, why)) return summary_failed(why);
  passed(CLOSE_SUMMARY_STAGED);
  // Another writer of the name may have published since this open, or a
  // writer of the name in another folder of the pool may have put its
  // summary where this one goes: theirs stays, and so the name and the
  // summary's place are looked at and taken in one turn.
  const int folder = take_summary_turn(why);
  if (folder < 0) return summary_failed(why);
  ndmp9_error result = NDMP9_NO_ERR;
  if (!io_.name_is_free()) {
    result = image_close_failed();
  } else if (!summary_place_is_free(folder, why)) {
    result = summary_failed(why);
  } else if (!summary.commit(why)) {
    withdraw_summary(summary);
    result = summary_failed("cannot put the summary of " + name_ + " in place: " + why);
  } else {
    passed(CLOSE_SUMMARY_PLACED);
    if (io_.close()) {
      passed(CLOSE_IMAGE_PUBLISHED);
    } else {
      result = image_close_failed();
      // An image that failed after it took its name and stays published
      // keeps the summary that speaks for it.
      if (io_.left_published())
        ACE_ERROR((LM_ERROR, "Image %C is left published with its summary\n", name_.c_str()));
      else
        withdraw_summary(summary);
    }
  }
  ::close(folder);
  return result;
}

ndmp9_error Tape_Agent::image_close_failed() {
  storage_error_ = io_.error();
  ACE_ERROR((LM_ERROR, "Failed to close tape\n"));
  ACE_ERROR((LM_ERROR, "Failed to close image: %C\n", storage_error_.c_str()));
  return NDMP9_IO_ERR;
}

ndmp9_error Tape_Agent::summary_failed(const std::string& why) {
  storage_error_ = why;
  ACE_ERROR((LM_ERROR, "Failed to close tape: %C, image dropped\n", why.c_str()));
  return NDMP9_IO_ERR;
}

void Tape_Agent::passed(Close_Step step) {
  if (close_step_hook) close_step_hook(step);
}

std::string Tape_Agent::summary_name(const std::string& name) { return name + ".sum"; }

namespace {

std::string summary_sub(const std::string& def_id, const std::string& run_id) {
  return run_id.empty() ? def_id : def_id + "/" + run_id;
}

}  // namespace

std::string Tape_Agent::summary_folder() const {
  return Path_Conf(temporary_folder(), summary_sub(def_id_, run_id_), false, nullptr, 0).str();
}

std::string Tape_Agent::summary_path() const {
  return Path_Conf(temporary_folder(), summary_sub(def_id_, run_id_), true, summary_name(name_), 0750).str();
}

bool Tape_Agent::stage_summary(json_spirit::Staged_File& file, std::string& why) {
  const json_spirit::Object summary = summary_object(static_cast<uint64_t>(tape_state_.total_space.value),
                                                     io_.storage_size(), Summary_Owner{pool_id_, subdir_, name_});
  const std::string path = summary_path();
  std::string text;
  // Under a temporary name of the storage's kind, which tells whether its
  // writer still lives.
  if (path.empty() || !json_spirit::generate_json(json_spirit::Value(summary), text, false, &why) ||
      !file.stage(path.c_str(), text, 0640, why, storage::make_temp_name)) {
    why = "cannot write the summary of " + name_ + (path.empty() ? std::string() : ": " + why);
    return false;
  }
  return true;
}

// The job's folder of summaries, open and locked: writers of the names in
// it put their summaries in place and publish their images one at a time.
// The kernel drops the lock when the descriptor is closed or its holder
// dies. -1, saying why, when it cannot be had.
int Tape_Agent::take_summary_turn(std::string& why) const {
  const std::string path = summary_folder();
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int locked = fd < 0 ? -1 : flock(fd, LOCK_EX);
  while (locked != 0 && fd >= 0 && errno == EINTR) locked = flock(fd, LOCK_EX);
  if (locked == 0) return fd;
  why = "cannot lock the summary folder of " + name_ + ": " + strerror(errno);
  if (fd >= 0) ::close(fd);
  return -1;
}

bool Tape_Agent::summary_place_is_free(int folder, std::string& why) const {
  // A summary is a few dozen bytes; anything much larger is not one, and is
  // read as what names no image, as a link or a folder there is.
  const size_t MAX_SUMMARY_SIZE = 64 * 1024;
  const std::string file = summary_name(name_);
  const int fd = openat(folder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  bool present = fd >= 0 || errno == ELOOP;
  if (!present && errno != ENOENT) {
    why = "cannot look at the place of the summary of " + name_ + ": " + strerror(errno);
    return false;
  }
  std::string text;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= MAX_SUMMARY_SIZE) {
    text.resize(static_cast<size_t>(st.st_size));
    const ssize_t n = pread(fd, &text[0], text.size(), 0);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  }
  if (fd >= 0) ::close(fd);
  return summary_place(present ? &text : nullptr, Summary_Owner{pool_id_, subdir_, name_}, why) !=
         SUMMARY_PLACE_HELD;
}

void Tape_Agent::withdraw_summary(json_spirit::Staged_File& summary) {
  std::string why;
  if (!summary.withdraw(why))
    ACE_ERROR((LM_ERROR, "Failed to remove the summary of %C, whose image is not published: %C\n", name_.c_str(),
               why.c_str()));
}

// Temporary summaries that sessions killed in their close left in the
// job's folder, removed as the storage removes the partial images of
// writers that died; those of live writers stay.
void Tape_Agent::remove_stale_summaries() const {
  const std::string path = summary_folder();
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  storage::remove_stale_temps(fd);
  ::close(fd);
}

ndmp9_error Tape_Agent::tape_mtio(ndmp9_tape_mtio_op op, unsigned long count, unsigned long* resid) {
  *resid = count;
  if (!io_.is_open()) return NDMP9_DEV_NOT_OPEN_ERR;
  switch (op) {
    case NDMP9_MTIO_REW: {
      const ndmp9_error error = rewind();
      if (error == NDMP9_NO_ERR) *resid = 0;
      return error;
    }
    case NDMP9_MTIO_EOF:
      // The image keeps no marks: writing them is emulated as done, so
      // that a control agent does not take the backup for failed.
      if (!is_writable()) return NDMP9_PERMISSION_ERR;
      *resid = 0;
      return NDMP9_NO_ERR;
    case NDMP9_MTIO_OFF:
      // Done as far as this tape goes; a residue would tell the control
      // agent the unload failed.
      *resid = 0;
      return NDMP9_NO_ERR;
    default:
      return NDMP9_ILLEGAL_ARGS_ERR;
  }
}

// Back to the image's first record. A read image is opened again at its
// start. Written records stay as they are (a control agent rewinds before
// it unloads); only writing over them is refused, since records cannot be
// taken back from an image.
ndmp9_error Tape_Agent::rewind() {
  tb_blockno_ = ~static_cast<uint64_t>(0);
  if (is_writable()) {
    if (tape_state_.total_space.value > 0) rewound_after_write_ = true;
  } else {
    const brt::Path_T<char> image(subdir_, name_);
    io_.close();
    if (!io_.open(image.c_str(), Client_IO_Base::OPEN_READ, 0, 0)) {
      ACE_ERROR((LM_ERROR, "Failed to rewind tape: failed to open %C again: %C\n", image.c_str(), io_.error()));
      tape_initialize();
      return NDMP9_IO_ERR;
    }
    tape_state_.total_space.value = 0;
  }
  tape_state_.file_num.value = 0;
  tape_state_.blockno.value = 0;
  return NDMP9_NO_ERR;
}

ndmp9_error Tape_Agent::tape_write(const char* data, unsigned long length, unsigned long* done) {
  *done = 0;
  if (!io_.is_open()) {
    ACE_ERROR((LM_ERROR, "Failed to write data to tape: Client IO is not open\n"));
    return NDMP9_DEV_NOT_OPEN_ERR;
  }
  if (!is_writable()) {
    ACE_ERROR((LM_ERROR, "Failed to write data to tape: no permission to write data\n"));
    return NDMP9_PERMISSION_ERR;
  }
  if (rewound_after_write_) {
    ACE_ERROR((LM_ERROR, "Failed to write data to tape: records written before a rewind cannot be replaced\n"));
    return NDMP9_ILLEGAL_STATE_ERR;
  }
  if (length == 0) return NDMP9_NO_ERR;
  // All of the record or an error: a part of one is never counted, and the
  // image, now missing a record, is never published.
  if (io_.write(data, length) != length) {
    storage_error_ = io_.error();
    ACE_ERROR((LM_ERROR, "Failed to write data to tape: %C\n", storage_error_.c_str()));
    mark_cut("a record failed to be written");
    return NDMP9_IO_ERR;
  }
  tape_state_.blockno.value += 1;
  tape_state_.total_space.value += length;
  *done = length;
  return NDMP9_NO_ERR;
}

ndmp9_error Tape_Agent::tape_read(char* buffer, unsigned long length, unsigned long* done) {
  *done = 0;
  if (!io_.is_open()) {
    ACE_ERROR((LM_ERROR, "Failed to read data from tape: Client IO is not open\n"));
    return NDMP9_DEV_NOT_OPEN_ERR;
  }
  if (length == 0) return NDMP9_NO_ERR;
  const ssize_t n = io_.read(buffer, length);
  // A 0 that comes with a failure is a damaged image, not its end.
  if (n == 0 && io_.error()[0] == '\0') {
    ACE_ERROR((LM_ERROR, "Failed to read data from tape: end of file error\n"));
    return NDMP9_EOF_ERR;
  }
  if (n < 0 || static_cast<unsigned long>(n) != length) {
    ACE_ERROR((LM_ERROR, "Failed to read data from tape: I/O error\n"));
    return NDMP9_IO_ERR;
  }
  tape_state_.blockno.value += 1;
  tape_state_.total_space.value += static_cast<uint64_t>(n);
  *done = static_cast<unsigned long>(n);
  return NDMP9_NO_ERR;
}

}  // namespace ndmp
