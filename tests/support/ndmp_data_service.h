// A small NDMP data service of our own, standing in for a NAS filer: it
// greets with the highest version it is set to offer, opens versions 2, 3
// and 4, authenticates by text, MD5 or none, answers the configuration
// questions from its description and records every request it receives.
// It backs up by streaming a deterministic image over its data connection
// and recovers by reading one back and checking it byte for byte.
// One thread serves every connection on 127.0.0.1; every wait has a limit.
//
// With `dump_dates` set it behaves as a dump filer instead, so that a test
// can tell whether a restored chain holds every change up to its set. Each
// file system (the FILESYSTEM of a request) has a clock of changes that the
// test moves on with make_changes(), and a dump date per level 0 to 9. A
// backup at LEVEL n (0 when not given) holds the changes after the latest
// date of a level below n (level 0: all of them) up to the clock when it
// started; it sets the date of its level to that clock when it halts
// SUCCESSFUL and UPDATE is y, yes or true in any case (or not given), as a
// dump filer does whether or not the product later records the set. Its
// image (dump_image.h) says which changes it holds and has `change_bytes`
// for each, so an incremental with nothing in it is a header alone. A
// recover asks the mover for the header first, then for the rest it
// announces; it checks every byte, and an image read back whole and right
// is applied to the restored state of the recover's FILESYSTEM: level 0
// replaces it, a higher level adds its changes when its base is within what
// is restored, and otherwise marks a gap (dump_filer.h). A failed recover
// leaves the state as it was. The state lives until reset_restored(), not
// only until the next level 0, so that a restore missing its full image
// cannot ride on an earlier one: reset it before each restore a test
// checks. A request without FILESYSTEM, with a LEVEL that is no number
// from 0 to 9 or an UPDATE that is no yes or no is refused ILLEGAL_ARGS.
// The image knobs other than length, seed and content still apply (a
// backup that resets its stream, a halt reason), from the `backups` and
// `recovers` lists as before.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/dump_filer.h"

namespace test {

using Env_Pairs = std::vector<std::pair<std::string, std::string>>;

struct Data_Service_Fs {
  std::string logical_device;
  std::string physical_device;
  std::string type;
  std::string status;
  uint64_t total_size = 0;
  uint64_t used_size = 0;
  uint64_t avail_size = 0;
  uint64_t total_inodes = 0;
  uint64_t used_inodes = 0;
  // Counts marked invalid (version 3) or unsupported (version 4): 0x01 total
  // size, 0x02 used size, 0x04 available size, 0x08 total and 0x10 used inodes.
  unsigned long invalid = 0;
  Env_Pairs env;  // sent in this order, duplicates included
};

struct Data_Service_Butype {
  std::string name;
  unsigned long attrs = 0;  // sent as they are, whatever the version
  Env_Pairs default_env;
};

enum class Data_Service_Silence {
  NONE,
  AT_ACCEPT,   // takes the connection and never sends a byte
  AFTER_AUTH   // greets, opens and authenticates, then answers nothing
};

// Authentication types on the wire.
enum { WIRE_AUTH_NONE = 0, WIRE_AUTH_TEXT = 1, WIRE_AUTH_MD5 = 2 };

// The image a backup streams: byte i is image_byte(seed, i). The pattern
// repeats with a period that is no multiple of a record size, so records
// differ from each other.
class Image_Pattern {
 public:
  enum { PERIOD = (1 << 20) + 24 };
  // With `content`, the image repeats those bytes instead.
  explicit Image_Pattern(uint32_t seed, std::shared_ptr<const std::vector<unsigned char>> content = nullptr);
  // Up to `max` bytes of the image from `offset` on, without wrapping.
  const unsigned char* at(uint64_t offset, size_t max, size_t* n) const;
  // Whether `data` is the image from `offset` on.
  bool matches(uint64_t offset, const unsigned char* data, size_t size) const;
  uint32_t seed() const { return seed_; }

 private:
  uint32_t seed_;
  std::shared_ptr<const std::vector<unsigned char>> block_;
};

// What the data service does with its image: the knobs of a backup and a
// recover.
struct Data_Service_Image {
  uint64_t length = 1 << 20;
  uint32_t seed = 1;
  // Bytes the image repeats instead of the seed's noise (a benchmark's
  // data set); the first image's only.
  std::shared_ptr<const std::vector<unsigned char>> content;
  // The reason a backup halts with once its stream is sent.
  int halt_reason = 1;  // NDMP9_DATA_HALT_SUCCESSFUL
  // The halt leaves the stream open: the mover never sees its end.
  bool halt_keeps_stream = false;
  // After this many bytes the stream is reset (a backup's send, a
  // recover's receive) and the service halts CONNECT_ERROR.
  uint64_t reset_at = UINT64_MAX;
  // After this many bytes a backup sends nothing more and stays active.
  uint64_t stall_at = UINT64_MAX;
  // FH_ADD_FILE posts (one name each) at the start of a backup.
  int fh_posts = 0;
  // Added to the start request's environment in DATA_GET_ENV.
  Env_Pairs result_env = {{"DUMP_DATE", "1700000000"}};
};

struct Data_Service_Config {
  // Any of 127.0.0.0/8: each address is a filer host of its own.
  std::string address = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  int highest_version = 4;
  std::string account = "ndmp";
  std::string password = "secret";
  std::vector<int> auth_types = {WIRE_AUTH_TEXT, WIRE_AUTH_MD5};  // accepted and offered
  std::string hostname = "filer1";
  std::string os_type = "FilerOS";
  std::string os_vers = "9.1";
  std::string hostid = "f1le0001";
  std::string vendor = "Test Vendor";
  std::string product = "Test Filer";
  std::string revision = "1.0";
  std::vector<int> addr_types = {0, 1};  // connection types offered
  std::vector<Data_Service_Fs> file_systems;
  bool fs_info_refused = false;  // CONFIG_GET_FS_INFO answered NOT_SUPPORTED
  std::vector<Data_Service_Butype> backup_types;
  Data_Service_Silence silence = Data_Service_Silence::NONE;
  Data_Service_Image image;
  // The images of successive operations, as a chain of backups and its
  // restore need: the n-th backup and the n-th recover use element n of
  // their list, `image` once the list is used up.
  std::vector<Data_Service_Image> backups;
  std::vector<Data_Service_Image> recovers;
  // A dump filer, as the header comment tells.
  bool dump_dates = false;
  uint32_t change_bytes = 4096;  // of each change in a dump-date image
};

// One request as the service received it.
struct Data_Service_Request {
  int connection = 0;  // 1 for the first connection accepted
  int version = 0;     // of the connection; 0 before CONNECT_OPEN
  int message = 0;
  int auth_type = -1;  // the type a CONNECT_CLIENT_AUTH used or CONFIG_GET_AUTH_ATTR asked for
  std::string auth_id;
  std::string auth_password;  // text authentication
  int addr_type = -1;         // of a DATA_LISTEN, DATA_CONNECT or DATA_START_*
};

// What the last backup or recover of the service came to.
struct Data_Service_Outcome {
  int operation = 0;    // NDMP9_DATA_OP_*
  int halt_reason = 0;  // NDMP9_DATA_HALT_*, 0 while it runs
  uint64_t bytes = 0;   // sent or received
  bool image_ok = false;  // a recover read the whole image, every byte right
  std::vector<std::string> names;  // a recover's LOG_FILE names
  Env_Pairs env;        // of the start request
  // Dump-date mode: the level of the image streamed or read back and the
  // changes after `base` up to `upto` it holds; level -1 when there was no
  // image header (other modes, a stream that failed before it, a damaged
  // one).
  int level = -1;
  uint64_t base = 0;
  uint64_t upto = 0;
  bool dated = false;  // a backup that set its level's dump date
};

struct Data_Service_Session;

class Ndmp_Data_Service {
 public:
  explicit Ndmp_Data_Service(Data_Service_Config config);
  ~Ndmp_Data_Service();
  Ndmp_Data_Service(const Ndmp_Data_Service&) = delete;
  Ndmp_Data_Service& operator=(const Ndmp_Data_Service&) = delete;

  // Listens and starts serving; false when the socket cannot be set up.
  bool start();
  // Ends every connection and the thread; waits for it.
  void stop();

  int port() const { return port_; }
  const Data_Service_Config& config() const { return config_; }

  std::vector<Data_Service_Request> requests() const;
  // The messages received, in order.
  std::vector<int> messages() const;
  int connections_accepted() const;
  // Waits until `n` connections have ended; false on time-out.
  bool wait_for_ended(int n, int timeout_ms) const;

  // The last operation that halted; false when none halted in time.
  bool wait_for_halt(Data_Service_Outcome* out, int timeout_ms) const;
  const Image_Pattern& pattern() const { return pattern_; }
  // Every operation that halted, in order.
  std::vector<Data_Service_Outcome> outcomes() const;

  // Dump-date mode, from any thread. n more changes to `volume` (a
  // FILESYSTEM as requests give it), numbered on from 1; the clock after.
  uint64_t make_changes(const std::string& volume, uint64_t n);
  // The changes made to `volume` so far.
  uint64_t changes(const std::string& volume) const;
  // The clock when the last dated backup of `level` started; 0 when none.
  uint64_t dump_date(const std::string& volume, int level) const;
  // What recovers into `volume` brought back since the last reset.
  Restored_State restored(const std::string& volume) const;
  void reset_restored();

  // For the handlers, on the service's thread: the image of the next
  // backup or recover, and its pattern.
  const Data_Service_Image& next_image(bool backup, const Image_Pattern** pattern);

  // For the handlers, on the service's thread.
  void record(const Data_Service_Request& request);
  void record_halt(const Data_Service_Outcome& outcome);
  // Dump-date mode: the header of a backup of `fs` at `level` starting now.
  Dump_Header dump_backup(const std::string& fs, int level);
  // The backup of `header` halted well with UPDATE asked for.
  void dump_dated(const std::string& fs, const Dump_Header& header);
  // The image of `header` was read back whole and right into `fs`.
  void dump_recovered(const std::string& fs, const Dump_Header& header);

 private:
  void run();
  void accept_connection();
  void end_session(std::unique_ptr<Data_Service_Session>& session);

  const Data_Service_Config config_;
  const Image_Pattern pattern_;
  std::vector<std::unique_ptr<Image_Pattern>> list_patterns_;  // by seed, of the lists' images
  size_t backups_started_ = 0;   // the thread's own
  size_t recovers_started_ = 0;  // the thread's own
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::vector<std::unique_ptr<Data_Service_Session>> sessions_;  // the thread's own

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Data_Service_Request> requests_;
  int accepted_ = 0;
  int ended_ = 0;
  int halts_ = 0;
  Data_Service_Outcome outcome_;
  std::vector<Data_Service_Outcome> history_;
  Dump_Filer dump_;
};

}  // namespace test
