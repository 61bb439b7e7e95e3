/*
 * Parses and checks the service's "-s" key folder and "-t" store type, then holds them. init runs
 * parse straight into settings_ and sets ready_ only when parse succeeds. fini clears ready_, and
 * info reports the held settings as one line of text. The factory macro at the end exports the
 * class as an ACE_Service_Object.
 */
#include "platform/keysvc/local_key_service.h"

#include <ace/ACE.h>
#include <ace/Log_Msg.h>
#include <ace/OS_NS_string.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "brt/exported_factory.h"

// The null entry ends the list, since known_store_type walks it until that entry. A new type goes
// before it.
const char* const Local_Key_Service::STORE_TYPES[] = {"sqlite", nullptr};

namespace {

bool known_store_type(const std::string& type) {
  for (const char* const* t = Local_Key_Service::STORE_TYPES; *t; ++t)
    if (type == *t) return true;
  return false;
}

// The keys are secrets: a folder that anyone could fill or empty is no
// place for them.
bool check_key_folder(const std::string& folder, std::string& why) {
  // An empty name fails here as well, so folder[0] is never read on an empty string.
  if (folder.empty() || folder[0] != '/') {
    why = "key folder \"" + folder + "\" is not an absolute path";
    return false;
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    why = "key folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = "key folder " + folder + " is not a folder";
    return false;
  }
  // Only the world-write bit is refused, so a folder writable by its group passes.
  if (st.st_mode & S_IWOTH) {
    why = "key folder " + folder + " is writable by others";
    return false;
  }
  return true;
}

}  // namespace

bool Local_Key_Service::parse(int argc, ACE_TCHAR* argv[], Settings& settings, std::string& why) {
  Settings got;
  bool have_folder = false;
  bool have_type = false;
  // Options come as pairs starting at argv[1], with a name at i and its value at i+1. For example,
  // argc 5 with "-t sqlite -s /keys" runs i=1 and i=3.
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i] ? argv[i] : "";
    // seen points at the flag of the option named, so the same pointer serves both the duplicate
    // check and the marking.
    bool* seen = option == "-s" ? &have_folder : option == "-t" ? &have_type : nullptr;
    if (!seen) {
      why = "unknown argument \"" + option + "\"";
      return false;
    }
    if (*seen) {
      why = "option " + option + " given twice";
      return false;
    }
    if (i + 1 >= argc || !argv[i + 1]) {
      why = "option " + option + " needs a value";
      return false;
    }
    *seen = true;
    (option == "-s" ? got.key_folder : got.store_type) = argv[i + 1];
  }
  // With both options missing, the message names the key folder, because have_folder is false.
  if (!have_folder || !have_type) {
    why = have_folder ? "no store type (-t)" : "no key folder (-s)";
    return false;
  }
  if (!known_store_type(got.store_type)) {
    why = "unknown store type \"" + got.store_type + "\"";
    return false;
  }
  // check_key_folder writes why itself. settings is assigned only after every check passed, so a
  // refused parse leaves the caller's settings as they were.
  if (!check_key_folder(got.key_folder, why)) return false;
  settings = got;
  return true;
}

int Local_Key_Service::init(int argc, ACE_TCHAR* argv[]) {
  std::string why;
  // On refusal, ready_ keeps whatever value it had.
  if (!parse(argc, argv, settings_, why)) {
    ACE_ERROR((LM_ERROR, "Local key service refused: %C\n", why.c_str()));
    return -1;
  }
  ready_ = true;
  ACE_DEBUG((LM_DEBUG, "Local key service: keys in %C, %C store\n", settings_.key_folder.c_str(),
             settings_.store_type.c_str()));
  return 0;
}

int Local_Key_Service::fini() {
  ready_ = false;
  return 0;
}

int Local_Key_Service::info(ACE_TCHAR** info_string, size_t length) const {
  const std::string text = "LOCAL_KEY " + settings_.key_folder + " " + settings_.store_type + "\n";
  // A null info_string gives -1. A null *info_string gets a new copy and the full length.
  // Otherwise strsncpy copies at most length-1 characters and ends the string, so length 8 gives
  // 7.
  if (!info_string) return -1;
  if (!*info_string) {
    // The caller frees it with ACE::strdelete.
    *info_string = ACE::strnew(text.c_str());
    return *info_string ? static_cast<int>(text.size()) : -1;
  }
  if (length == 0) return -1;
  ACE_OS::strsncpy(*info_string, text.c_str(), length);
  return static_cast<int>(ACE_OS::strlen(*info_string));
}

BRT_EXPORTED_FACTORY(Local_Key_Service, ACE_Service_Object, Local_Key_Service)
