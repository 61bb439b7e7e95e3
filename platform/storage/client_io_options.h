/*
 * The storage client's option record. A pool on local disk has no
 * connection to lose or resume and no deduplicating server, so the retry,
 * resumption and deduplication settings are kept but change nothing here.
 */
#ifndef PLATFORM_STORAGE_CLIENT_IO_OPTIONS_H
#define PLATFORM_STORAGE_CLIENT_IO_OPTIONS_H

#include <cstdint>
#include <map>
#include <string>

#include "brt/rate_controller.h"
#include "platform/runtime/compression_names.h"

class Client_IO_Base {
 public:
  // Modes of `open`.
  enum Open_Mode { OPEN_READ = 1, OPEN_WRITE = 2 };

  // The extra option under which a LAN-free pool's mounted device travels
  // ("major:minor" of the device that holds the pool folder).
  static const char* const MOUNTED_DEVICE_OPTION;

  struct Options {
    uint32_t max_seconds_retry = 600;
    uint64_t resumption_buffer_size = 0xA00000;
    bool server_side_dedup = false;
    // Destination limits pace writes, source limits pace reads.
    Rate_Limits rate_limits;
    // A Compression_Method, for images written: COMPR_AUTO is stored with
    // zlib, COMPR_ZSTD with zstd, COMPR_LZOP is not served. An image records
    // its own codec, so reading does not look at these two.
    int compression_method = COMPR_NONE;
    int compression_level = 1;
    // Threads that compress the chunks of an image being written, and
    // decompress those of a compressed image being read, besides the
    // caller's own: 0 for none, negative for a default suited to the host.
    int compression_workers = -1;
    // Named headers: the access key, mounted devices.
    std::map<std::string, std::string> extra_options;
    // Whether an existing image may be replaced.
    bool overwrite = false;
    // The image format to write: 0 for the newest, else that version (1).
    uint64_t format_version = 0;
    // Set for access by this agent.
    bool d2t_access_rpc = false;

    // Adds the header `name`, or replaces its value.
    void set_extra_option(const std::string& name, const std::string& value) { extra_options[name] = value; }
  };
};

#endif
