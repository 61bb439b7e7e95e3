// The host glue: configuration information, the fixed account by text and
// MD5, challenges, socket conditioning, and the job audit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "agent_fixture.h"
#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/agent/ndma_comm_job.h"
#include "ndmp/agent/ndmos_linux.h"
#include "ndmp/core/ndm_md5.h"
#include "ndmp/core/ndmp_enum_str.h"
#include "support/log_capture.h"

namespace agent_test {
namespace {

// A session served in-process through a resident connection of version 4.
struct Resident {
  // Declared before sess so it is built first and destroyed last, outliving the session that
  // writes to it.
  Session_Log log;
  std::unique_ptr<ndm_session> sess = new_session(&log);
  ndmconn* conn = ndmconn_initialize(nullptr, "#R");

  // Makes the connection resident at version 4 with this session as its context, so calls are
  // dispatched in-process instead of over a socket.
  Resident() {
    conn->conn_type = NDMCONN_TYPE_RESIDENT;
    conn->protocol_version = 4;
    conn->context = sess.get();
  }
  // Only the connection is destroyed here; the session is then released by its unique_ptr.
  ~Resident() { ndmconn_destruct(conn); }

  // Calls with a version 9 request; the caller frees the reply.
  int call(int message9, const ndmp_msg_body* body, ndmp_xa_buf* xa) {
    // Zeroing the buffer leaves every reply field clear before dispatch; the caller's body, when
    // given, replaces the empty request body.
    memset(xa, 0, sizeof *xa);
    xa->request = conn_test::message(9, NDMP0_MESSAGE_REQUEST, message9, 0);
    if (body) xa->request.body = *body;
    return ndma_call_no_tattle(conn, xa);
  }

  // Requests MD5 authentication attributes and returns the server's challenge; the length
  // constructor keeps any zero bytes inside it, and the reply is freed before returning.
  std::string challenge() {
    ndmp_msg_body body;
    memset(&body, 0, sizeof body);
    body.ndmp9_config_get_auth_attr_request_body.auth_type = NDMP9_AUTH_MD5;
    ndmp_xa_buf xa;
    EXPECT_EQ(call(NDMP9_CONFIG_GET_AUTH_ATTR, &body, &xa), 0);
    const ndmp9_auth_attr& attr = xa.reply.body.ndmp9_config_get_auth_attr_reply_body.server_attr;
    EXPECT_EQ(attr.auth_type, NDMP9_AUTH_MD5);
    std::string out(attr.ndmp9_auth_attr_u.challenge, NDMP_MD5_CHALLENGE_LENGTH);
    ndmnmb_free(&xa.reply);
    return out;
  }
};

TEST(Config_Info, StableAcrossRequestsAndDescribesTheHost) {
  Resident r;
  ndmp_xa_buf first, second;
  ASSERT_EQ(r.call(NDMP9_CONFIG_GET_HOST_INFO, nullptr, &first), 0);
  // Copied so that the second request can be shown not to refill the session's configuration
  // information.
  ndmp9_config_info kept = r.sess->config_info;
  ASSERT_EQ(r.call(NDMP9_CONFIG_GET_SERVER_INFO, nullptr, &second), 0);
  EXPECT_EQ(memcmp(&kept, &r.sess->config_info, sizeof kept), 0) << "filled once";

  struct utsname host;
  ASSERT_EQ(uname(&host), 0);
  const ndmp9_config_info& a = first.reply.body.ndmp9_config_get_host_info_reply_body.config_info;
  const ndmp9_config_info& b = second.reply.body.ndmp9_config_get_server_info_reply_body.config_info;
  // Each host field must match uname, and hostid must equal gethostid printed in decimal.
  EXPECT_STREQ(a.hostname, host.nodename);
  EXPECT_STREQ(a.os_type, (std::string(host.sysname) + " (running vellisk3 from brenvik)").c_str());
  EXPECT_STREQ(a.os_vers, host.release);
  EXPECT_STREQ(a.hostid, std::to_string(static_cast<unsigned long>(gethostid())).c_str());
  EXPECT_STREQ(b.vendor_name, "brenvik");
  EXPECT_STREQ(b.product_name, "vellisk3");
  EXPECT_STREQ(b.revision_number, "2r5821o");
  // Bit masks indexed by enum value: the only set bit is the TCP address type's.
  EXPECT_EQ(r.sess->config_info.conntypes, 1u << NDMP9_ADDR_TCP) << "TCP only";
  unsigned text_and_md5 = (1u << NDMP9_AUTH_TEXT) | (1u << NDMP9_AUTH_MD5);
  EXPECT_EQ(r.sess->config_info.authtypes, text_and_md5);
  EXPECT_EQ(b.authtypes, text_and_md5) << "as the server information carries it";
  // Upper bounds on the lengths of the built strings.
  EXPECT_LT(strlen(r.sess->config_info.os_type), 100u);
  EXPECT_LT(strlen(r.sess->config_info.hostid), 30u);

  // A second session of the process shares the same strings.
  Resident other;
  ndmp_xa_buf third;
  ASSERT_EQ(other.call(NDMP9_CONFIG_GET_HOST_INFO, nullptr, &third), 0);
  // EXPECT_EQ on two char pointers compares addresses, so this passes only when both sessions
  // point at the same storage.
  EXPECT_EQ(other.sess->config_info.os_type, r.sess->config_info.os_type);
  ndmnmb_free(&first.reply);
  ndmnmb_free(&second.reply);
  ndmnmb_free(&third.reply);
}

// Only the exact account word as both name and password is accepted; other case, a trailing space
// and empty strings are all refused.
TEST(Account, TextPasswordTable) {
  struct Row {
    const char* name;
    const char* pass;
    int want;
  } rows[] = {
      {NDMOS_ACCOUNT_WORD, NDMOS_ACCOUNT_WORD, 1},
      {NDMOS_ACCOUNT_WORD, "wrong", 0},
      {"wrong", NDMOS_ACCOUNT_WORD, 0},
      {"TAPE", "TAPE", 0},
      {"tape ", "tape", 0},
      {"", "", 0},
  };
  EXPECT_EQ(strlen(NDMOS_ACCOUNT_WORD), 4u);
  Resident r;
  for (const Row& row : rows) {
    // Labels any failure below with the row's name and password.
    SCOPED_TRACE(std::string(row.name) + "/" + row.pass);
    // const_cast is needed because the function takes non-const char pointers.
    EXPECT_EQ(ndmos_ok_name_password(r.sess.get(), const_cast<char*>(row.name),
                                     const_cast<char*>(row.pass)),
              row.want);
  }
}

struct Auth_Case {
  const char* name;
  ndmp9_auth_type type;
  const char* id;
  const char* password;  // text, or the password of the digest
  int challenges;        // issued before the attempt
  int digest_of;         // which challenge the digest answers (1 = first)
  ndmp9_error want;
  const char* why;
};

// A row with digest_of 0 sends an all-zero digest without asking for any challenge first.
const Auth_Case auth_cases[] = {
    {"text_ok", NDMP9_AUTH_TEXT, "tape", "tape", 0, 0, NDMP9_NO_ERR, nullptr},
    {"text_wrong_password", NDMP9_AUTH_TEXT, "tape", "tapf", 0, 0, NDMP9_NOT_AUTHORIZED_ERR,
     "password not OK"},
    {"text_wrong_user", NDMP9_AUTH_TEXT, "root", "tape", 0, 0, NDMP9_NOT_AUTHORIZED_ERR,
     "password not OK"},
    {"text_upper_case_word", NDMP9_AUTH_TEXT, "TAPE", "TAPE", 0, 0, NDMP9_NOT_AUTHORIZED_ERR,
     "password not OK"},
    {"none", NDMP9_AUTH_NONE, nullptr, nullptr, 0, 0, NDMP9_ILLEGAL_ARGS_ERR, "auth_type"},
    {"md5_no_challenge", NDMP9_AUTH_MD5, "tape", "tape", 0, 0, NDMP9_NOT_AUTHORIZED_ERR,
     "no challenge"},
    {"md5_ok", NDMP9_AUTH_MD5, "tape", "tape", 1, 1, NDMP9_NO_ERR, nullptr},
    {"md5_wrong_password", NDMP9_AUTH_MD5, "tape", "tapf", 1, 1, NDMP9_NOT_AUTHORIZED_ERR,
     "digest not OK"},
    {"md5_wrong_user", NDMP9_AUTH_MD5, "root", "tape", 1, 1, NDMP9_NOT_AUTHORIZED_ERR,
     "digest not OK"},
    {"md5_first_of_two", NDMP9_AUTH_MD5, "tape", "tape", 2, 1, NDMP9_NOT_AUTHORIZED_ERR,
     "digest not OK"},
    {"md5_second_of_two", NDMP9_AUTH_MD5, "tape", "tape", 2, 2, NDMP9_NO_ERR, nullptr},
};

class Authentication : public testing::TestWithParam<Auth_Case> {};

// Flow: issue the row's challenges, build a text or MD5 body, send CONNECT_CLIENT_AUTH, then check
// the return code, the reply error, the session's authorization flag and the logged reason.
TEST_P(Authentication, AcceptsOnlyTheAccount) {
  const Auth_Case& c = GetParam();
  Resident r;
  std::vector<std::string> challenges;
  for (int i = 0; i < c.challenges; i++) challenges.push_back(r.challenge());

  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  if (c.type == NDMP9_AUTH_TEXT) {
    body = text_auth_body(c.id, c.password);
  } else if (c.type == NDMP9_AUTH_MD5) {
    // Stays all zero when digest_of is 0, as in md5_no_challenge, which is refused with "no
    // challenge".
    char digest[NDMP_MD5_DIGEST_LENGTH] = {};
    if (c.digest_of > 0) {
      // Digests the chosen challenge; with two issued, answering the first fails and answering the
      // second succeeds, so only the latest challenge counts.
      ASSERT_EQ(ndm_md5_digest(challenges.at(c.digest_of - 1).data(), c.password, digest), 0);
    }
    body = md5_auth_body(c.id, digest);
  }
  ndmp_xa_buf xa;
  int rc = r.call(NDMP9_CONNECT_CLIENT_AUTH, &body, &xa);
  // call returns 0 on success and 1 when the reply carries an error.
  EXPECT_EQ(rc, c.want == NDMP9_NO_ERR ? 0 : 1);
  EXPECT_EQ(ndmnmb_get_reply_error(&xa.reply), c.want);
  EXPECT_EQ(r.sess->conn_authorized, c.want == NDMP9_NO_ERR ? 1u : 0u);
  if (c.why) {
    // E.g. a wrong text password must log "op=NDMP4_CONNECT_CLIENT_AUTH err=" plus the error's
    // string and " why=password not OK" exactly once; the op has the version 4 prefix of the
    // connection.
    EXPECT_EQ(r.log.count(std::string("op=NDMP4_CONNECT_CLIENT_AUTH err=") +
                          ndmp9_error_to_str(c.want) + " why=" + c.why),
              1);
  }
  ndmnmb_free(&xa.reply);
}

// Each case's name becomes its test name, so names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, Authentication, testing::ValuesIn(auth_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A repeated request and another session each get a different challenge, and the session holds
// only the latest one as valid.
TEST(Challenge, EachSessionAndEachRequestGetsItsOwn) {
  Resident a, b;
  std::string a1 = a.challenge();
  std::string a2 = a.challenge();
  std::string b1 = b.challenge();
  EXPECT_NE(a1, a2);
  EXPECT_NE(a1, b1);
  EXPECT_NE(a2, b1);
  EXPECT_EQ(a.sess->md5_challenge_valid, 1u);
  EXPECT_EQ(std::string(a.sess->md5_challenge, NDMP_MD5_CHALLENGE_LENGTH), a2);
}

TEST(Sockets, ListenAndImageStreamConditioning) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // A listening socket must come back with SO_REUSEADDR set.
  EXPECT_EQ(ndmos_condition_listen_socket(fd), 0);
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, &len), 0);
  EXPECT_EQ(on, 1);

  struct sigaction before;
  sigaction(SIGPIPE, nullptr, &before);
  // Image stream conditioning makes the socket non-blocking and ignores SIGPIPE for the whole
  // process.
  ndmos_condition_image_stream_socket(fd);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  struct sigaction now;
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  // Restores the earlier SIGPIPE disposition so later tests in the process are unaffected.
  sigaction(SIGPIPE, &before, nullptr);
  close(fd);
}

struct Audit_Case {
  const char* name;
  int operation;
  bool data_agent, tape_agent, bu_type, record_size, tape_device;
  int want;
  const char* message;  // logged, or null
};

const Audit_Case audit_cases[] = {
    {"backup_complete", NDM_JOB_OP_BACKUP, true, false, true, true, true, 0, nullptr},
    {"backup_no_data", NDM_JOB_OP_BACKUP, false, true, true, true, true, -1, "missing DATA agent\n"},
    {"backup_no_device", NDM_JOB_OP_BACKUP, true, false, true, true, false, -1,
     "missing tape device\n"},
    // The record size is looked at before the backup type.
    {"backup_no_record_size", NDM_JOB_OP_BACKUP, true, false, false, false, true, -1,
     "missing record size\n"},
    {"backup_no_bu_type", NDM_JOB_OP_BACKUP, true, false, false, true, true, -1,
     "missing bu_type\n"},
    {"recover_complete", NDM_JOB_OP_EXTRACT, true, false, true, true, true, 0, nullptr},
    {"toc_no_data", NDM_JOB_OP_TOC, false, false, false, false, false, -1, "missing DATA agent\n"},
    {"query_nothing", NDM_JOB_OP_QUERY_AGENTS, false, false, false, false, false, 0, nullptr},
    {"init_labels_tape_only", NDM_JOB_OP_INIT_LABELS, false, true, false, false, true, 0, nullptr},
    {"init_labels_no_agent", NDM_JOB_OP_INIT_LABELS, false, false, false, false, true, -1,
     "missing TAPE or DATA agent\n"},
    {"list_labels_no_device", NDM_JOB_OP_LIST_LABELS, true, false, false, false, false, -1,
     "missing tape device\n"},
    {"invalid", 0x100 + 'z', true, true, true, true, true, -1, "invalid operation\n"},
};

class Job_Audit : public testing::TestWithParam<Audit_Case> {};

// Builds a job holding only the row's fields and expects the audit's result; if the row gives a
// message, exactly one LM_ERROR line with that text must be logged, otherwise none.
TEST_P(Job_Audit, FirstMissingRequirement) {
  const Audit_Case& c = GetParam();
  // Static writable arrays because the job's fields take char pointers.
  static char bu_type[] = "dump";
  static char device[] = "/tmp/t.json";
  // make_unique value-initializes the job, so every field the row leaves out stays zero or null.
  auto job = std::make_unique<ndm_job_param>();
  job->operation = c.operation;
  if (c.data_agent) job->data_agent.conn_type = NDMCONN_TYPE_REMOTE;
  if (c.tape_agent) job->tape_agent.conn_type = NDMCONN_TYPE_REMOTE;
  if (c.bu_type) job->bu_type = bu_type;
  if (c.record_size) job->record_size = 10240;
  if (c.tape_device) job->tape_device = device;
  test::Log_Capture capture;
  // The "invalid" row sets all fields and still fails, because its operation code is none the
  // audit knows.
  EXPECT_EQ(ndma_job_audit(job.get()), c.want);
  if (c.message) {
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].priority, LM_ERROR);
    EXPECT_EQ(capture.lines()[0].text, c.message);
  } else {
    EXPECT_TRUE(capture.lines().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Job_Audit, testing::ValuesIn(audit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_test
