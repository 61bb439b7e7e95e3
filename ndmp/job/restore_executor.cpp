/*
 * Runs one NDMP restore. execute_i reads the set's minor resource id, seq and pool from the
 * catalog, then takes the resource lock and a private run folder. It asks the catalog for
 * incarnations and lets restore_chain pick the ones to replay. For each picked incarnation, oldest
 * first, it copies that incarnation's fields into members, and restore_one builds the recover
 * parameters from them and runs one control session. current_size_ grows after each incarnation,
 * so the next session's progress starts where the last one ended.
 */
#include "ndmp/job/restore_executor.h"

#include <ace/ACE.h>
#include <ace/Log_Msg.h>

#include <algorithm>
#include <chrono>

#include <iterator>
#include <map>

#include "brt/check_macros.h"
#include "brt/http_query_string_builder.h"
#include "brt/path.h"
#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/job/executor_steps.h"
#include "ndmp/job/filer_volume.h"
#include "ndmp/job/job_alert_ids.h"
#include "ndmp/job/restore_chain.h"
#include "ndmp/job/restore_notifier.h"
#include "ndmp/job/run_folder.h"
#include "ndmp/job/utils.h"
#include "ndmp/job/volume_lock.h"
#include "platform/catalog/catalog_operator.h"
#include "platform/jobs/job_alert.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_writer.h"
#include "platform/storage/host_manager.h"

using namespace ndmp;

namespace {

// The builder at 380 appends the query's key=value pairs after the '?'.
const char* const RESTORE_SETS_PATH = "/k2/r/v2/sets/restore/sets?";

}  // namespace

NDMP_Restore_Executor::NDMP_Restore_Executor(Job& job)
    : Job_Executor_T(job), seq_(0), total_size_(0), current_size_(0) {}

NDMP_Restore_Executor::~NDMP_Restore_Executor() {}

bool NDMP_Restore_Executor::execute_i(const Action_Options*) {
  using namespace json_spirit;
  // Writes the job alert and returns false, so a failing step can `return alert(...)` in one line.
  auto alert = [this](brt::Error_ID_Val id, uint64_t flags = 0) {
    write_job_alert(job_, 7, id, flags, Value(), 1);
    return false;
  };

  // Comes first: minor_resource_id_ keys the resource lock below, and seq_ and pool_uuid_ feed
  // get_incarnations.
  if (!get_info_from_catalog(src_->catalog_uuid()))
    return alert(COMMON_CODE_FAILED_TO_GET_CATALOG, brt::FLAG_COMMON);

  // A backup or another restore of the same resource, in this process or
  // another, waits for this run.
  waited_from_ = std::chrono::steady_clock::now();
  // waited_from_ is set just before this, so the filer-volume wait in hold_filer_volume gets only
  // what is left of lock_wait_seconds. The acquire gives up on a cancel request, and no alert is
  // written here when it fails.
  Volume_Lock lock;
  if (!lock.acquire_for(job_, minor_resource_id_, opts_->lock_wait_seconds(), [this] { return cancel_requested(); }))
    return false;
  // The filer volume's lock goes before the resource's.
  struct Filer_Lock_Release {
    // Resets the member filer_lock_ on every return from execute_i, early ones included; without
    // it the filer lock would stay held until the executor itself is destroyed.
    std::unique_ptr<Volume_Lock>& lock;
    ~Filer_Lock_Release() { lock.reset(); }
  } release_filer_lock{filer_lock_};
  // The run's own folder of descriptions, which no other run of the
  // definition id shares; what gone runs left is cleared.
  Run_Folder run_folder;
  // On every exit, including failures, the Run_Folder destructor removes the folder unless keep()
  // was called. It is destroyed before both locks are released.
  if (!run_folder.take(def_.id(), evt_handler_.job_act_id()))
    return alert(AGENT_NDMP_ERROR_FAILED_TO_SET_TAPE_DEVICE);
  // A copy of the path for restore_one and set_tape_device; the folder exists only until
  // run_folder goes out of scope at the end of execute_i.
  run_folder_ = run_folder.path();
  // With ACE's debug switch on the description files stay for a look.
  if (ACE::debug()) run_folder.keep();

  // Zero entries fail just as several do.
  if (src_->entries().size() != 1) {
    alert(AGENT_NDMP_ERROR_INVALID_SOURCE_ENTRIES);
    ACE_ERROR((LM_ERROR, "Invalid entries, now we only support restore one volume in a job\n"));
    return false;
  }
  filesystem_ = src_->entries().front();

  Value chain;
  if (!get_incarnations(chain)) return alert(AGENT_NDMP_ERROR_FAILED_TO_GET_INCARNATION);
  // A copy of the view's array. restore_chain overwrites it with the chain, while
  // chain.get_array() stays the input.
  Array catalogs = chain.get_array();
  // An empty view stops the run, and no alert is written here.
  if (BRT_CHECK_FAILED_IF(catalogs.size(), <, 1)) return false;
  // Of the sets the catalog gives, only those of the set's own incarnation
  // that it rests on are replayed, the set itself found by its uuid.
  std::string why;
  switch (restore_chain(chain.get_array(), seq_, src_->catalog_uuid(), catalogs, why)) {
    case RESTORE_CHAIN_OK:
      break;
    case RESTORE_CHAIN_UNREADABLE:
      ACE_ERROR((LM_ERROR, "Failed to get value from catalog, error=%C\n", why.c_str()));
      return alert(COMMON_CODE_FAILED_TO_PARSE_CATALOG, brt::FLAG_COMMON);
    case RESTORE_CHAIN_BROKEN:
      ACE_ERROR((LM_ERROR, "No backup chain restores set %C: %C\n", src_->catalog_uuid().c_str(), why.c_str()));
      return alert(AGENT_NDMP_ERROR_FAILED_TO_GET_INCARNATION);
  }
  // Sums source_size over the chain only; any record lacking it fails the run.
  if (!collect_total_size(catalogs)) return alert(AGENT_NDMP_ERROR_FAILED_TO_COLLECT_SIZE);

  // restore_chain already made every record yield an object, so chain elements pass this test.
  for (const Value& element : catalogs) {
    if (element.type() != obj_type) continue;
    const Object& incarnation = element.get_obj();
    uint64_t size = 0, source_size = 0;
    // Each incarnation overwrites these members, so restore_one and set_tape_device work with its
    // pool, uri, type, compression and vols. A missing key fails the whole run.
    try {
      pool_uuid_ = object_get_str_or_throw(incarnation, "pool_uuid");
      resource_uuid_ = object_get_str_or_throw(incarnation, "resource_uuid");
      minor_resource_id_ = object_get_str_or_throw(incarnation, "minor_resource_id");
      uri_ = object_get_str_or_throw(incarnation, "uri");
      backup_type_ = object_get_str_or_throw(incarnation, "backup_type");
      compression_ = object_get_str_or_throw(incarnation, "compression");
      vols_ = object_get_array_or_throw(incarnation, "vols");
      size = object_get_uint64_or_throw(incarnation, "size");
      source_size = object_get_uint64_or_throw(incarnation, "source_size");
    } catch (const std::exception& e) {
      alert(COMMON_CODE_FAILED_TO_PARSE_CATALOG, brt::FLAG_COMMON);
      ACE_ERROR((LM_ERROR, "Failed to get value from catalog, error=%s\n", e.what()));
      return false;
    }
    // A backup that found nothing changed left nothing to read back.
    if ((size != 0 || source_size != 0) && !restore_one()) {
      // A canceled run reports canceled, not a failure of its own; a run
      // that gave up waiting for its filer volume raised its own alert.
      if (cancel_requested() || filer_lock_refused_) return false;
      // failure_params_ is set only when a session ran and failed. When restore_one fails at an
      // earlier step, it has already written its own alert, and this generic one follows with the
      // params left as they were.
      write_job_alert(job_, 7, AGENT_NDMP_ERROR_FAILED_TO_RESTORE, 0, failure_params_, 1);
      return false;
    }
    // Prefers size over source_size. For example, size 0 and source_size 500 adds 500; both zero
    // adds nothing.
    current_size_ += size != 0 ? size : source_size;
  }
  // Both report the summed source sizes, not what the sessions read.
  act_.size = total_size_;
  act_.set_size = total_size_;
  return true;
}

// Queries by set uuid, module and resource uuid, the last one empty when the definition has no
// source.
bool NDMP_Restore_Executor::get_info_from_catalog(const std::string& catalog_uuid) {
  using namespace json_spirit;
  std::string url = RESTORE_SETS_PATH;
  HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string>> add(std::back_inserter(url), false);
  add("uuid", catalog_uuid.c_str());
  add("module", CATALOG_MODULE);
  add("resource_uuid", def_.source ? def_.source->id().c_str() : "");

  Value body;
  // A failed read or a body that is not an object fails without touching any member.
  if (!read_first_catalog(url, body, 10, def_.max_seconds_retry()) || body.type() != obj_type) {
    ACE_ERROR((LM_ERROR, "Failed to get catalog from archivd, uuid = %s\n", catalog_uuid.c_str()));
    return false;
  }
  try {
    const Object& set = body.get_obj();
    // seq_ is the number restore_chain later checks against the set found by uuid.
    minor_resource_id_ = object_get_str_or_throw(set, "minor_resource_id");
    seq_ = object_get_int64_or_throw(set, "seq");
    pool_uuid_ = object_get_str_or_throw(set, "pool_uuid");
  } catch (const std::exception& e) {
    ACE_ERROR((LM_ERROR, "Exception catch on get_info_from_catalog, error=%C, val=%C\n", e.what(),
               JSON_Dump(body, false).c_str()));
    return false;
  }
  return true;
}

// Asks the incarnations view for the pool, minor resource, seq and set uuid; anything but an array
// counts as failure.
bool NDMP_Restore_Executor::get_incarnations(json_spirit::Value& incarnations) {
  using namespace json_spirit;
  Object params;
  params["pool_uuid"] = pool_uuid_;
  params["minor_resource_id"] = minor_resource_id_;
  params["seq"] = seq_;
  params["uuid"] = src_->catalog_uuid();
  Catalog_Operator catalog(-1, def_.max_seconds_retry());
  Value chain;
  if (!catalog.get_view(CATALOG_MODULE, "incarnations", Value(params), chain) || chain.type() != array_type) {
    ACE_ERROR((LM_ERROR, "Failed to get NDMP incarnations\n"));
    return false;
  }
  incarnations = std::move(chain);
  return true;
}

bool NDMP_Restore_Executor::collect_total_size(const json_spirit::Array& incarnations) {
  // Reset first so a second call starts from zero. After a throw the partial sum remains, but the
  // run stops then.
  total_size_ = 0;
  try {
    for (const json_spirit::Value& element : incarnations)
      total_size_ += json_spirit::object_get_uint64_or_throw(element.get_obj(), "source_size");
  } catch (const std::exception& e) {
    ACE_ERROR((LM_ERROR, "Failed to get value from catalog, error=%s\n", e.what()));
    return false;
  }
  return true;
}

bool NDMP_Restore_Executor::hold_filer_volume(const ndmagent& data_agent) {
  // Taken for the first incarnation only; later ones reuse it.
  if (filer_lock_) return true;
  // The filer wait gets only the time left. For example, with a 60 s wait and 45 s already spent,
  // it gets 15 s, and it never goes below 0.
  const auto waited =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - waited_from_);
  std::unique_ptr<Volume_Lock> lock(new Volume_Lock);
  if (!lock->acquire_for(job_, filer_volume_of(def_.host_id(), data_agent, filesystem_), minor_resource_id_,
                         std::max(0, opts_->lock_wait_seconds() - static_cast<int>(waited.count())),
                         [this] { return cancel_requested(); })) {
    // execute_i reads this after restore_one fails.
    filer_lock_refused_ = true;
    return false;
  }
  filer_lock_ = std::move(lock);
  return true;
}

// Order matters: the filer lock needs the data agent, and the tape agent needs the data agent's
// protocol version.
bool NDMP_Restore_Executor::restore_one() {
  auto alert = [this](brt::Error_ID_Val id) {
    write_job_alert(job_, 7, id, 0, json_spirit::Value(), 1);
    return false;
  };
  ndm_job_param param;
  param.operation = NDM_JOB_OP_EXTRACT;
  if (!set_data_agent(def_.host_id(), param.data_agent)) return alert(AGENT_NDMP_ERROR_FAILED_TO_SET_DATA_AGENT);
  if (!hold_filer_volume(param.data_agent)) return false;
  param.record_size = 65536;
  // bu_type points into backup_type_, which must not change while the session runs.
  param.bu_type = &backup_type_[0];
  if (!set_tape_agent(param.data_agent.protocol_version, opts_->tapesrvd_address(), param.tape_agent))
    return alert(AGENT_NDMP_ERROR_FAILED_TO_SET_TAPE_AGENT);
  param.tape_busy_retry_s = def_.max_seconds_retry();
  if (!set_env(param.env_tab)) return alert(AGENT_NDMP_ERROR_FAILED_TO_SET_ENV);
  // Always succeeds; its result is not checked.
  set_nlist(param.nlist_tab);

  // With ACE's debug switch on the description files stay for a look.
  Folder_Removal removal(ACE::debug() ? std::string() : run_folder_);
  if (!set_tape_device(param)) return alert(AGENT_NDMP_ERROR_FAILED_TO_SET_TAPE_DEVICE);
  if (!check_ndmp_host(param.data_agent, tgt_.location())) return false;

  // Captures current_size_ before this incarnation's size is added, so progress counts from the
  // sessions already done.
  Restore_Notifier notifier(total_size_, current_size_, evt_handler_);
  std::unique_ptr<ndm_session> session =
      make_control_session(param, opts_->log_level(), opts_->monitor_max_count(), notifier);
  ndm_session* running = session.get();
  // Declared after session, so it is destroyed before the session its abort points at.
  Cancel_Scope cancel = on_cancel([running] { ndmca_request_abort(running); });
  // A cancel between two incarnations starts no further recover on the
  // filer: it would write into the destination.
  if (cancel_requested()) return false;
  // A zero return from the session means success.
  if (ndma_client_session(running) == 0) return true;
  // Read while the session still exists.
  failure_params_ = tape_error_params(*running);
  return false;
}

// Takes the "bak" image of the first vols_ entry whose "vol" equals filesystem_. A non-object
// entry or a missing key fails.
bool NDMP_Restore_Executor::set_tape_device(ndm_job_param& param) {
  using namespace json_spirit;
  std::string image;
  bool found = false;
  try {
    for (const Value& vol : vols_) {
      const Object& entry = vol.get_obj();
      if (object_get_str_or_throw(entry, "vol") != filesystem_) continue;
      image = object_get_str_or_throw(entry, "bak");
      found = true;
      break;
    }
  } catch (const std::exception& e) {
    ACE_ERROR((LM_ERROR, "Exception catch on set_tape_device, error=%s\n", e.what()));
    return false;
  }
  // The description names one file in the pool's folder of the chain:
  // nothing else may be opened in its place.
  if (!found) {
    ACE_ERROR((LM_ERROR, "No image of vol '%C' in the backup set\n", filesystem_.c_str()));
    return false;
  }
  // The image must be one path component, and uri_ a non-empty relative path.
  if (!brt::is_single_component(image) || uri_.empty() || !brt::Path_T<char>::is_relative_part(uri_.c_str(), '/')) {
    ACE_ERROR((LM_ERROR, "Refused image \"%C\" in folder \"%C\": not a plain name and path\n", image.c_str(),
               uri_.c_str()));
    return false;
  }

  std::map<std::string, std::string> mounted_map;
  if (!prepare_lanfree_device(pool_uuid_, std::string(), uri_, def_.max_seconds_retry(), true, mounted_map))
    return false;

  // device_uuid is empty, just like the device passed to prepare_lanfree_device.
  Object description;
  description["pool_uuid"] = pool_uuid_;
  description["device_uuid"] = std::string();
  description["subdir"] = uri_;
  description["name"] = image;
  description["max_seconds_retry"] = def_.max_seconds_retry();
  description["resumption_buffer_size"] = def_.resumption_buffer_size();
  description["compression"] = compression_;
  description["access_key"] = Host_Manager::instance()->access_key();
  description["definition_uuid"] = def_.id();
  description["run_uuid"] = evt_handler_.job_act_id();
  Object mounted;
  for (const auto& pair : mounted_map) mounted[pair.first] = pair.second;
  description["mounted_devices"] = std::move(mounted);
  def_.rate_limits().to_array_in_object(description, false);

  // Writes the description into run_folder_ and sets tape_device_; param keeps a pointer into
  // tape_device_'s buffer, so it must stay unchanged until the session ends.
  if (!write_tape_description(run_folder_, image, description, tape_device_)) return false;
  param.tape_device = &tape_device_[0];
  return true;
}

// Starts from the options' env; the three keys below replace any of the same name given there.
bool NDMP_Restore_Executor::set_env(ndm_env_table& env) {
  env = opts_->env();
  env["PATHNAME_SEPARATOR"] = "/";
  env["UPDATE"] = "y";
  env["FILESYSTEM"] = filesystem_;
  if (env.size() > MAX_ENV) {
    ACE_ERROR((LM_ERROR, "Failed to set_env, too many env, current=%B, max=%d\n", static_cast<uint64_t>(env.size()),
               static_cast<int>(MAX_ENV)));
    return false;
  }
  return true;
}

// One mapping, from the backup's root "/" to the destination. root is static so its pointer stays
// valid, and the destination points into tgt_'s own string.
bool NDMP_Restore_Executor::set_nlist(ndm_nlist_table& nlist) {
  static char root[] = "/";
  nlist.nlist[0].original_path = root;
  nlist.nlist[0].destination_path = const_cast<char*>(tgt_.location().c_str());
  nlist.n_nlist = 1;
  return true;
}

// vol is the restore destination; with version 2 the filer is told the volume query is not
// required.
bool NDMP_Restore_Executor::check_ndmp_host(const ndmagent& data_agent, const std::string& vol) {
  // Version 2 has no file-system query: the volume cannot be looked up.
  const bool query_required = data_agent.protocol_version != 2;
  uint64_t used_size = 0;
  return check_filer_volume(job_, data_agent, vol, query_required, used_size);
}
