// The local key service: a service object that the tape server loads under
// the name "LOCAL_KEY" with the folder of the host's keys ("-s") and the
// kind of store they are kept in ("-t"). It only checks and holds them.
#ifndef PLATFORM_KEYSVC_LOCAL_KEY_SERVICE_H
#define PLATFORM_KEYSVC_LOCAL_KEY_SERVICE_H

#include <ace/Service_Object.h>

#include <string>

class Local_Key_Service : public ACE_Service_Object {
 public:
  struct Settings {
    std::string key_folder;
    std::string store_type;
  };

  // Store types the service knows, ended by a null entry.
  static const char* const STORE_TYPES[];

  // argv[0] is a placeholder for a program name; then "-s FOLDER" and
  // "-t TYPE", each exactly once, in any order, and nothing else. The
  // folder must be an absolute path naming an existing folder that others
  // cannot write; the type one of STORE_TYPES. False with `why` otherwise.
  static bool parse(int argc, ACE_TCHAR* argv[], Settings& settings, std::string& why);

  int init(int argc, ACE_TCHAR* argv[]) override;
  int fini() override;
  int info(ACE_TCHAR** info_string, size_t length) const override;

  const Settings& settings() const { return settings_; }
  bool ready() const { return ready_; }

 private:
  Settings settings_;
  bool ready_ = false;
};

#endif
