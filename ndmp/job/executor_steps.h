// Steps both NDMP jobs take around a session: the description files
// tapesrvd opens, the check of the volume on the filer,
// and the control-agent session itself.
#ifndef NDMP_JOB_EXECUTOR_STEPS_H
#define NDMP_JOB_EXECUTOR_STEPS_H

#include <cstdint>
#include <memory>
#include <string>

#include "ndmp/agent/ndmagents.h"
#include "platform/json_value/json_spirit_value.h"

class Job;

namespace ndmp {

const char* const TEMPORARY_FOLDER = "/var/opt/brenvik/vellisk3/$COMPONENT/tmp";
const char* const CATALOG_MODULE = "ndmp";
const int FOLDER_MODE = 0750;
const int DESCRIPTION_MODE = 0640;
// The progress base when the filer tells nothing better.
const uint64_t UNKNOWN_USED_SIZE = 10737418240ULL;
const size_t MAX_ENV = 1024;

// Makes the folder with exactly `mode`; an existing one must be a real
// folder and gets that mode.
bool make_private_folder(const std::string& path, int mode);

// Writes `description` as "<image>.json" in the run's folder `folder`
// (see run_folder.h), made when missing, and gives its path in `path`.
bool write_tape_description(const std::string& folder, const std::string& image,
                            const json_spirit::Object& description, std::string& path);

// Removes a folder when it goes out of scope, whatever the outcome; an
// empty path removes nothing.
class Folder_Removal {
 public:
  explicit Folder_Removal(const std::string& path) : path_(path) {}
  ~Folder_Removal();
  Folder_Removal(const Folder_Removal&) = delete;
  Folder_Removal& operator=(const Folder_Removal&) = delete;

 private:
  std::string path_;
};

// Connects to the filer and looks `volume` up among its file systems,
// raising the job's alert on a failure: the connection refused (with host
// and port), the volume offline or missing (with the volume) and, when
// `query_required`, the file systems not told. `used_size` gets the
// volume's used bytes, UNKNOWN_USED_SIZE when the filer tells none.
bool check_filer_volume(Job& job, const ndmagent& data_agent, const std::string& volume, bool query_required,
                        uint64_t& used_size);

// A control-agent session of `param`, its progress going to `notifier`;
// run it with ndma_client_session on this thread (0: success). A cancel
// from another thread reaches it through ndmca_request_abort.
std::unique_ptr<ndm_session> make_control_session(const ndm_job_param& param, int log_level, int monitor_max_count,
                                                  ndm_notifier& notifier);

// The params of the alert of a failed session: [the error the tape agent
// posted in it] when it posted one, else [why it refused the tape] when it
// refused to open or close it, null otherwise.
json_spirit::Value tape_error_params(const ndm_session& session);

// Whether the images a backup session named are ones it published: the
// tape agent answered its TAPE_CLOSE without error. After a refused close
// nothing was published, and after one never answered (the connection
// broke) an image of that name may be another writer's, which took the same
// name while this session's image was still unpublished.
bool session_published(const ndm_session& session);

// The bytes a backup session's mover wrote to its tape, as the mover told
// them when it halted; the summary of the session's image tells the same.
uint64_t session_bytes_written(const ndm_session& session);

}  // namespace ndmp

// The deliver function of the job's index log: file-history and
// environment lines are not kept.
void index_log_deliver(struct ndmlog* log, const char* tag, int level, const char* message);

#endif
