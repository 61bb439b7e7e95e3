/*
 * Runs one NDMP backup of a resource's single filer volume into a pool, and records it as a
 * catalog set. execute_i drives the run: it locks the volume, then reads the volume entry and the
 * last catalog instance. It then locks the filer volume and surveys the images and held runs that
 * earlier runs left. From these it builds the environment with the level, names and describes the
 * image, and runs the control session under a dated-run note. Its members carry the state from
 * step to step: get_last_catalog and survey_unrecorded_runs must run before set_env, which must
 * run before set_tape_device. set_env can turn the run into a full one, and set_tape_device reads
 * that when it picks the image folder and number. On failure the images are dropped; on success
 * write_catalog commits the set, or keeps it on disk for a later commit.
 */
#include "ndmp/job/backup_executor.h"

#include <ace/Log_Msg.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>

#include "brt/http_query_string_builder.h"
#include "brt/path.h"
#include "brt/path_conf.h"
#include "brt/snprintf_t.h"
#include "common/host_headers.h"
#include "json_spirit/json_params_helper.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/core/control_agent.h"
#include "ndmp/job/backup_notifier.h"
#include "ndmp/job/filer_dump_dates.h"
#include "ndmp/job/job_alert_ids.h"
#include "ndmp/job/restore_chain.h"
#include "ndmp/job/run_folder.h"
#include "ndmp/job/held_run_files.h"
#include "ndmp/job/unrecorded_runs.h"
#include "ndmp/job/utils.h"
#include "ndmp/job/volume_lock.h"
#include "platform/catalog/catalog_operator.h"
#include "platform/catalog/ndmp_backup_set.h"
#include "platform/jobs/job_alert.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"
#include "platform/runtime/compression_names.h"
#include "platform/runtime/sha1_text.h"
#include "platform/runtime/tree_removal.h"
#include "client_io/access_key.h"
#include "platform/storage/client_io.h"
#include "platform/storage/host_manager.h"
#include "platform/storage/uri_parser.h"
#include "platform/websvc/json_restful_client.h"
#include "platform/websvc/pool_lookup.h"
#include "platform/websvc/websocket_options.h"

namespace {

// Service path queried, filtered by minor_resource_id, for the resource's backup type and volume
// entries.
const char* const RESOURCES_PATH = "/k2/r/resources/minor";
// Levels run from FULL_LEVEL to MAX_LEVEL. set_env turns the next backup after a level-9 set into
// a full one, while a level-8 set is followed by level 9.
const int MAX_LEVEL = 9;
const int FULL_LEVEL = 0;

// The sequence number in the name of an image of the volume whose digest
// is `entry_sha1` ("<sha1>.<seq>.bak<suffix>"); 0 for any other name.
int64_t image_seq(const std::string& name, const std::string& entry_sha1) {
  // A name that does not split, has another digest, or whose rest does not start with "bak" gives
  // 0. list_volume_images treats 0 as "not an image of this volume", so a name with sequence 0 is
  // skipped too.
  ndmp::Numbered_Name numbered;
  if (!ndmp::split_numbered_name(name, numbered) || numbered.digest != entry_sha1 ||
      numbered.rest.compare(0, 3, "bak") != 0)
    return 0;
  return numbered.seq;
}

}  // namespace

using namespace ndmp;

// level_bound_ of -1 means the survey set no bound. surveyed_ false lets take_free_seq run the
// survey itself if execute_i has not.
NDMP_Backup_Executor::NDMP_Backup_Executor(Job& job)
    : Job_Executor_T(job),
      last_seq_(0),
      level_(0),
      subtype_(JOB_DEFINITION_SUBTYPE_FULL),
      surveyed_(false),
      highest_held_seq_(0),
      level_bound_(-1),
      set_accounted_(false) {}

NDMP_Backup_Executor::~NDMP_Backup_Executor() {}

// set_env can reset subtype_ to full, so callers before and after it can get different answers.
bool NDMP_Backup_Executor::continues_chain() const {
  return subtype_ == JOB_DEFINITION_SUBTYPE_INCREMENTAL || subtype_ == JOB_DEFINITION_SUBTYPE_CUMULATIVE;
}

bool NDMP_Backup_Executor::execute_i(const Action_Options*) {
  // Runs of one volume, in this process or another, take turns: each one
  // numbers its set and names its image from what the ones before left.
  const auto waited_from = std::chrono::steady_clock::now();
  const auto stop = [this] { return cancel_requested(); };
  // The lock waits at most lock_wait_seconds and gives up early on a cancel; a failed wait returns
  // without an alert of its own.
  Volume_Lock lock;
  if (!lock.acquire_for(job_, src_->minor_resource_id(), opts_->lock_wait_seconds(), stop)) return false;

  // Returns false so that each failing step can end the run with `return alert(id)`.
  auto alert = [this](brt::Error_ID_Val id) {
    write_job_alert(job_, 7, id, 0, json_spirit::Value(), 1);
    return false;
  };

  // The run's own folder, which no other run of the definition id shares,
  // removed on every way out; what gone runs left is cleared.
  Run_Folder run_folder;
  if (!run_folder.take(def_.id(), evt_handler_.job_act_id()))
    return alert(ndmp::AGENT_NDMP_ERROR_FAILED_TO_SET_TAPE_DEVICE);
  run_folder_ = run_folder.path();

  // A subtype no job has is a full backup: it opens a chain of its own.
  const int subtype = def_.subtype();
  subtype_ = subtype == JOB_DEFINITION_SUBTYPE_INCREMENTAL || subtype == JOB_DEFINITION_SUBTYPE_CUMULATIVE
                 ? static_cast<Job_Definition_Subtype>(subtype)
                 : JOB_DEFINITION_SUBTYPE_FULL;
  const char* compression = compression_value_to_name(opts_->compression());
  // An image stored without the compression the definition asked for is
  // not what it asked for: an unknown name fails the run before anything.
  if (!compression) {
    json_spirit::Value params;
    json_spirit::params_to_array(params, opts_->compression_name());
    write_job_alert(job_, 7, ndmp::AGENT_NDMP_ERROR_FAILED_TO_SET_TAPE_DEVICE, 0, params, 1);
    ACE_ERROR((LM_ERROR, "Unknown compression method \"%C\" in the job's options\n",
               opts_->compression_name().c_str()));
    return false;
  }
  compression_ = compression;

  if (!get_entries(src_->minor_resource_id())) return alert(ndmp::AGENT_NDMP_ERROR_FAILED_TO_GET_BACKUP_ENTRIES);
  // get_last_catalog sets last_seq_, level_, last_uuid_, last_incarnation_ and last_subdir_, and
  // may force subtype_ to full. All later steps read these members.
  if (!get_last_catalog()) return alert(ndmp::AGENT_NDMP_ERROR_FAILED_TO_GET_LAST_INSTANCE);
  // get_entries returns true with entries_ untouched when the resource has no row or no
  // extended_attrs. That empty case, and a list of more than one entry, both end here.
  if (entries_.size() != 1) {
    alert(ndmp::AGENT_NDMP_ERROR_INVALID_SOURCE_ENTRIES);
    ACE_ERROR((LM_ERROR, "Invalid entries\n"));
    return false;
  }

  param_.operation = NDM_JOB_OP_BACKUP;
  if (!ndmp::set_data_agent(def_.host_id(), param_.data_agent))
    return alert(ndmp::AGENT_NDMP_ERROR_FAILED_TO_SET_DATA_AGENT);
  // The filer dates by its own volume: runs of every record that names it
  // take turns too, within what is left of the run's wait.
  filer_volume_ = filer_volume_of(def_.host_id(), param_.data_agent, entries_.front());
  // Both locks share one wait budget. With a 300 s wait of which 120 s went on the first lock and
  // the catalog calls, the filer lock gets 180 s; max(0, ...) keeps an overrun at 0.
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - waited_from);
  Volume_Lock filer_lock;
  if (!filer_lock.acquire_for(job_, filer_volume_, src_->minor_resource_id(),
                              std::max(0, opts_->lock_wait_seconds() - static_cast<int>(waited.count())), stop))
    return false;
  param_.record_size = 65536;
  // bu_type points into backup_type_'s buffer, so backup_type_ must not change while param_ is in
  // use.
  param_.bu_type = &backup_type_[0];
  if (!ndmp::set_tape_agent(param_.data_agent.protocol_version, opts_->tapesrvd_address(), param_.tape_agent))
    return alert(ndmp::AGENT_NDMP_ERROR_FAILED_TO_SET_TAPE_AGENT);
  param_.tape_busy_retry_s = def_.max_seconds_retry();
  // What the filer made since the last set bounds the level, and what the
  // pool holds the number: both are known before either is chosen.
  if (!survey_unrecorded_runs()) return false;
  // set_env may make this a full run, and that decides in set_tape_device whether the image joins
  // the last chain's folder or a new one.
  if (!set_env(param_.env_tab)) return alert(ndmp::AGENT_NDMP_ERROR_FAILED_TO_SET_ENV);

  if (!set_tape_device(entries_.front())) return alert(ndmp::AGENT_NDMP_ERROR_FAILED_TO_SET_TAPE_DEVICE);

  uint64_t fs_used_size = 0;
  if (!check_ndmp_host(param_.data_agent, fs_used_size)) return false;

  ndmp::Backup_Notifier notifier(fs_used_size, evt_handler_);
  std::unique_ptr<ndm_session> session =
      make_control_session(param_, opts_->log_level(), opts_->monitor_max_count(), notifier);
  // The note and the cancel scope are declared after session, so they are destroyed before it; the
  // note's destructor still reads the live session. The locks are declared earlier and are still
  // held while that destructor writes the dump dates.
  ndm_session* running = session.get();
  // Every value the note records (number, level, folder, vols_, dated_before_) is final by now,
  // which is why the note comes after set_tape_device.
  Dated_Run_Note note(*this, *running);
  if (!note.written()) {
    json_spirit::Value params;
    json_spirit::params_to_array(params, Path_Conf(DATED_FOLDER, nullptr, false, nullptr, FOLDER_MODE).str());
    write_job_alert(job_, 7, ndmp::AGENT_NDMP_ERROR_FAILED_TO_WRITE_NOTE, 0, params, 1);
    return false;
  }
  Cancel_Scope cancel = on_cancel([running] { ndmca_request_abort(running); });
  // A run canceled before its session never starts the filer's backup.
  if (cancel_requested()) return false;
  const int rc = ndma_client_session(running);
  // These values are read before any return: drop_images needs published_, and write_catalog
  // checks each summary against written_.
  published_ = session_published(*running);
  written_ = session_bytes_written(*running);
  // A cancel that arrives during the session fails the run even when the session returned 0.
  if (rc != 0 || cancel_requested()) {
    drop_images();
    // A canceled run reports canceled, not an alert of its own.
    if (cancel_requested()) return false;
    // The alert says why when the tape server told.
    write_job_alert(job_, 7, ndmp::AGENT_NDMP_ERROR_FAILED_TO_BACKUP, 0, tape_error_params(*running), 1);
    return false;
  }
  // write_catalog runs before the locals are destroyed, so set_accounted_ is already set when the
  // note's destructor reads it.
  return write_catalog();
}

bool NDMP_Backup_Executor::get_entries(const std::string& minor_resource_id) {
  using namespace json_spirit;
  const WebSocket_Options* ws = WebSocket_Options::instance();
  JSON_RESTful_Client client(ws->host(), ws->port(), ws->ssl(), true, 120, 120, 120, 5);
  HTTP_Request request(HTTP_METHOD_GET, RESOURCES_PATH, false);
  std::string& query = request.query_string_buffer();
  HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string>> add(std::back_inserter(query), !query.empty());
  add("minor_resource_id", minor_resource_id.c_str());
  common::set_headers_by_host(request.headers());

  Value body;
  if (!client.get(request, body)) {
    ACE_ERROR((LM_ERROR, "Failed to GET: %C\n", RESOURCES_PATH));
    return false;
  }
  if (body.type() != obj_type) {
    ACE_ERROR((LM_ERROR, "Failed to GET %C, body=%C\n", RESOURCES_PATH, JSON_Dump(body, false).c_str()));
    return false;
  }
  // get_str on an entry that is not a string throws and lands in the catch. backup_type_ and
  // entries_ change only after every entry is read, so any failure leaves them as they were.
  try {
    const Array* rows = object_get_array(body.get_obj(), "rows");
    if (!rows || rows->empty()) return true;
    if (rows->size() > 1) {
      ACE_ERROR((LM_ERROR, "Invalid response from %C, body=%C\n", RESOURCES_PATH, JSON_Dump(body, false).c_str()));
      return false;
    }
    const Object* attrs = object_get_obj(rows->front().get_obj(), "extended_attrs");
    if (!attrs) return true;
    const std::string backup_type = object_get_str_or_throw(*attrs, "backup_type");
    const Array& entries = object_get_array_or_throw(*attrs, "entries");
    if (entries.empty()) {
      ACE_ERROR((LM_ERROR, "Invalid response from %C, body=%C\n", RESOURCES_PATH, JSON_Dump(body, false).c_str()));
      return false;
    }
    std::vector<std::string> paths;
    for (const Value& entry : entries) paths.push_back(entry.get_str());
    backup_type_ = backup_type;
    entries_.swap(paths);
    return true;
  } catch (const std::exception& e) {
    ACE_ERROR((LM_ERROR, "Exception catch on get_entries, error=%C, uri=%C, body=%C\n", e.what(), RESOURCES_PATH,
               JSON_Dump(body, false).c_str()));
    return false;
  }
}

bool NDMP_Backup_Executor::get_last_catalog() {
  using namespace json_spirit;
  Object params;
  params["minor_resource_id"] = src_->minor_resource_id();
  Catalog_Operator catalog(-1, def_.max_seconds_retry());
  Value body;
  if (!catalog.get_view(CATALOG_MODULE, "last_instance", Value(params), body) || body.type() != obj_type) {
    ACE_ERROR((LM_ERROR, "Failed to get last catalog\n"));
    return false;
  }
  const Object& last = body.get_obj();
  // An empty object means the resource has no set yet: a full backup at level 0 with number 0.
  if (last.empty()) {
    subtype_ = JOB_DEFINITION_SUBTYPE_FULL;
    level_ = 0;
    last_seq_ = 0;
    return true;
  }
  std::string pool_uuid;
  try {
    last_seq_ = object_get_int64_or_throw(last, "seq");
    const int64_t level = object_get_int64_or_throw(last, "level");
    if (level < 0) throw Value_Error("negative level");
    // Past the last level the next backup is a full one anyway.
    level_ = static_cast<int>(level > MAX_LEVEL ? MAX_LEVEL : level);
    last_uuid_ = object_get_str_or_throw(last, "uuid");
    last_incarnation_ = object_get_str_or_throw(last, "incarnation");
    last_subdir_ = object_get_str_or_throw(last, "uri");
    pool_uuid = object_get_str_or_throw(last, "pool_uuid");
  } catch (const std::exception&) {
    ACE_ERROR((LM_ERROR, "Failed to get last catalog, lack of 'seq', 'uuid' or 'pool_uuid' response body=%C\n",
               JSON_Dump(body, false).c_str()));
    return false;
  }
  // A chain continued from a set in another pool checks that pool; any other run checks this run's
  // pool.
  const bool other_pool = continues_chain() && pool_uuid != tgt_.id();
  // is_catalog_online answers below 0 on error, 0 when the set is offline, and above 0 when it is
  // online.
  const int online = is_catalog_online(other_pool ? pool_uuid : tgt_.id(), last_uuid_);
  if (online < 0) {
    ACE_ERROR((LM_ERROR, "Failed to check catalog is online\n"));
    return false;
  }
  if (online == 0) {
    ACE_DEBUG((LM_INFO,
               "Last NDMP catalog is not online, force this backup type to full, minor_resource_id=%C, last_seq=%d\n",
               src_->minor_resource_id().c_str(), static_cast<int>(last_seq_)));
    subtype_ = JOB_DEFINITION_SUBTYPE_FULL;
    // last_seq_ is kept, so the new image is still numbered past the last set.
    last_uuid_.clear();
    return true;
  }
  // A full run opens its own chain and needs no chain check.
  if (!continues_chain()) return true;
  // A chain that does not reach down to a full backup (one that a
  // cumulative backup of an earlier release opened) restores nothing that
  // is built on it.
  Object chain_params;
  chain_params["pool_uuid"] = pool_uuid;
  chain_params["minor_resource_id"] = src_->minor_resource_id();
  chain_params["seq"] = last_seq_;
  chain_params["uuid"] = last_uuid_;
  Value sets;
  Array chain;
  std::string why;
  if (!catalog.get_view(CATALOG_MODULE, "incarnations", Value(chain_params), sets) || sets.type() != array_type) {
    ACE_ERROR((LM_ERROR, "Failed to get the chain of the last NDMP catalog\n"));
    return false;
  }
  // Any result other than RESTORE_CHAIN_OK forces a full run, and why carries the reason into the
  // log.
  if (restore_chain(sets.get_array(), last_seq_, last_uuid_, chain, why) != RESTORE_CHAIN_OK) {
    ACE_DEBUG((LM_INFO, "Last NDMP catalog is in no restorable chain (%C), force this backup type to full, "
                        "minor_resource_id=%C, last_seq=%d\n",
               why.c_str(), src_->minor_resource_id().c_str(), static_cast<int>(last_seq_)));
    subtype_ = JOB_DEFINITION_SUBTYPE_FULL;
    last_uuid_.clear();
  }
  return true;
}

// Values from the options come first, and the fixed keys then override them. level_ holds the last
// set's level on entry and is raised in place, so set_env must run exactly once per run.
bool NDMP_Backup_Executor::set_env(ndm_env_table& env) {
  if (entries_.size() != 1) return false;
  env = opts_->env();
  env["PATHNAME_SEPARATOR"] = "/";
  env["FILESYSTEM"] = entries_.front();
  env["UPDATE"] = "y";
  // A cumulative backup holds every change since the chain's full one, so
  // it sits right above it and a restore of it needs nothing in between.
  if (subtype_ == JOB_DEFINITION_SUBTYPE_CUMULATIVE) {
    level_ = FULL_LEVEL + 1;
  } else if (!continues_chain() || level_ > MAX_LEVEL - 1) {
    subtype_ = JOB_DEFINITION_SUBTYPE_FULL;
    level_ = FULL_LEVEL;
  } else {
    ++level_;
  }
  if (continues_chain() && level_bound_ >= 0 && level_ > level_bound_) {
    const std::string text = level_bound_ == FULL_LEVEL
                                 ? "This backup runs as a full one instead of level " + std::to_string(level_) +
                                       ": " + level_bound_why_
                                 : "This backup runs at level " + std::to_string(level_bound_) + " instead of " +
                                       std::to_string(level_) + ": " + level_bound_why_;
    ACE_DEBUG((LM_INFO, "%C, minor_resource_id=%C\n", text.c_str(), src_->minor_resource_id().c_str()));
    job_.log_msg_callback()(text);
    level_ = level_bound_;
    if (level_ == FULL_LEVEL) subtype_ = JOB_DEFINITION_SUBTYPE_FULL;
  }
  env["LEVEL"] = std::to_string(level_);
  // The check comes after every key is set, because the fixed keys and LEVEL count toward MAX_ENV.
  if (env.size() > MAX_ENV) {
    ACE_ERROR((LM_ERROR, "Failed to set_env, too many env, current=%B, max=%d\n", static_cast<uint64_t>(env.size()),
               static_cast<int>(MAX_ENV)));
    return false;
  }
  return true;
}

bool NDMP_Backup_Executor::set_tape_device(const std::string& entry) {
  using namespace json_spirit;
  // The image name starts with the digest of the volume entry; image_seq matches on that digest
  // later.
  const std::string entry_sha1 = sha1_text(entry);

  if (!brt::is_single_component(def_.id())) {
    ACE_ERROR((LM_ERROR, "Refused definition id \"%C\": not one name\n", def_.id().c_str()));
    return false;
  }
  // A continued chain reuses the last set's incarnation and folder, so the new image sits beside
  // the images it builds on. The folder must be a non-empty relative path.
  if (continues_chain()) {
    if (last_subdir_.empty() || !brt::Path_T<char>::is_relative_part(last_subdir_.c_str(), '/')) {
      ACE_ERROR((LM_ERROR, "Refused the last instance's folder \"%C\"\n", last_subdir_.c_str()));
      return false;
    }
    incarnation_ = last_incarnation_;
    subdir_ = last_subdir_;
  } else {
    incarnation_ = evt_handler_.job_act_id();
    // Each id must be a single path component, so the new folder is exactly "<source id>/<minor
    // id>/<incarnation>".
    const std::string* ids[] = {&src_->id(), &src_->minor_resource_id(), &incarnation_};
    for (const std::string* id : ids) {
      if (!brt::is_single_component(*id)) {
        ACE_ERROR((LM_ERROR, "Refused id \"%C\" of the image folder: not one name\n", id->c_str()));
        return false;
      }
    }
    subdir_ = brt::Path_T<char>(src_->id(), src_->minor_resource_id(), incarnation_, '/').c_str();
  }

  // take_free_seq raises last_seq_ before the name is built: with last set 7 and a held image at
  // 9, this image becomes number 10.
  if (!take_free_seq()) return false;
  const snprintf_t<4096> name("%s.%lld.bak%s", entry_sha1.c_str(), static_cast<long long>(last_seq_),
                              compression_value_to_suffix(opts_->compression()));
  const std::string image = name.c_str();

  std::map<std::string, std::string> mounted_map;
  // The folder is prepared on the pool's device first; mounted_map receives the mounted devices,
  // which are copied into the description.
  if (!ndmp::prepare_lanfree_device(tgt_.id(), tgt_.device_id(), subdir_, def_.max_seconds_retry(), false,
                                    mounted_map))
    return false;

  Object description;
  description["pool_uuid"] = tgt_.id();
  description["device_uuid"] = tgt_.device_id();
  description["subdir"] = subdir_;
  description["name"] = image;
  description["max_seconds_retry"] = def_.max_seconds_retry();
  description["resumption_buffer_size"] = def_.resumption_buffer_size();
  description["server_side_dedup"] = def_.server_side_dedup();
  description["compression"] = compression_;
  description["compression_level"] = opts_->compression_level();
  description["access_key"] = Host_Manager::instance()->access_key();
  description["definition_uuid"] = def_.id();
  description["run_uuid"] = evt_handler_.job_act_id();
  def_.rate_limits().to_array_in_object(description, false);
  Object mounted;
  for (const auto& pair : mounted_map) mounted[pair.first] = pair.second;
  description["mounted_devices"] = std::move(mounted);

  // write_tape_description fills tape_device_, and param_.tape_device then points into that
  // buffer, which must stay unchanged for the session.
  if (!write_tape_description(run_folder_, image, description, tape_device_)) return false;
  param_.tape_device = &tape_device_[0];
  // vols_ holds one {vol, bak} object per image; drop_images, write_catalog and the dated note all
  // read it.
  Object vol;
  vol["vol"] = entry;
  vol["bak"] = image;
  vols_.push_back(std::move(vol));
  return true;
}

bool NDMP_Backup_Executor::check_ndmp_host(const ndmagent& data_agent, uint64_t& fs_used_size) {
  // Without the filer's answer the progress has the unknown base.
  return check_filer_volume(job_, data_agent, entries_.front(), false, fs_used_size);
}

bool NDMP_Backup_Executor::write_catalog() {
  using namespace json_spirit;
  // The set's uuid and activity are both this run's id, which catalog_holds later looks up.
  NDMP_Backup_Set set;
  set.uuid = evt_handler_.job_act_id();
  set.name = def_.name();
  set.definition_uuid = def_.id();
  set.activity_uuid = evt_handler_.job_act_id();
  set.uid = def_.uid();
  set.host_uuid = def_.host_id();
  set.resource_uuid = src_->id();
  set.minor_resource_id = src_->minor_resource_id();
  set.minor_resource_name = src_->minor_resource_name();
  set.agent = def_.agent();
  set.incarnation = incarnation_;
  set.subtype = job_def_subtype_to_string(subtype_, 0);
  set.start_time = act_.start_time;
  set.end_time = time(nullptr);
  set.backup_start_time = act_.start_time;
  set.backup_end_time = set.end_time;
  set.uri = subdir_;
  set.host_name = Host_Manager::instance()->name();
  set.backup_type = backup_type_;
  set.seq = last_seq_;
  set.level = level_;
  set.compression = compression_;
  set.vols = JSON_Dump(Value(vols_), false).str();

  uint64_t set_size = 0, storage_size = 0;
  std::vector<std::string> summaries;
  // set_size accumulates across images, so each piece's size is the growth over the previous
  // total. With summaries of 100 and 50, the pieces are 100 and 50 and the set is 150.
  for (const Value& vol : vols_) {
    std::string bak;
    try {
      bak = object_get_str_or_throw(vol.get_obj(), "bak");
    } catch (const std::exception& e) {
      ACE_ERROR((LM_ERROR, "Failed to get bak from vols, error=%s\n", e.what()));
      return false;
    }
    // With no run folder there is no summary path, and the image counts as unsummarised.
    const std::string path = run_folder_.empty() ? std::string() : run_folder_ + "/" + bak + ".sum";
    const uint64_t before = set_size;
    std::string why;
    // A summary that is not of this run's image, as its session wrote it,
    // tells nothing of what this run stored.
    if (path.empty() ||
        !extract_size_from_summary(path, Summary_Owner{tgt_.id(), subdir_, bak}, written_, set_size, storage_size,
                                   why)) {
      ACE_ERROR((LM_ERROR, "Failed to read the summary of image %C: %C\n", bak.c_str(),
                 path.empty() ? "no path" : why.c_str()));
      drop_images();
      write_job_alert(job_, 7, ndmp::AGENT_NDMP_ERROR_FAILED_TO_BACKUP, 0, Value(), 1);
      return false;
    }
    set.add_piece(bak, set_size - before);
    summaries.push_back(path);
  }
  set.size = set_size;
  set.storage_size = storage_size;
  set.add_storage(Backup_Set_Storage(tgt_.id(), storage_size));
  act_.size = set_size;
  act_.set_size = set_size;
  act_.set_storage_size = storage_size;

  // Once the commit is sent the run ends with what the commit did; a
  // cancel that came first leaves nothing behind.
  if (!job_.close_cancel()) {
    drop_images();
    return false;
  }
  Catalog_Operator catalog(-1, def_.max_seconds_retry());
  // A failed commit that the catalog nevertheless stored counts as success.
  if (!catalog.commit(set, true) && !catalog_holds(set.uuid)) {
    // The images are in the pool: the record and summaries must outlive
    // the temporary folder so the set can still be recorded.
    const std::string kept = keep_for_commit(set, summaries);
    // set_accounted_ is true only when the record and summaries were kept, so the dated note is
    // removed only then.
    set_accounted_ = !kept.empty();
    write_job_alert(job_, 7, ndmp::COMMON_CODE_FAILED_TO_COMMIT_CATALOG, brt::FLAG_COMMON, Value(), 1);
    ACE_ERROR((LM_ERROR, "Failed to commit catalog, error=%C, backup set and summaries kept in %C\n",
               catalog.error().c_str(), kept.empty() ? "(none: they could not be written)" : kept.c_str()));
    return false;
  }
  set_accounted_ = true;
  // Summaries are removed only after a commit; on a failed commit keep_for_commit has moved them.
  for (const std::string& path : summaries) ::unlink(path.c_str());
  return true;
}

NDMP_Backup_Executor::Dated_Run_Note::Dated_Run_Note(NDMP_Backup_Executor& executor, const ndm_session& session)
    : executor_(executor), session_(session) {
  // An empty path_ means the note was not written, and execute_i alerts and stops before the
  // session.
  path_ = note_dated_run(executor_.evt_handler_.job_act_id(), executor_.src_->minor_resource_id(),
                         executor_.filer_volume_.digest(), executor_.last_seq_, executor_.level_, executor_.subdir_,
                         executor_.vols_, executor_.dated_before_);
  if (path_.empty())
    ACE_ERROR((LM_ERROR, "Failed to note the level the filer may date for resource %C: the backup does not start\n",
               executor_.src_->minor_resource_id().c_str()));
}

NDMP_Backup_Executor::Dated_Run_Note::~Dated_Run_Note() {
  if (path_.empty()) return;
  // A filer whose backup never started, or halted in failure, dated
  // nothing; a set recorded or kept speaks for itself.
  const int halt = session_.control_acb.data_halt_reason;
  // The filer counts as having dated the run when the start of the backup was sent and the halt
  // reason is unset (negative) or successful.
  const bool dated = session_.control_acb.backup_start_sent && (halt < 0 || halt == NDMP9_DATA_HALT_SUCCESSFUL);
  if (!dated) {
    ::unlink(path_.c_str());
    return;
  }
  // Runs of other records of the filer volume build on this one too,
  // recorded or not: the note stays for them while the date is not written.
  const std::string digest = executor_.filer_volume_.digest();
  // The note is removed only after the dump dates are written, so a failed write leaves the note
  // for later runs to read.
  Dump_Dates dates = read_dump_dates(digest);
  enter_dated_run(dates, executor_.level_, executor_.src_->minor_resource_id(), executor_.evt_handler_.job_act_id(),
                  executor_.last_seq_);
  if (!write_dump_dates(digest, dates)) {
    ACE_ERROR((LM_ERROR, "Failed to write the dump dates of filer volume %C: note %C stays\n",
               executor_.filer_volume_.text().c_str(), path_.c_str()));
    return;
  }
  if (executor_.set_accounted_) {
    ::unlink(path_.c_str());
    return;
  }
  ACE_DEBUG((LM_INFO, "The filer may have dated level %d of resource %C in run %C: later backups build on it\n",
             executor_.level_, executor_.src_->minor_resource_id().c_str(),
             executor_.evt_handler_.job_act_id().c_str()));
}

bool NDMP_Backup_Executor::catalog_holds(const std::string& uuid) {
  // A commit whose answer was lost or failed may still have been stored:
  // then the set is recorded, and later levels build on it.
  std::string url = "/k2/r/v2/sets/restore/sets?";
  HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string>> add(std::back_inserter(url), false);
  add("uuid", uuid.c_str())("module", CATALOG_MODULE)("resource_uuid", src_->id().c_str());
  json_spirit::Value found;
  // A failed read counts as not held, so write_catalog keeps the set for a later commit.
  if (!read_first_catalog(url, found, 10, def_.max_seconds_retry())) return false;
  // Only the set itself counts: a row of another set is no commit of this one.
  const std::string* found_uuid =
      found.type() == json_spirit::obj_type ? json_spirit::object_get_str(found.get_obj(), "uuid") : nullptr;
  if (!found_uuid || *found_uuid != uuid) return false;
  ACE_DEBUG((LM_INFO, "The catalog holds backup set %C although its commit failed\n", uuid.c_str()));
  return true;
}

// Each step runs only if the one before succeeded: pool info, then parsing its URL, then
// connecting.
bool NDMP_Backup_Executor::connect_pool(Client_IO_Ex& io) {
  Pool_Info info;
  URI uri;
  Client_IO_Base::Options options;
  set_options_by_host(options);
  return get_pool_info(tgt_.id(), tgt_.device_id(), info, false, def_.max_seconds_retry()) &&
         URI_Parser::parse(info.url, uri) && io.connect(uri, options);
}

bool NDMP_Backup_Executor::survey_unrecorded_runs() {
  // With no entry there is nothing to survey; execute_i has already refused that case.
  if (entries_.empty()) return false;
  const std::string entry_sha1 = sha1_text(entries_.front());
  std::vector<Pool_Image> images;
  if (!list_volume_images(entry_sha1, images)) {
    json_spirit::Value params;
    json_spirit::params_to_array(params, tgt_.id());
    write_job_alert(job_, 7, ndmp::AGENT_NDMP_ERROR_FAILED_TO_LIST_POOL, 0, params, 1);
    return false;
  }
  std::vector<Held_Run> runs;
  std::string why;
  if (!read_held_runs(src_->minor_resource_id(), entry_sha1, filer_volume_.digest(), runs, why)) {
    ACE_ERROR((LM_ERROR, "Failed to read what earlier runs of resource %C left: %C\n",
               src_->minor_resource_id().c_str(), why.c_str()));
    json_spirit::Value params;
    json_spirit::params_to_array(params, why);
    write_job_alert(job_, 7, ndmp::AGENT_NDMP_ERROR_FAILED_TO_READ_JOB_DATA, 0, params, 1);
    return false;
  }
  Last_Set last;
  last.seq = last_seq_;
  last.level = level_;
  last.uuid = last_uuid_;
  last.uri = last_subdir_;
  // What runs of other records of the filer volume made the filer date.
  const Dump_Dates dates = read_dump_dates(filer_volume_.digest());
  dated_runs_of_others(dates, src_->minor_resource_id(), last_uuid_, runs, last.dated_serial);
  // dated_before_ is -1 when the dump dates could not be read, and their serial otherwise.
  dated_before_ = dates.state == Dump_Dates::UNREADABLE ? -1 : dates.serial;
  const Level_Survey survey = survey_level(images, runs, last);
  // The survey names the notes it has settled; they are dropped before any new note is written.
  drop_notes(survey.notes_to_drop);
  highest_held_seq_ = survey.highest_seq;
  level_bound_ = survey.level_bound;
  level_bound_why_ = survey.why;
  // surveyed_ stops take_free_seq from surveying a second time.
  surveyed_ = true;
  return true;
}

bool NDMP_Backup_Executor::list_volume_images(const std::string& entry_sha1, std::vector<Pool_Image>& images) {
  // Images of the volume in any chain of the resource in this pool, and in
  // the folder of the chain the last set is in.
  Client_IO_Ex io;
  if (!connect_pool(io)) {
    ACE_ERROR((LM_ERROR, "Failed to reach pool %C to number the backup\n", tgt_.id().c_str()));
    return false;
  }
  std::vector<std::string> folders, chains;
  // The last set's folder is listed first, and only if it is a relative path.
  if (!last_subdir_.empty() && brt::Path_T<char>::is_relative_part(last_subdir_.c_str(), '/'))
    folders.push_back(last_subdir_);
  bool listed = true;
  const std::string resource_folder = brt::Path_T<char>(src_->id(), src_->minor_resource_id(), '/').c_str();
  // When either id is not one component, the resource folder is not listed and only the last set's
  // folder is searched.
  if (brt::is_single_component(src_->id()) && brt::is_single_component(src_->minor_resource_id()))
    listed = io.list(resource_folder, chains);
  for (const std::string& chain : chains) {
    const std::string folder = resource_folder + "/" + chain;
    // The last set's folder is skipped here because it was added above.
    if (folder != last_subdir_) folders.push_back(folder);
  }
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    // Every folder is listed even after one fails; images already found are kept, but the result
    // becomes false.
    listed = io.list(folder, names) && listed;
    for (const std::string& name : names)
      if (const int64_t seq = image_seq(name, entry_sha1)) images.push_back(Pool_Image{folder, name, seq});
  }
  if (!listed)
    ACE_ERROR((LM_ERROR, "Failed to list the images of resource %C: %C\n", src_->minor_resource_id().c_str(),
               io.error()));
  io.disconnect();
  return listed;
}

bool NDMP_Backup_Executor::take_free_seq() {
  if (!surveyed_ && !survey_unrecorded_runs()) return false;
  // Numbers go past both the last recorded set and every image found in the pool. The function
  // must run once per image, since each call raises the number.
  last_seq_ = std::max(last_seq_, highest_held_seq_) + 1;
  return true;
}

void NDMP_Backup_Executor::drop_images() {
  // Runs of two hosts may take one number, so an image of this run's name
  // that it did not publish may be another's. One left is a leftover that
  // later runs number past.
  std::vector<std::string> images;
  for (const json_spirit::Value& vol : vols_) {
    const std::string* bak = vol.type() == json_spirit::obj_type ? json_spirit::object_get_str(vol.get_obj(), "bak") : nullptr;
    // Nothing of this run is removed unless the session published it.
    if (bak && published_) images.push_back(*bak);
  }
  // A new chain's folder was made for this run's images alone.
  const bool own_chain = incarnation_ == evt_handler_.job_act_id();
  if (images.empty() && !own_chain) return;
  Client_IO_Ex io;
  if (!connect_pool(io)) {
    ACE_ERROR((LM_ERROR, "Failed to reach pool %C: images of the failed backup are left in %C\n", tgt_.id().c_str(),
               subdir_.c_str()));
    return;
  }
  bool all_gone = true;
  for (const std::string& bak : images) {
    if (io.remove(subdir_ + "/" + bak)) continue;
    all_gone = false;
    ACE_ERROR((LM_ERROR, "Failed to remove image %C of the failed backup: %C\n", bak.c_str(), io.error()));
  }
  // A new chain's folder is removed only when every image in it was removed. That includes an
  // unpublished run that has no image to remove.
  if (all_gone && own_chain && !io.remove_folder(subdir_))
    ACE_ERROR((LM_ERROR, "Failed to remove the folder of the failed backup: %C\n", io.error()));
  io.disconnect();
}

std::string NDMP_Backup_Executor::keep_for_commit(const Backup_Set& set, const std::vector<std::string>& summaries) {
  const std::string run = evt_handler_.job_act_id();
  // An empty result means nothing was kept; the caller logs "(none ...)" for it.
  if (!brt::is_single_component(run)) return std::string();
  const std::string folder = Path_Conf(KEPT_FOLDER, run, false, nullptr, FOLDER_MODE).str();
  if (folder.empty() || !make_private_folder(folder, FOLDER_MODE)) return std::string();
  // The record as the commit sends it, to be sent again as it stands.
  json_spirit::Object record;
  std::string why;
  const std::string record_path = folder + "/" + KEPT_RECORD;
  if (!set.to_object(record, why) ||
      !dump_json(record_path.c_str(), json_spirit::Value(record), 0, false, DESCRIPTION_MODE)) {
    ACE_ERROR((LM_ERROR, "Failed to keep the backup set in %C: %C\n", record_path.c_str(), why.c_str()));
    return std::string();
  }
  for (const std::string& path : summaries) {
    // Each summary path contains '/', so the target keeps the summary's own file name inside the
    // kept folder. A failed rename returns empty and leaves any summaries already moved in the
    // folder.
    const std::string target = folder + path.substr(path.rfind('/'));
    if (::rename(path.c_str(), target.c_str()) != 0) {
      ACE_ERROR((LM_ERROR, "Failed to keep %C in %C, errno=%d\n", path.c_str(), folder.c_str(), errno));
      return std::string();
    }
  }
  return folder;
}

bool NDMP_Backup_Executor::extract_size_from_summary(const std::string& path, const Summary_Owner& image,
                                                     uint64_t written, uint64_t& backup_set_size,
                                                     uint64_t& backup_set_storage_size, std::string& why) {
  json_spirit::Value summary;
  // The load error is prefixed with the path so the caller's log names the file.
  if (!load_json(path.c_str(), summary, 1, &why)) {
    why = "cannot read " + path + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  uint64_t size = 0, storage = 0;
  // The totals grow only when the summary belongs to this image as its session wrote it.
  if (!read_own_summary(summary, image, written, size, storage, why)) return false;
  backup_set_size += size;
  backup_set_storage_size += storage;
  return true;
}
