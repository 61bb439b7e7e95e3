// Tape operations over the storage image: state, positioning, records and
// close with its summary file.
#include <ace/Log_Msg.h>
#include <string.h>

#include "brt/path_conf.h"
#include "ndmp/agent/tape_agent.h"
#include "platform/json_value/json_writer.h"

namespace ndmp {

namespace {

void set_valid(ndmp9_valid_u_long& v, bool valid) {
  v.valid = valid ? NDMP9_VALIDITY_VALID : NDMP9_VALIDITY_INVALID;
}

}  // namespace

int Tape_Agent::tape_initialize() {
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
    return error;
  }
  if (!io_.is_open()) {
    ACE_ERROR((LM_ERROR, "Failed to close tape: client IO is not opened\n"));
    return NDMP9_DEV_NOT_OPEN_ERR;
  }
  if (is_writable() && is_mover_halt() && mover_state_.halt_reason != NDMP9_MOVER_HALT_CONNECT_CLOSED) {
    // The stream broke or the mover was stopped: what was written is a cut
    // image, which must neither appear nor have a summary speak for it.
    ACE_ERROR((LM_ERROR, "Failed to close tape: the mover halted with reason %d, image dropped\n",
               static_cast<int>(mover_state_.halt_reason)));
    io_.disconnect();
    tape_initialize();
    return NDMP9_IO_ERR;
  }
  if (!io_.close()) {
    // The storage has dropped the image; no summary may speak for it.
    ACE_ERROR((LM_ERROR, "Failed to close tape\n"));
    ACE_ERROR((LM_ERROR, "Failed to close image: %C\n", io_.error()));
    tape_initialize();
    return NDMP9_IO_ERR;
  }
  if (!write_summary()) {
    ACE_ERROR((LM_ERROR, "Failed to close tape\n"));
    return NDMP9_IO_ERR;
  }
  io_.disconnect();
  tape_initialize();
  return NDMP9_NO_ERR;
}

bool Tape_Agent::write_summary() {
  if (!is_writable()) return true;
  json_spirit::Object summary;
  summary["set_size"] = json_spirit::Value(static_cast<uint64_t>(tape_state_.total_space.value));
  summary["set_storage_size"] = json_spirit::Value(io_.storage_size());
  const Path_Conf path(temporary_folder(), def_id_, true, name_ + ".sum", 0750);
  if (!json_spirit::dump_json(path.str().c_str(), json_spirit::Value(summary), json_spirit::JSON_LOG_ERRORS, false,
                              0640)) {
    ACE_ERROR((LM_ERROR, "Failed to write summary\n"));
    return false;
  }
  return true;
}

ndmp9_error Tape_Agent::tape_mtio(ndmp9_tape_mtio_op op, unsigned long count, unsigned long* resid) {
  *resid = count;
  if (!io_.is_open()) return NDMP9_DEV_NOT_OPEN_ERR;
  switch (op) {
    case NDMP9_MTIO_REW:
      *resid = 0;
      tape_state_.file_num.value = 0;
      tape_state_.blockno.value = 0;
      return NDMP9_NO_ERR;
    case NDMP9_MTIO_EOF:
      // No mark is stored: the count stays unmet.
      return is_writable() ? NDMP9_NO_ERR : NDMP9_PERMISSION_ERR;
    case NDMP9_MTIO_OFF:
      // Done as far as this tape goes; a residue would tell the control
      // agent the unload failed.
      *resid = 0;
      return NDMP9_NO_ERR;
    default:
      return NDMP9_ILLEGAL_ARGS_ERR;
  }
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
  if (length == 0) return NDMP9_NO_ERR;
  // All of the record or an error: a part of one is never counted.
  if (io_.write(data, length) != length) return NDMP9_IO_ERR;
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
