// The mover's step: records from the image stream to the tape during a
// backup, from the tape to the image stream during a restore.
#include <ace/Log_Msg.h>
#include <string.h>

#include <chrono>

#include "ndmp/agent/ndmagents.h"
#include "ndmp/agent/tape_agent.h"

namespace ndmp {

namespace {

// A block number no record has: the tape buffer holds nothing to reuse.
const uint64_t NO_RECORD = ~uint64_t{0};

}  // namespace

ndmp9_error Tape_Agent::tape_write_records(const char* data, unsigned long record_size, unsigned long count,
                                           unsigned long* records) {
  *records = 0;
  unsigned long done = 0;
  const ndmp9_error error = tape_write(data, record_size * count, &done);
  if (error != NDMP9_NO_ERR) return error;
  // tape_write counted the whole hand-over as one record.
  tape_state_.blockno.value += count - 1;
  *records = count;
  return NDMP9_NO_ERR;
}

ndmp9_error Tape_Agent::tape_read_records(char* buffer, unsigned long record_size, unsigned long count,
                                          unsigned long* records) {
  *records = 0;
  if (!io_.is_open()) {
    ACE_ERROR((LM_ERROR, "Failed to read data from tape: Client IO is not open\n"));
    return NDMP9_DEV_NOT_OPEN_ERR;
  }
  const ssize_t n = io_.read(buffer, record_size * count);
  // A 0 that comes with a failure is a damaged image, not its end.
  if (n == 0 && io_.error()[0] == '\0') {
    ACE_ERROR((LM_ERROR, "Failed to read data from tape: end of file error\n"));
    return NDMP9_EOF_ERR;
  }
  if (n > 0) {
    *records = static_cast<unsigned long>(n) / record_size;
    tape_state_.blockno.value += *records;
    tape_state_.total_space.value += uint64_t{*records} * record_size;
  }
  // A damaged image, or one that ends inside a record.
  if (n < 0 || static_cast<unsigned long>(n) % record_size != 0) {
    ACE_ERROR((LM_ERROR, "Failed to read data from tape: I/O error\n"));
    return NDMP9_IO_ERR;
  }
  return NDMP9_NO_ERR;
}

int Tape_Agent::quantum(ndm_session* sess) {
  int did = 0;
  switch (mover_state_.state) {
    case NDMP9_MOVER_STATE_LISTEN:
      switch (sess->plumb.image_stream.tape_ep()->connect_status) {
        case NDMIS_CONN_LISTEN:
          break;
        case NDMIS_CONN_ACCEPTED:
          if (mover_start_active(sess) != NDMP9_NO_ERR) {
            mover_halt(sess, NDMP9_MOVER_HALT_CONNECT_ERROR);
            break;
          }
          did = 1;
          break;
        default:
          mover_halt(sess, NDMP9_MOVER_HALT_CONNECT_ERROR);
          break;
      }
      break;
    case NDMP9_MOVER_STATE_ACTIVE:
      if (mover_state_.mode == NDMP9_MOVER_MODE_READ) {
        did = read_quantum(sess);
      } else if (mover_state_.mode == NDMP9_MOVER_MODE_WRITE) {
        did = write_quantum(sess);
      } else {
        ACE_ERROR((LM_ERROR, "Invalid mover_state.mode\n"));
        // Halted, so that the fault is reported once and not met again.
        mover_halt(sess, NDMP9_MOVER_HALT_INTERNAL_ERROR);
        did = -1;
      }
      break;
    case NDMP9_MOVER_STATE_IDLE:
    case NDMP9_MOVER_STATE_PAUSED:
    case NDMP9_MOVER_STATE_HALTED:
      break;
    default:
      ACE_ERROR((LM_ERROR, "Invalid mover state\n"));
      return -1;
  }
  mover_send_notice(sess);
  return did;
}

int Tape_Agent::read_quantum(ndm_session* sess) {
  ndmchan* ch = sess->plumb.image_stream.chan();
  const unsigned long record_size = mover_state_.record_size;
  if (record_size == 0 || record_size > MAX_RECORD_SIZE || record_size > ch->data_size) {
    ACE_ERROR((LM_ERROR, "Invalid mover_state.record_size %lu\n", record_size));
    mover_halt(sess, NDMP9_MOVER_HALT_INTERNAL_ERROR);
    return 1;
  }
  int did = 0;
  for (;;) {
    unsigned ready = ndmchan_n_ready(ch);
    if (ch->eof) {
      if (ready == 0) {
        const bool failed = ch->error || ch->saved_errno != 0;
        mover_halt(sess, failed ? NDMP9_MOVER_HALT_CONNECT_ERROR : NDMP9_MOVER_HALT_CONNECT_CLOSED);
        return did + 1;
      }
      if (ready < record_size) {
        // The stream ended inside a record: zeros make it whole. The buffer
        // holds several records, so one compaction always makes room.
        const unsigned pad = static_cast<unsigned>(record_size) - ready;
        if (ch->data_size - ch->end_ix < pad) ndmchan_compress(ch);
        memset(ch->data + ch->end_ix, 0, pad);
        ch->end_ix += pad;
        ready += pad;
      }
    }
    if (ready < record_size) return did;
    if (mover_want_pos_ >= mover_window_end_) {
      mover_pause(NDMP9_MOVER_PAUSE_SEEK);
      return did + 1;
    }
    // Every whole record ready, up to the window's end, in one hand-over.
    unsigned long count = ready / record_size;
    if (mover_window_end_ - mover_want_pos_ < uint64_t{count} * record_size)
      count = static_cast<unsigned long>((mover_window_end_ - mover_want_pos_ + record_size - 1) / record_size);
    unsigned long records = 0;
    const ndmp9_error error = tape_write_records(ch->data + ch->beg_ix, record_size, count, &records);
    if (error != NDMP9_NO_ERR) {
      // The cause reaches the control agent before the pause does.
      if (error == NDMP9_IO_ERR && !storage_error().empty()) post_error_text(sess, storage_error().c_str());
      mover_pause(error == NDMP9_EOM_ERR ? NDMP9_MOVER_PAUSE_EOM : NDMP9_MOVER_PAUSE_MEDIA_ERROR);
      return did + 1;
    }
    mover_state_.bytes_moved += uint64_t{records} * record_size;
    mover_want_pos_ += uint64_t{records} * record_size;
    ch->beg_ix += static_cast<unsigned>(records * record_size);
    did += static_cast<int>(records);
  }
}

void Tape_Agent::drain_stream(ndm_session* sess) {
  ndmchan* ch = sess->plumb.image_stream.chan();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(close_drain_limit_ms);
  for (;;) {
    read_quantum(sess);
    // Halted at the stream's end (or its failure), or paused with bytes
    // that cannot be written.
    if (!is_mover_active()) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // A filer that holds its stream open is not waited for beyond the
    // limit; nothing to read (0) is the time-out.
    if (left <= 0 || ndmchan_quantum(&ch, 1, static_cast<int>(left)) <= 0) return;
  }
}

int Tape_Agent::write_quantum(ndm_session* sess) {
  ndmchan* ch = sess->plumb.image_stream.chan();
  const unsigned long record_size = mover_state_.record_size;
  if (record_size == 0 || record_size > MAX_RECORD_SIZE) {
    ACE_ERROR((LM_ERROR, "Invalid mover_state.record_size %lu\n", record_size));
    mover_halt(sess, NDMP9_MOVER_HALT_INTERNAL_ERROR);
    return 1;
  }
  int did = 0;
  for (;;) {
    // The channel is not compacted, which would move every byte not yet
    // sent: once filled to its end it starts over when the socket took it
    // all, so that whole records, and the store's whole chunks, keep going
    // straight into it.
    if (ch->beg_ix == ch->end_ix) ch->beg_ix = ch->end_ix = 0;
    uint64_t n = ch->data_size - ch->end_ix;
    if (n == 0) return did;
    if (pending_change_after_drain_) {
      // The peer gets every byte we hold before it hears of the pause.
      if (ndmchan_n_ready(ch) == 0) {
        mover_apply_pending();
        ++did;
      }
      return did;
    }
    if (n > mover_state_.bytes_left_to_read) n = mover_state_.bytes_left_to_read;
    if (n == 0) return did;
    if (mover_want_pos_ < mover_state_.window_offset || mover_want_pos_ >= mover_window_end_) {
      mover_pause_pending(NDMP9_MOVER_PAUSE_SEEK);
      continue;
    }
    if (n > mover_window_end_ - mover_want_pos_) n = mover_window_end_ - mover_want_pos_;

    const uint64_t wanted = (mover_want_pos_ - mover_state_.window_offset) / record_size;
    if (tb_blockno_ != wanted) {
      tape_sync_state();
      const uint64_t blockno = tape_state_.blockno.value;
      unsigned long resid = 0;
      if (blockno < wanted) {
        const ndmp9_error error = tape_mtio(NDMP9_MTIO_FSR, static_cast<unsigned long>(wanted - blockno), &resid);
        if (error == NDMP9_EOF_ERR || (error == NDMP9_NO_ERR && resid != 0)) {
          mover_pause_pending(NDMP9_MOVER_PAUSE_EOF);
          continue;
        }
        if (error != NDMP9_NO_ERR) {
          mover_pause_pending(NDMP9_MOVER_PAUSE_MEDIA_ERROR);
          continue;
        }
      } else if (blockno > wanted) {
        const ndmp9_error error = tape_mtio(NDMP9_MTIO_BSR, static_cast<unsigned long>(blockno - wanted), &resid);
        if (error != NDMP9_NO_ERR || resid != 0) {
          mover_pause_pending(NDMP9_MOVER_PAUSE_MEDIA_ERROR);
          continue;
        }
      }
      if (mover_want_pos_ % record_size == 0 && n >= record_size) {
        // Whole records the channel has room for go straight into it.
        const unsigned long count = static_cast<unsigned long>(n / record_size);
        unsigned long records = 0;
        const ndmp9_error error = tape_read_records(ch->data + ch->end_ix, record_size, count, &records);
        ++did;
        const uint64_t moved = uint64_t{records} * record_size;
        ch->end_ix += static_cast<unsigned>(moved);
        mover_want_pos_ += moved;
        mover_state_.bytes_left_to_read -= moved;
        // The tape buffer holds none of them.
        tb_blockno_ = NO_RECORD;
        if (error == NDMP9_EOF_ERR) mover_pause_pending(NDMP9_MOVER_PAUSE_EOF);
        else if (error != NDMP9_NO_ERR) mover_pause_pending(NDMP9_MOVER_PAUSE_MEDIA_ERROR);
        continue;
      }
      unsigned long done = 0;
      const ndmp9_error error = tape_read(tape_buffer_.get(), record_size, &done);
      ++did;
      if (error == NDMP9_EOF_ERR) {
        mover_pause_pending(NDMP9_MOVER_PAUSE_EOF);
        continue;
      }
      if (error != NDMP9_NO_ERR || done != record_size) {
        mover_pause_pending(NDMP9_MOVER_PAUSE_MEDIA_ERROR);
        continue;
      }
      tb_blockno_ = wanted;
    }

    const uint64_t off = (mover_want_pos_ - mover_state_.window_offset) % record_size;
    if (n > record_size - off) n = record_size - off;
    memcpy(ch->data + ch->end_ix, tape_buffer_.get() + off, static_cast<size_t>(n));
    ch->end_ix += static_cast<unsigned>(n);
    mover_want_pos_ += n;
    mover_state_.bytes_left_to_read -= n;
    ++did;
  }
}

}  // namespace ndmp
