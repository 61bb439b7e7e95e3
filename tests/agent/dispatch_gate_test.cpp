// Requests on a real accepted connection: the open and authentication
// gates, refusals in the reply header, posts that are never answered, and
// a connection that goes on after each of them.
#include <gtest/gtest.h>

#include <string.h>

#include "agent_fixture.h"
#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/agent/ndmos_linux.h"

namespace agent_test {
namespace {

// HEADER checks the reply header's error exactly; HANDLED accepts NO_ERR or NOT_SUPPORTED;
// NO_REPLY means no reply at all.
enum Outcome_Kind { HEADER, HANDLED, NO_REPLY };

struct Outcome {
  Outcome_Kind kind;
  int header_error = 0;  // HEADER
};

// ANSWERED also requires a body error of NDMP9_NO_ERR.
const Outcome ANSWERED{HEADER, NDMP0_NO_ERR};
const Outcome NOT_SUPPORTED{HEADER, NDMP0_NOT_SUPPORTED_ERR};
const Outcome NOT_AUTHORIZED{HEADER, NDMP0_NOT_AUTHORIZED_ERR};
// Past the gates: the handler decides (served, or NOT_SUPPORTED).
const Outcome PASSED{HANDLED};
const Outcome SILENT{NO_REPLY};

// The expected outcome of one request, before and after authentication.
struct Gate_Case {
  const char* name;
  int message9;  // a version 9 number, or one that no version knows
  Outcome before_auth;
  Outcome after_auth;
};

// Fills the one field some requests need, pointing at static strings so the pointers outlive the
// call; every other message gets an all-zero body.
ndmp_msg_body body_of(int message9) {
  ndmp_msg_body body;
  memset(&body, 0, sizeof body);
  static char device[] = "/dev/null";
  static char text[] = "halted";
  switch (message9) {
    case NDMP9_CONFIG_GET_AUTH_ATTR:
      body.ndmp9_config_get_auth_attr_request_body.auth_type = NDMP9_AUTH_TEXT;
      break;
    case NDMP9_TAPE_OPEN:
      body.ndmp9_tape_open_request_body.device = device;
      break;
    case NDMP9_LOG_MESSAGE:
      body.ndmp9_log_message_request_body.entry = text;
      break;
  }
  return body;
}

// Configuration queries are answered either way; tape and mover requests are refused
// NOT_AUTHORIZED until authentication and then reach their handler.
const Gate_Case gate_cases[] = {
    {"host_info", NDMP9_CONFIG_GET_HOST_INFO, ANSWERED, ANSWERED},
    {"auth_attr", NDMP9_CONFIG_GET_AUTH_ATTR, ANSWERED, ANSWERED},
    {"tape_open", NDMP9_TAPE_OPEN, NOT_AUTHORIZED, PASSED},
    {"mover_get_state", NDMP9_MOVER_GET_STATE, NOT_AUTHORIZED, PASSED},
    {"server_auth", NDMP9_CONNECT_SERVER_AUTH, NOT_SUPPORTED, NOT_SUPPORTED},
    {"no_handler", NDMP9_DATA_GET_STATE, NOT_SUPPORTED, NOT_SUPPORTED},
    // The mover can connect out, but no request of the tape server asks it to.
    {"mover_connect", NDMP9_MOVER_CONNECT, NOT_SUPPORTED, NOT_SUPPORTED},
    {"unknown_number", 0x1234, NOT_SUPPORTED, NOT_SUPPORTED},
    {"unknown_notify", 0x5ff, SILENT, SILENT},
    {"notify_data_halted", NDMP9_NOTIFY_DATA_HALTED, SILENT, SILENT},
    {"log_message", NDMP9_LOG_MESSAGE, SILENT, SILENT},
    {"connect_close", NDMP9_CONNECT_CLOSE, SILENT, SILENT},
};

// Parameters: the case, whether to authenticate first, and the protocol version.
class Gates : public testing::TestWithParam<std::tuple<Gate_Case, bool, int>> {};

TEST_P(Gates, RefuseAnswerOrStaySilent) {
  const auto& [c, authenticated, version] = GetParam();
  const Outcome& want = authenticated ? c.after_auth : c.before_auth;
  Server server(version);
  ASSERT_TRUE(server.ok());
  if (authenticated) {
    ASSERT_EQ(server.authenticate(NDMOS_ACCOUNT_WORD, NDMOS_ACCOUNT_WORD, 1), NDMP9_NO_ERR);
    ASSERT_EQ(server.sess->conn_authorized, 1u);
  }

  // A message the version defines is encoded normally; any other is sent as a raw record with that
  // number and served.
  if (offered(version, c.message9)) {
    ndmp_msg_body body = body_of(c.message9);
    ndmp_msg_buf msg = wire_request(version, c.message9, &body, 2);
    EXPECT_EQ(server.request(&msg), 0) << ndmconn_get_err_msg(server.conn->get());
    ndmnmb_free(&msg);
  } else {
    ASSERT_TRUE(server.client->send(unknown_record(version, c.message9, 2)));
    EXPECT_EQ(server.serve(), 0);
  }
  // Any request, even a refused or unknown one, leaves the connection opened.
  EXPECT_EQ(server.sess->conn_open, 1u);

  // CONNECT_CLOSE marks the channel at end of file; after the server's end is closed, no reply can
  // be read.
  if (c.message9 == NDMP9_CONNECT_CLOSE) {
    EXPECT_TRUE(server.conn->get()->chan.eof);
    server.conn.reset();  // closes the server's end
    ndmp_msg_buf got;
    EXPECT_FALSE(server.reply(&got)) << "a reply to CONNECT_CLOSE";
    return;
  }

  // A probe behind it shows whether it was answered, and that the
  // connection goes on.
  ndmp_msg_buf probe = wire_request(version, NDMP9_CONFIG_GET_HOST_INFO, nullptr, 3);
  EXPECT_EQ(server.request(&probe), 0);
  ndmp_msg_buf got;
  ASSERT_TRUE(server.reply(&got));
  if (want.kind != NO_REPLY) {
    EXPECT_EQ(got.header.reply_sequence, 2u);
    EXPECT_EQ(got.header.message_type, NDMP0_MESSAGE_REPLY);
    if (want.kind == HEADER) {
      EXPECT_EQ(got.header.error, want.header_error);
      if (want.header_error == NDMP0_NO_ERR) {
        EXPECT_EQ(ndmnmb_get_reply_error(&got), NDMP9_NO_ERR);
      }
    } else {
      EXPECT_TRUE(got.header.error == NDMP0_NO_ERR || got.header.error == NDMP0_NOT_SUPPORTED_ERR)
          << got.header.error;
    }
    release(&got);
    ASSERT_TRUE(server.reply(&got));
  }
  EXPECT_EQ(got.header.reply_sequence, 3u) << "the probe's reply";
  EXPECT_EQ(got.header.error, NDMP0_NO_ERR);
  ndmnmb_free(&got);
}

// Names such as tape_open_auth_v3: 12 cases, times with and without authentication, times versions
// 2, 3 and 4 make 72 tests.
INSTANTIATE_TEST_SUITE_P(Matrix, Gates,
                         testing::Combine(testing::ValuesIn(gate_cases), testing::Bool(),
                                          testing::Values(2, 3, 4)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_auth" : "_noauth") + "_v" +
                                  std::to_string(std::get<2>(info.param));
                         });

}  // namespace
}  // namespace agent_test
