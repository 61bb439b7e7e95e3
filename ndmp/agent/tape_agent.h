/*
 * The tape service and mover of the tape server. The tape is simulated:
 * one backup image in a storage pool, named by a description file that
 * the job writes before the session. The mover takes whole records from
 * the image stream and writes them to the image (backup), or reads records
 * from the image and feeds the stream (restore).
 */
#ifndef NDMP_AGENT_TAPE_AGENT_H
#define NDMP_AGENT_TAPE_AGENT_H

#include <stdint.h>

#include <memory>
#include <string>

#include "brt/pool_info.h"
#include "ndmp/agent/tape_device_lock.h"
#include "ndmp/core/ndmp_msg_buf.h"
#include "platform/storage/client_io.h"

struct ndm_session;

namespace json_spirit {
class Staged_File;
}

namespace ndmp {

class Tape_Agent {
 public:
  /* Where the product server is that knows the pools. `pool_lookup`,
   * when set, answers in its place. */
  struct Param {
    typedef bool (*Pool_Lookup)(const Param& param, const std::string& pool_id, const std::string& device_id,
                                Pool_Info& pool, bool read_only, uint32_t retry_seconds);
    const char* host = nullptr;
    uint16_t port = 0;
    bool ssl = false;
    Pool_Lookup pool_lookup = nullptr;
  };

  /* The largest record MOVER_SET_RECORD_SIZE accepts. */
  enum { MAX_RECORD_SIZE = 262144 };
  /* A description file larger than this is refused unread. */
  enum { MAX_DESCRIPTION_SIZE = 1024 * 1024 };
  /* How long MOVER_CLOSE during a backup waits for the rest of the image
   * stream, up to its end, before it takes the image for cut. */
  enum { CLOSE_DRAIN_LIMIT_MS = 3000 };
  /* CLOSE_DRAIN_LIMIT_MS unless a test lowers it before the fork. */
  static int close_drain_limit_ms;
  /* What a backup's TAPE_CLOSE has done when it passes each step. */
  enum Close_Step { CLOSE_IMAGE_FINISHED, CLOSE_SUMMARY_STAGED, CLOSE_SUMMARY_PLACED, CLOSE_IMAGE_PUBLISHED };
  /* Null unless a test sets it before the fork, to stop a session at a
   * step of its close as a kill or a daemon stop would. */
  static void (*close_step_hook)(Close_Step step);

  Tape_Agent();
  ~Tape_Agent();
  Tape_Agent(const Tape_Agent&) = delete;
  Tape_Agent& operator=(const Tape_Agent&) = delete;

  int initialize();
  int commission();
  int decommission(ndm_session* sess);
  /* One step of mover work: the count of things done, -1 on an internal
   * fault (which halts the mover, so it does not recur). Only a positive
   * result is work done. */
  int quantum(ndm_session* sess);

  void set_param(const Param* param) { param_ = param; }
  void set_protocol_version(int v) { protocol_version_ = v; }
  int protocol_version() const { return protocol_version_; }

  bool is_mover_idle() const { return mover_state_.state == NDMP9_MOVER_STATE_IDLE; }
  bool is_mover_listen() const { return mover_state_.state == NDMP9_MOVER_STATE_LISTEN; }
  bool is_mover_active() const { return mover_state_.state == NDMP9_MOVER_STATE_ACTIVE; }
  bool is_mover_pause() const { return mover_state_.state == NDMP9_MOVER_STATE_PAUSED; }
  bool is_mover_halt() const { return mover_state_.state == NDMP9_MOVER_STATE_HALTED; }
  bool mover_can_abort() const { return is_mover_listen() || is_mover_active() || is_mover_pause(); }
  bool is_tape_open() const { return tape_state_.state == NDMP9_TAPE_STATE_OPEN; }
  /* The text of the last failed write or close of this open (the
   * storage's, or why the summary failed), "" when none failed. */
  const std::string& storage_error() const { return storage_error_; }
  ndmp9_tape_get_state_reply* tape_state() { return &tape_state_; }
  ndmp9_mover_get_state_reply* mover_state() { return &mover_state_; }
  void mover_set_window(uint64_t offset, uint64_t length, uint64_t end) {
    mover_state_.window_offset = offset;
    mover_state_.window_length = length;
    mover_window_end_ = end;
  }
  void mover_set_record_size(unsigned long size) { mover_state_.record_size = size; }
  /* Tells the control agent `text` as an error log post of its version. */
  int post_error_text(ndm_session* sess, const char* text);

  /* Mover operations; the handlers check state and arguments first. */
  void mover_sync_state();
  ndmp9_error mover_listen(ndmp9_mover_mode mode);
  ndmp9_error mover_connect(ndm_session* sess, ndmp9_mover_mode mode);
  void mover_continue() { mover_active(); }
  void mover_abort(ndm_session* sess) { mover_halt(sess, NDMP9_MOVER_HALT_ABORTED); }
  void mover_stop() { init_mover_state(); }
  void mover_close(ndm_session* sess);
  void mover_read(uint64_t offset, uint64_t length);
  ndmp9_error mover_can_proceed(bool will_write);

  /* Tape operations over the storage image. `mode` of tape_open:
   * Client_IO_Base::OPEN_READ or OPEN_WRITE. */
  int tape_initialize();
  ndmp9_error tape_open(const char* path, int mode);
  ndmp9_error prepare_tape_open(const char* path, int mode);
  ndmp9_error tape_close();
  void tape_sync_state();
  ndmp9_error tape_mtio(ndmp9_tape_mtio_op op, unsigned long count, unsigned long* resid);
  ndmp9_error tape_write(const char* data, unsigned long length, unsigned long* done);
  ndmp9_error tape_read(char* buffer, unsigned long length, unsigned long* done);
  /* The mover's whole records, several at a time: `*records` of `count`
   * were moved; on a failure none of a write, the whole ones before it of
   * a read. */
  ndmp9_error tape_write_records(const char* data, unsigned long record_size, unsigned long count,
                                 unsigned long* records);
  ndmp9_error tape_read_records(char* buffer, unsigned long record_size, unsigned long count,
                                unsigned long* records);
  ndmp9_error tape_op_ok(bool will_write);
  ndmp9_error tape_open_ok();
  bool is_writable() const;

  /* The product's temporary folder, where description files must lie and
   * the summary files are written. */
  static std::string temporary_folder();

 private:
  void init_mover_state();
  void mover_halt(ndm_session* sess, ndmp9_mover_halt_reason reason);
  void mover_pause(ndmp9_mover_pause_reason reason);
  void mover_pending(ndmp9_mover_state state, ndmp9_mover_halt_reason halt, ndmp9_mover_pause_reason pause);
  void mover_halt_pending(ndmp9_mover_halt_reason r) { mover_pending(NDMP9_MOVER_STATE_HALTED, r, NDMP9_MOVER_PAUSE_NA); }
  void mover_pause_pending(ndmp9_mover_pause_reason r) {
    mover_pending(NDMP9_MOVER_STATE_PAUSED, NDMP9_MOVER_HALT_NA, r);
  }
  void mover_apply_pending();
  void mover_active();
  // NDMP9_ILLEGAL_ARGS_ERR for a mode that moves nothing, NDMP9_CONNECT_ERR
  // when the stream cannot start; the mover is then left as it was.
  ndmp9_error mover_start_active(ndm_session* sess);
  int mover_send_notice(ndm_session* sess);
  int notify_mover_halted(ndm_session* sess);
  int notify_mover_paused(ndm_session* sess);
  int read_quantum(ndm_session* sess);
  int write_quantum(ndm_session* sess);
  // Takes what the filer sent, up to its end, into the tape while the
  // mover is ACTIVE in a backup, for at most close_drain_limit_ms.
  void drain_stream(ndm_session* sess);
  bool read_description(const char* path, int mode, std::string& pool_id, std::string& device_id,
                        std::string& resolved, std::string& why);
  bool image_is_published(const std::string& image);
  // Refuses names too long for a file name derived from them.
  bool check_name_lengths(const std::string& description, const std::string& def_id, const std::string& run_id,
                          const std::string& subdir, const std::string& name, int mode, std::string& why) const;
  ndmp9_error close_image();
  static void passed(Close_Step step);
  // The storage's failure to finish or close the image, logged; IO_ERR.
  ndmp9_error image_close_failed();
  // The summary's failure `why`, kept and logged; IO_ERR.
  ndmp9_error summary_failed(const std::string& why);
  static std::string summary_name(const std::string& name);
  // The job's folder of summaries, its run's when the description names
  // the run; "" when it cannot be named.
  std::string summary_folder() const;
  // Where the summary of the image goes, its folder made; "" when it
  // cannot be named.
  std::string summary_path() const;
  bool stage_summary(json_spirit::Staged_File& file, std::string& why);
  int take_summary_turn(std::string& why) const;
  // Whether this image's summary may go where it goes, in the job's folder
  // `folder` (locked), saying why not.
  bool summary_place_is_free(int folder, std::string& why) const;
  void withdraw_summary(json_spirit::Staged_File& summary);
  void remove_stale_summaries() const;
  ndmp9_error rewind();
  void note_halt(ndmp9_mover_halt_reason reason);
  void mark_cut(const std::string& why);

  int protocol_version_;
  const Param* param_;
  URI uri_;
  std::string def_id_;
  std::string run_id_;  // empty: a job of an earlier release names no run
  std::string pool_id_;  // of the open image, which its summary names
  std::string subdir_;
  std::string name_;
  Client_IO_Base::Options opts_;
  Client_IO_Ex io_;
  ndmp9_tape_get_state_reply tape_state_;
  int weof_on_close_;
  ndmp9_mover_get_state_reply mover_state_;
  uint64_t mover_window_end_;
  uint64_t mover_want_pos_;
  int mover_notify_pending_;
  int pending_change_after_drain_;
  ndmp9_mover_state pending_mover_state_;
  ndmp9_mover_halt_reason pending_mover_halt_reason_;
  ndmp9_mover_pause_reason pending_mover_pause_reason_;
  std::unique_ptr<char[]> tape_buffer_;  // MAX_RECORD_SIZE bytes, the record last read
  uint64_t tb_blockno_;
  // The image stream of this open broke or was aborted, or a record was
  // lost: the image being written is cut and is never published.
  bool stream_cut_;
  std::string cut_why_;
  bool rewound_after_write_;  // written records lie behind the position
  std::string storage_error_;
  unsigned long log_message_id_;
  Tape_Device_Lock device_lock_;
};

}  // namespace ndmp

#endif
