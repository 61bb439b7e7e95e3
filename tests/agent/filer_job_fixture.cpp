/*
 * Runs one NDMP job from the control agent against a test filer and the forked tape server. SetUp
 * starts the daemon, and `description` writes the JSON tape description for an image. `run` builds
 * the session and job and sends the session's log through `keep_sent`, which fills the shared
 * `g_sent` that `sent()` returns. Because `g_sent` is a global, only one run may be in flight at a
 * time.
 */
#include "filer_job_fixture.h"

#include <fstream>

#include "ndmp/agent/ndma_comm_session.h"
#include "ndmp/agent/ndma_control.h"
#include "ndmp/agent/ndmos_linux.h"

namespace test {

namespace {

// The log's sink has no room for a context: the one run at a time keeps
// its requests here.
std::vector<std::string> g_sent;

// Keeps only lines starting "C> ", cuts the word after that at the next space, and drops it
// through its first underscore: "C> NDMP4_DATA_STOP x" becomes "DATA_STOP".
void keep_sent(ndmlog*, const char*, int, const char* msg) {
  std::string line = msg;
  if (line.compare(0, 3, "C> ") != 0) return;
  std::string name = line.substr(3, line.find(' ', 3) - 3);
  size_t cut = name.find('_');
  g_sent.push_back(cut == std::string::npos ? name : name.substr(cut + 1));
}

}  // namespace

void Filer_Job_Test::SetUp() {
  Forked_Tape_Server_Test::SetUp();
  // A skipped or fatally failed base setup starts no daemon.
  if (IsSkipped() || HasFatalFailure()) return;
  // The image named "image" is used whenever `run` gets an empty tape description.
  description_ = description("image");
  start_daemon();
}

std::string Filer_Job_Test::description(const std::string& name) const {
  const std::string path = tmp_ + "/" + name + ".json";
  std::ofstream(path) << "{\"pool_uuid\": \"p1\", \"device_uuid\": \"d1\", \"definition_uuid\": \"job\", "
                         "\"subdir\": \"sub\", \"name\": \"" << name << "\", \"mounted_devices\": {}, "
                         "\"access_key\": \"k\"}";
  return path;
}

int Filer_Job_Test::run(int operation, int version, uint32_t record_size, Ndmp_Data_Service& filer,
                        const std::string& tape_description, const ndm_env_table& env) {
  log_ = std::make_unique<agent_test::Session_Log>();
  auto sess = agent_test::new_session(log_.get());
  sess->param.log_tag = "JOB";
  sess->param.log_level = 5;
  sess->param.log.deliver = keep_sent;
  // Cleared before the session, so `sent()` lists only this run's requests.
  g_sent.clear();
  ndm_job_param& job = sess->control_acb.job;
  job.operation = operation;
  ndmagent& d = job.data_agent;
  d.conn_type = NDMCONN_TYPE_REMOTE;
  d.protocol_version = static_cast<char>(version);
  snprintf(d.host, sizeof d.host, "127.0.0.1");
  d.port = filer.port();
  snprintf(d.account, sizeof d.account, "%s", filer.config().account.c_str());
  snprintf(d.password, sizeof d.password, "%s", filer.config().password.c_str());
  d.auth_type = 't';
  ndmagent& t = job.tape_agent;
  t.conn_type = NDMCONN_TYPE_REMOTE;
  t.protocol_version = static_cast<char>(version);
  snprintf(t.host, sizeof t.host, "127.0.0.1");
  t.port = NDMA_DAEMON_PORT;
  snprintf(t.account, sizeof t.account, "%s", NDMOS_ACCOUNT_WORD);
  snprintf(t.password, sizeof t.password, "%s", NDMOS_ACCOUNT_WORD);
  t.auth_type = 't';
  job.bu_type = bu_type_;
  // `tape` must outlive `ndma_client_session`, since `job.tape_device` points into its buffer.
  std::string tape = tape_description.empty() ? description_ : tape_description;
  job.tape_device = &tape[0];
  job.record_size = record_size;
  // `env` is copied after this line, so an entry in it can replace this FILESYSTEM.
  job.env_tab["FILESYSTEM"] = "/vol/a";
  for (const auto& e : env) job.env_tab[e.first] = e.second;
  // Static, so the non-const pointers in the name list stay valid for the whole session.
  static char root[] = "/";
  job.nlist_tab.n_nlist = 1;
  job.nlist_tab.nlist[0].original_path = root;
  job.nlist_tab.nlist[0].destination_path = root;
  int rc = ndma_client_session(sess.get());
  sess->plumb.release_connections();
  return rc;
}

std::string Filer_Job_Test::log_text() const {
  std::string out;
  for (const auto& line : log_->lines) out += line.tag + ": " + line.text + "\n";
  return out;
}

const std::vector<std::string>& Filer_Job_Test::sent() const { return g_sent; }

}  // namespace test
