#include "ndmp/job/volume_lock.h"

#include <ace/Log_Msg.h>
#include <openssl/sha.h>

#include <chrono>
#include <thread>

#include "brt/path_conf.h"
#include "ndmp/job/executor_steps.h"
#include "platform/runtime/sha1_text.h"

namespace ndmp {

namespace {

const std::chrono::milliseconds RETRY_PAUSE(100);

}  // namespace

Volume_Lock::Result Volume_Lock::acquire(const std::string& resource, const std::function<bool()>& stop) {
  // A resource id is any text: the file is named by its digest.
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(resource.data()), resource.size(), digest);
  std::string name;
  sha1_binary_to_string(digest, name);
  const Path_Conf path(VOLUME_LOCK_FOLDER, nullptr, true, name, FOLDER_MODE);
  if (!path.valid()) return FAILED;
  bool told = false;
  for (;;) {
    std::string why;
    switch (lock_.acquire(path.str(), why)) {
      case Tape_Device_Lock::TAKEN:
        if (told) ACE_DEBUG((LM_INFO, "The other run of resource %C ended; this one goes on\n", resource.c_str()));
        return TAKEN;
      case Tape_Device_Lock::BUSY:
        break;
      default:
        ACE_ERROR((LM_ERROR, "Failed to lock resource %C: %C\n", resource.c_str(), why.c_str()));
        return FAILED;
    }
    if (stop()) return STOPPED;
    if (!told) {
      ACE_DEBUG((LM_INFO, "Another run of resource %C is in progress; this one waits for its end\n",
                 resource.c_str()));
      told = true;
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

}  // namespace ndmp
