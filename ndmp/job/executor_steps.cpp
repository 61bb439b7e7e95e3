/*
 * Carries out the steps an NDMP job takes around a control-agent session. Before it, the volume is
 * looked up on the filer and the tape description is written into a private run folder, and the
 * session is built on the heap. Afterwards its control agent is read for the alert params, a
 * cleanly answered tape close and the mover's byte count. Folder_Removal ties a folder's removal
 * to scope so each exit path cleans up.
 */
#include "ndmp/job/executor_steps.h"

#include <ace/Log_Msg.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "brt/path.h"
#include "brt/path_conf.h"
#include "json_spirit/json_params_helper.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/core/control_agent.h"
#include "ndmp/core/ndmp_enum_str.h"
#include "ndmp/job/job_alert_ids.h"
#include "platform/jobs/job_alert.h"
#include "platform/json_value/json_writer.h"
#include "platform/runtime/tree_removal.h"

namespace ndmp {

// Path_Conf is asked to make the folder with `mode`, then lstat rejects anything that is not a
// real directory, including a symbolic link, since lstat does not follow it. Only the permission
// bits are compared: an existing 0755 folder asked for 0750 is chmodded to 0750, and a failed
// chmod fails the call.
bool make_private_folder(const std::string& path, int mode) {
  const Path_Conf made(path, nullptr, true, nullptr, mode);
  struct stat st;
  if (!made.valid() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & 07777) == static_cast<mode_t>(mode) || ::chmod(path.c_str(), mode) == 0;
}

bool write_tape_description(const std::string& folder, const std::string& image,
                            const json_spirit::Object& description, std::string& path) {
  // The image must be one path component so the file cannot land outside the run folder; image "a"
  // in folder F gives F/a.json, written with mode 0640.
  if (folder.empty() || !make_private_folder(folder, FOLDER_MODE) || !brt::is_single_component(image)) {
    ACE_ERROR((LM_ERROR, "Failed to make the run's folder %C\n", folder.c_str()));
    return false;
  }
  path = folder + "/" + image + ".json";
  if (!dump_json(path.c_str(), json_spirit::Value(description), 0, false, DESCRIPTION_MODE)) {
    ACE_ERROR((LM_ERROR, "Failed to write the tape description %C\n", path.c_str()));
    return false;
  }
  return true;
}

// A destructor cannot report failure, so a failed removal is only logged with errno.
Folder_Removal::~Folder_Removal() {
  if (!path_.empty() && rm_rf(path_) != 0)
    ACE_ERROR((LM_ERROR, "Failed to remove %C, errno=%d\n", path_.c_str(), errno));
}

namespace {

void volume_alert(Job& job, brt::Error_ID_Val id, const std::string& volume) {
  json_spirit::Value params;
  json_spirit::params_to_array(params, volume);
  write_job_alert(job, 7, id, 0, params, 1);
}

}  // namespace

bool check_filer_volume(Job& job, const ndmagent& data_agent, const std::string& volume, bool query_required,
                        uint64_t& used_size) {
  // Set first so every return, failures included, leaves a defined size.
  used_size = UNKNOWN_USED_SIZE;
  Control_Agent agent;
  if (agent.connect_open(data_agent.host, data_agent.port, data_agent.auth_type, data_agent.account,
                         data_agent.password) != 0) {
    json_spirit::Value params;
    json_spirit::params_to_array(params, std::string(data_agent.host), data_agent.port);
    write_job_alert(job, 7, AGENT_NDMP_ERROR_FAILED_TO_CONNECT_DATA_AGENT, 0, params, 1);
    ACE_ERROR((LM_ERROR, "Failed to connect NDMP host %s:%d\n", data_agent.host, data_agent.port));
    return false;
  }
  std::vector<File_System_Info> infos;
  if (agent.config_get_fs_info(infos) != 0) {
    // When the query is optional, a filer that will not list its file systems still passes, with
    // the unknown size.
    if (!query_required) return true;
    write_job_alert(job, 7, AGENT_NDMP_ERROR_FAILED_TO_GET_FS_INFO, 0, json_spirit::Value(), 1);
    ACE_ERROR((LM_ERROR, "Failed to get_fs_info on NDMP host %s:%d\n", data_agent.host, data_agent.port));
    return false;
  }
  for (const File_System_Info& info : infos) {
    if (info.logical_device != volume) continue;
    if (info.status == "offline") {
      volume_alert(job, AGENT_NDMP_ERROR_VOLUME_OFFLINE, volume);
      ACE_ERROR((LM_ERROR, "Invalid vol('%C') status 'offline' on NDMP host %s:%d\n", volume.c_str(), data_agent.host,
                 data_agent.port));
      return false;
    }
    // Only the first file system naming the volume counts; a reported size of 0 keeps
    // UNKNOWN_USED_SIZE (10 GiB) as the progress base.
    if (info.used_size >= 1) used_size = info.used_size;
    return true;
  }
  volume_alert(job, AGENT_NDMP_ERROR_VOLUME_NOT_EXIST, volume);
  ACE_ERROR((LM_ERROR, "Failed to find vol '%C' on NDMP host %s:%d\n", volume.c_str(), data_agent.host,
             data_agent.port));
  return false;
}

std::unique_ptr<ndm_session> make_control_session(const ndm_job_param& param, int log_level, int monitor_max_count,
                                                  ndm_notifier& notifier) {
  ndm_session_param session_param;
  // Zeroed before filling so every field not set here starts at zero.
  memset(&session_param, 0, sizeof session_param);
  init_ndmlog(&session_param.log);
  session_param.log_tag = "DMA_SESS";
  session_param.log_level = log_level;
  session_param.monitor_max_count = monitor_max_count;
  session_param.bind_addr = nullptr;

  // The session is large: it lives on the heap, not on the run's stack.
  std::unique_ptr<ndm_session> session(new ndm_session());
  session->param = session_param;
  session->control_acb.job = param;
  // The index lines the control agent formats are not kept.
  session->control_acb.job.index_log.deliver = index_log_deliver;
  session->control_acb.job.index_log.ace_deliver = nullptr;
  // Only the pointer is kept, so the notifier must outlive the session.
  session->notifier = &notifier;
  return session;
}

namespace {

const char* refusal_meaning(ndmp9_error error) {
  switch (error) {
    case NDMP9_WRITE_PROTECT_ERR:
      return " (an image of that name is in the pool already and is never written again)";
    case NDMP9_DEVICE_BUSY_ERR:
      return " (another session holds the tape device)";
    default:
      return "";
  }
}

}  // namespace

json_spirit::Value tape_error_params(const ndm_session& session) {
  json_spirit::Value params;
  const ndm_control_agent& ca = session.control_acb;
  // A posted tape error wins over a refusal. A TAPE_OPEN refused with NDMP9_DEVICE_BUSY_ERR gives
  // "the tape server refused TAPE_OPEN: " plus the error's name and the busy-device note. With
  // neither, the params stay a default Value.
  if (ca.tape_error[0] != '\0') {
    json_spirit::params_to_array(params, std::string(ca.tape_error));
  } else if (ca.tape_refused_message == NDMP9_TAPE_OPEN || ca.tape_refused_message == NDMP9_TAPE_CLOSE) {
    const std::string text = std::string("the tape server refused ") +
                             (ca.tape_refused_message == NDMP9_TAPE_OPEN ? "TAPE_OPEN" : "TAPE_CLOSE") + ": " +
                             ndmp9_error_to_str(ca.tape_refused_error) + refusal_meaning(ca.tape_refused_error);
    json_spirit::params_to_array(params, text);
  }
  return params;
}

bool session_published(const ndm_session& session) { return session.control_acb.tape_close_answered_ok != 0; }

uint64_t session_bytes_written(const ndm_session& session) { return session.control_acb.mover_halt_bytes; }

}  // namespace ndmp

// Discards every line, while keeping the ndmlog deliver signature.
void index_log_deliver(struct ndmlog*, const char*, int, const char*) {}
