// The filer query handlers through the real endpoint, against our own NDMP
// data service in versions 2, 3 and 4.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/stored_password_key.h"
#include "endpoint_fixture.h"
#include "platform/json_value/json_value.h"
#include "platform/runtime/string_cipher.h"
#include "raw_http_client.h"
#include "rpc_client.h"
#include "support/hostile_http.h"
#include "support/ndmp_data_service.h"
#include "support/wait_until.h"

namespace {

using json_spirit::Object;
using json_spirit::Value;
using test::Data_Service_Config;
using test::Ndmp_Data_Service;

const int VERSIONS[] = {2, 3, 4};

Value parsed(const std::string& text) {
  Value v;
  EXPECT_TRUE(json_spirit::parse_json(text, v)) << text;
  return v;
}

std::string stored(const std::string& password) {
  return encrypt_string(password, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH);
}

Data_Service_Config filer(int version) {
  Data_Service_Config c;
  c.highest_version = version;
  c.account = "backup-admin";
  c.password = "s3cret pass";
  c.auth_types = {test::WIRE_AUTH_TEXT, test::WIRE_AUTH_MD5, test::WIRE_AUTH_NONE};
  return c;
}

// The params naming `service`, with text authentication.
Object filer_params(const Ndmp_Data_Service& service) {
  return Object{{"address", service.config().address},
                {"port", service.port()},
                {"auth_type", "text"},
                {"username", service.config().account},
                {"password", stored(service.config().password)}};
}

std::string call_text(const char* method, const Value& params, const Value& id) {
  Object call{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  if (!id.is_null()) call["id"] = id;
  std::string text;
  EXPECT_TRUE(json_spirit::generate_json(call, text));
  return text;
}

Value error_reply(const Value& id, int code, const std::string& message) {
  return Object{{"jsonrpc", "2.0"}, {"id", id}, {"error", Object{{"code", code}, {"message", message}}}};
}

Value result_reply(const Value& id, const Value& result) {
  return Object{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

std::vector<Endpoint_Binding> query_methods(std::vector<std::string> args = {}) {
  return {test::tapeagent_method("ndmp.fs_info", "_make_JSON_RPC_NDMP_FSInfo_Handler", args),
          test::tapeagent_method("ndmp.butype_info", "_make_JSON_RPC_NDMP_Backup_Type_Handler", args),
          test::tapeagent_method("ndmp.host_info", "_make_JSON_RPC_NDMP_Host_Info_Handler", args)};
}

class Query : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(endpoint_.start(query_methods())) << endpoint_.error(); }

  Value ask(const char* method, const Value& params, const Value& id = 1) {
    test::Rpc_Answer a = test::post_rpc(endpoint_.port(), call_text(method, params, id));
    EXPECT_TRUE(a.received);
    return a.reply;
  }

  test::Running_Endpoint endpoint_;
};

// ---------------------------------------------------------------- params

struct Params_Case {
  const char* name;
  void (*edit)(Object& params);
  const char* message;  // of the -32602 reply; null: the question is answered
  bool connects;
};

void PrintTo(const Params_Case& c, std::ostream* os) { *os << c.name; }

const Params_Case PARAMS_CASES[] = {
    {"complete", [](Object&) {}, nullptr, true},
    {"no_address", [](Object& p) { p.erase("address"); }, "Invalid request", false},
    {"address_a_number", [](Object& p) { p["address"] = 127; }, "Invalid request", false},
    {"no_port", [](Object& p) { p.erase("port"); }, "Invalid request", false},
    {"port_a_string", [](Object& p) { p["port"] = std::to_string(p["port"].get_int()); }, "Invalid request", false},
    {"port_beyond_int", [](Object& p) { p["port"] = int64_t(1) << 40; }, "Invalid request", false},
    {"no_auth_type", [](Object& p) { p.erase("auth_type"); }, "Invalid request", false},
    {"auth_type_a_number", [](Object& p) { p["auth_type"] = 1; }, "Invalid request", false},
    {"empty_auth_type", [](Object& p) { p["auth_type"] = ""; }, "Invalid request", false},
    {"no_username", [](Object& p) { p.erase("username"); }, "Invalid request", false},
    {"no_password", [](Object& p) { p.erase("password"); }, "Invalid request", false},
    {"password_not_stored_form", [](Object& p) { p["password"] = "s3cret pass"; }, "Invalid request", false},
    {"password_of_another_key",
     [](Object& p) { p["password"] = encrypt_string("s3cret pass", "another key string", 18); }, "Invalid request",
     false},
    {"password_stored_empty", [](Object& p) { p["password"] = stored(""); }, "Invalid request", false},
    {"none_without_user",
     [](Object& p) {
       p.erase("username");
       p.erase("password");
       p["auth_type"] = "None";
     },
     nullptr, true},
    {"md5_with_other_keys", [](Object& p) {
       p["auth_type"] = "MD5";
       p["comment"] = Object{{"ignored", true}};
     }, nullptr, true},
};

class Params : public Query, public testing::WithParamInterface<Params_Case> {};

TEST_P(Params, RefusedBeforeAnyConnectionOrAnswered) {
  const Params_Case& c = GetParam();
  Ndmp_Data_Service service(filer(4));
  ASSERT_TRUE(service.start());
  Object params = filer_params(service);
  c.edit(params);
  Value reply = ask("ndmp.host_info", params, "q-1");
  if (c.message) {
    EXPECT_EQ(reply, error_reply("q-1", -32602, c.message));
  } else {
    ASSERT_EQ(reply.type(), json_spirit::obj_type);
    EXPECT_TRUE(json_spirit::object_get_value(reply.get_obj(), "result")) << json_spirit::JSON_Dump(reply);
  }
  EXPECT_EQ(service.connections_accepted(), c.connects ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Params, testing::ValuesIn(PARAMS_CASES),
                         [](const testing::TestParamInfo<Params_Case>& i) { return std::string(i.param.name); });

TEST_F(Query, ParamsThatAreNotAnObject) {
  for (const Value& params : {Value(json_spirit::Array{}), Value(json_spirit::Array{Object{}})})
    EXPECT_EQ(ask("ndmp.fs_info", params, 12), error_reply(12, -32602, "Invalid request, params must be object"));
}

// ---------------------------------------------------------------- credentials

struct Credentials_Case {
  const char* auth_type;
  char letter;
};

class Wrong_Credentials : public Query, public testing::WithParamInterface<int> {};

TEST_P(Wrong_Credentials, InvalidParamsWithTheClientsText) {
  Ndmp_Data_Service service(filer(GetParam()));
  ASSERT_TRUE(service.start());
  for (const Credentials_Case& c : {Credentials_Case{"text", 't'}, Credentials_Case{"md5", 'm'}}) {
    Object params = filer_params(service);
    params["auth_type"] = c.auth_type;
    params["password"] = stored("not the password");
    Value reply = ask("ndmp.fs_info", params, 5);
    ASSERT_EQ(reply.type(), json_spirit::obj_type);
    const Object& error = json_spirit::object_get_obj_or_throw(reply.get_obj(), "error");
    EXPECT_EQ(json_spirit::object_get_int64_or_throw(error, "code"), -32602);
    EXPECT_EQ(json_spirit::object_get_str_or_throw(error, "message").rfind(
                  std::string("Failed to auth, auth_type=") + c.letter + ", conn=", 0),
              0u)
        << json_spirit::JSON_Dump(reply);
    EXPECT_EQ(*json_spirit::object_get_value(reply.get_obj(), "id"), Value(5));
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, Wrong_Credentials, testing::ValuesIn(VERSIONS));

// ---------------------------------------------------------------- answers

Data_Service_Config stocked_filer(int version) {
  Data_Service_Config c = filer(version);
  test::Data_Service_Fs fs;
  fs.logical_device = "/vol/home";
  fs.physical_device = "disk0";
  fs.type = "WAFL";
  fs.status = "online";
  fs.total_size = 5000000001ull;
  fs.used_size = 5000000002ull;
  fs.avail_size = 5000000003ull;
  fs.total_inodes = 4;
  fs.used_inodes = 5;
  fs.invalid = 0x01;  // total size not known
  fs.env = {{"VOLUME", "home"}, {"SNAP", "on"}};
  c.file_systems.push_back(fs);
  test::Data_Service_Fs bare;
  bare.logical_device = "/vol/scratch";
  c.file_systems.push_back(bare);
  c.backup_types.push_back({"dump", 0x0022, {{"LEVEL", "0"}, {"HIST", "y"}}});
  c.backup_types.push_back({"tar", 0, {}});
  return c;
}

const char* const FS_ROWS = R"({"total": 2, "rows": [
  {"logical_device": "/vol/home", "physical_device": "disk0", "type": "WAFL", "status": "online",
   "total_size": -1, "used_size": 5000000002, "avail_size": 5000000003, "total_inodes": 4, "used_inodes": 5,
   "env": {"VOLUME": "home", "SNAP": "on"}},
  {"logical_device": "/vol/scratch", "physical_device": "", "type": "", "status": "",
   "total_size": 0, "used_size": 0, "avail_size": 0, "total_inodes": 0, "used_inodes": 0, "env": {}}]})";

const char* const BUTYPE_ROWS = R"({"total": 2, "rows": [
  {"name": "dump", "backup_file_history": false, "backup_filelist": true, "recover_filelist": false,
   "backup_direct": false, "recover_direct": false, "backup_incremental": true, "recover_incremental": false,
   "backup_utf8": false, "recover_utf8": false, "backup_fh_file": false, "backup_fh_dir": false,
   "recover_file_history": false, "recover_fh_file": false, "recover_fh_dir": false,
   "default_env": {"LEVEL": "0", "HIST": "y"}},
  {"name": "tar", "backup_file_history": false, "backup_filelist": false, "recover_filelist": false,
   "backup_direct": false, "recover_direct": false, "backup_incremental": false, "recover_incremental": false,
   "backup_utf8": false, "recover_utf8": false, "backup_fh_file": false, "backup_fh_dir": false,
   "recover_file_history": false, "recover_fh_file": false, "recover_fh_dir": false, "default_env": {}}]})";

class Answers : public Query, public testing::WithParamInterface<int> {};

TEST_P(Answers, FileSystemsBackupTypesAndHost) {
  const int version = GetParam();
  Ndmp_Data_Service service(stocked_filer(version));
  ASSERT_TRUE(service.start());
  const Object params = filer_params(service);

  // Version 2 has neither question; the failure carries the request's id.
  EXPECT_EQ(ask("ndmp.fs_info", params, 21),
            version == 2 ? error_reply(21, -32603, "Failed to config_get_fs_info") : result_reply(21, parsed(FS_ROWS)));
  EXPECT_EQ(ask("ndmp.butype_info", params, 22),
            version == 2 ? error_reply(22, -32603, "Failed to config_get_butype_info")
                         : result_reply(22, parsed(BUTYPE_ROWS)));

  const bool server_info = version > 2;  // vendor, product and revision
  Object host{{"protocol_version", version},
              {"hostname", "filer1"},
              {"os_type", "FilerOS"},
              {"os_vers", "9.1"},
              {"hostid", "f1le0001"},
              {"vendor", server_info ? "Test Vendor" : ""},
              {"product", server_info ? "Test Filer" : ""},
              {"revision", server_info ? "1.0" : ""}};
  EXPECT_EQ(ask("ndmp.host_info", params, 23), result_reply(23, host));
  // One connection per question, each closed when it is answered.
  EXPECT_EQ(service.connections_accepted(), 3);
  EXPECT_TRUE(service.wait_for_ended(3, 5000));
}

INSTANTIATE_TEST_SUITE_P(Versions, Answers, testing::ValuesIn(VERSIONS));

// Names in ISO-8859-1 (one byte 0xE9 for the e with an accent): each byte
// that is not UTF-8 becomes U+FFFD, and the rest of the reply stands.
TEST_F(Query, NamesThatAreNotUtf8) {
  const std::string latin1 = "caf\xe9";
  const std::string shown = "caf\xef\xbf\xbd";
  Data_Service_Config config = filer(4);
  config.hostname = latin1;
  config.vendor = "Test \xc9" "diteur";
  test::Data_Service_Fs fs;
  fs.logical_device = "/vol/" + latin1;
  fs.env = {{"NAME", latin1}, {latin1, "v"}};
  config.file_systems.push_back(fs);
  config.backup_types.push_back({latin1, 0, {{"DIR", latin1}}});
  Ndmp_Data_Service service(config);
  ASSERT_TRUE(service.start());
  const Object params = filer_params(service);

  Value reply = ask("ndmp.host_info", params, 41);
  ASSERT_EQ(reply.type(), json_spirit::obj_type);
  const Object& host = json_spirit::object_get_obj_or_throw(reply.get_obj(), "result");
  EXPECT_EQ(json_spirit::object_get_str_or_throw(host, "hostname"), shown);
  EXPECT_EQ(json_spirit::object_get_str_or_throw(host, "vendor"), "Test \xef\xbf\xbd" "diteur");
  EXPECT_EQ(json_spirit::object_get_str_or_throw(host, "os_type"), "FilerOS");

  reply = ask("ndmp.fs_info", params, 42);
  ASSERT_EQ(reply.type(), json_spirit::obj_type);
  const Object& fs_result = json_spirit::object_get_obj_or_throw(reply.get_obj(), "result");
  const Object& row = json_spirit::object_get_array_or_throw(fs_result, "rows").at(0).get_obj();
  EXPECT_EQ(json_spirit::object_get_str_or_throw(row, "logical_device"), "/vol/" + shown);
  EXPECT_EQ(json_spirit::object_get_value(row, "env")->get_obj(), (Object{{"NAME", shown}, {shown, "v"}}));

  reply = ask("ndmp.butype_info", params, 43);
  ASSERT_EQ(reply.type(), json_spirit::obj_type);
  const Object& bu_result = json_spirit::object_get_obj_or_throw(reply.get_obj(), "result");
  const Object& bu_row = json_spirit::object_get_array_or_throw(bu_result, "rows").at(0).get_obj();
  EXPECT_EQ(json_spirit::object_get_str_or_throw(bu_row, "name"), shown);
  EXPECT_EQ(json_spirit::object_get_value(bu_row, "default_env")->get_obj(), (Object{{"DIR", shown}}));
}

TEST_F(Query, NoFileSystemsIsAnEmptyList) {
  for (int version : {3, 4}) {
    Ndmp_Data_Service service(filer(version));
    ASSERT_TRUE(service.start());
    EXPECT_EQ(ask("ndmp.fs_info", filer_params(service), version),
              result_reply(version, parsed(R"({"total": 0, "rows": []})")));
  }
}

// A notification is not answered, not even by asking the filer.
TEST_F(Query, NotificationGetsNoReply) {
  Ndmp_Data_Service service(filer(4));
  ASSERT_TRUE(service.start());
  test::Rpc_Answer a = test::post_rpc(endpoint_.port(), call_text("ndmp.host_info", filer_params(service), Value()));
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.body, "");
  // A batch with a question after the notification: only the question is answered.
  std::string batch = "[" + call_text("ndmp.host_info", filer_params(service), Value()) + "," +
                      call_text("ndmp.fs_info", json_spirit::Array{}, 4) + "]";
  a = test::post_rpc(endpoint_.port(), batch);
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.reply, Value(json_spirit::Array{error_reply(4, -32602, "Invalid request, params must be object")}));
  EXPECT_EQ(service.connections_accepted(), 0);
}

// ---------------------------------------------------------------- silent filers

const int SHORT_LIMIT_MS = 300;

struct Silence_Case {
  const char* name;
  test::Data_Service_Silence silence;
  int code;
  const char* message_start;
};

void PrintTo(const Silence_Case& c, std::ostream* os) { *os << c.name; }

const Silence_Case SILENCE_CASES[] = {
    {"no_greeting", test::Data_Service_Silence::AT_ACCEPT, -32602, "Failed to connect, conn="},
    {"no_answer", test::Data_Service_Silence::AFTER_AUTH, -32603, "Failed to config_get_fs_info"},
};

class Silent_Filer : public testing::TestWithParam<Silence_Case> {};

// The reply comes at the client's time limit, well before the HTTP
// client's own time-out would end the wait.
TEST_P(Silent_Filer, ErrorReplyWithinTheTimeLimit) {
  const Silence_Case& c = GetParam();
  test::Running_Endpoint endpoint;
  ASSERT_TRUE(endpoint.start(query_methods({"reply_time_limit_ms=" + std::to_string(SHORT_LIMIT_MS),
                                            "connect_time_limit_ms=5000"})))
      << endpoint.error();
  Data_Service_Config config = filer(4);
  config.silence = c.silence;
  Ndmp_Data_Service service(config);
  ASSERT_TRUE(service.start());

  test::Rpc_Answer a = test::post_rpc(endpoint.port(), call_text("ndmp.fs_info", filer_params(service), 31), 10);
  ASSERT_TRUE(a.received);
  ASSERT_EQ(a.reply.type(), json_spirit::obj_type) << a.body;
  const Object& error = json_spirit::object_get_obj_or_throw(a.reply.get_obj(), "error");
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(error, "code"), c.code);
  EXPECT_EQ(json_spirit::object_get_str_or_throw(error, "message").rfind(c.message_start, 0), 0u) << a.body;
  EXPECT_EQ(*json_spirit::object_get_value(a.reply.get_obj(), "id"), Value(31));
}

INSTANTIATE_TEST_SUITE_P(Cases, Silent_Filer, testing::ValuesIn(SILENCE_CASES),
                         [](const testing::TestParamInfo<Silence_Case>& i) { return std::string(i.param.name); });

// One worker, no queue and no line: while a silent filer holds the worker,
// further questions to it are turned away at once instead of piling up.
TEST(Busy_Handler, CallsBeyondTheWorkersQueueAndLineAreRefused) {
  test::Running_Endpoint endpoint;
  ASSERT_TRUE(endpoint.start(query_methods({"threads=1", "queue=0", "line=0", "reply_time_limit_ms=500"})))
      << endpoint.error();
  Data_Service_Config config = filer(4);
  config.silence = test::Data_Service_Silence::AFTER_AUTH;
  Ndmp_Data_Service service(config);
  ASSERT_TRUE(service.start());

  const Object params = filer_params(service);
  std::string batch = "[" + call_text("ndmp.fs_info", params, 1) + "," + call_text("ndmp.fs_info", params, 2) +
                      "," + call_text("ndmp.fs_info", params, 3) + "]";
  test::Rpc_Answer a = test::post_rpc(endpoint.port(), batch, 10);
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.reply, Value(json_spirit::Array{
                         error_reply(1, -32603, "Failed to config_get_fs_info"),
                         error_reply(2, -32603, "Server busy, try again later"),
                         error_reply(3, -32603, "Server busy, try again later"),
                     }))
      << a.body;
  EXPECT_EQ(service.connections_accepted(), 1);
}


// ---------------------------------------------------------------- silent filers hold only their share

const int HEALTHY_ANSWER_MS = 5000;
// A call to a good filer is answered within this while others wait on
// hung filers.
const int PROMPT_MS = 1000;
// Long enough that no call stalls within a test.
const std::string NO_STALL = "stall_ms=600000";

// A filer host at 127.0.1.`host` that accepts connections and never
// answers.
Data_Service_Config silent_filer(int host = 1) {
  Data_Service_Config config = filer(4);
  config.address = "127.0.1." + std::to_string(host);
  config.silence = test::Data_Service_Silence::AT_ACCEPT;
  return config;
}

typedef std::vector<std::future<test::Rpc_Answer>> Pending;

// Posts `count` fs_info calls with ids first, first + 1, ... side by side.
void post_calls(Pending& pending, int port, const Object& params, int count, int first = 1) {
  for (int i = 0; i < count; ++i)
    pending.push_back(std::async(std::launch::async, test::post_rpc, port,
                                 call_text("ndmp.fs_info", params, first + i), 30));
}

// The replies of the calls answered within `wait_ms`, once `count` are;
// fewer when fewer are answered.
std::vector<Value> first_answers(Pending& pending, size_t count, int wait_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  std::vector<bool> taken(pending.size());
  std::vector<Value> replies;
  while (replies.size() < count && std::chrono::steady_clock::now() < end) {
    for (size_t i = 0; i < pending.size(); ++i)
      if (!taken[i] && pending[i].wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
        taken[i] = true;
        replies.push_back(pending[i].get().reply);
      }
  }
  return replies;
}

Value error_of(const Value& reply) {
  if (reply.type() != json_spirit::obj_type) return Value();
  const Value* error = json_spirit::object_get_value(reply.get_obj(), "error");
  return error ? *error : Value();
}

const Value BUSY = Object{{"code", -32603}, {"message", "Server busy, try again later"}};

long ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// A method whose filer is silent holds its own workers and queue; the
// endpoint has HTTP workers beyond them, so another method is answered.
TEST(Silent_Filer_Method, AnotherMethodIsAnswered) {
  test::Running_Endpoint endpoint;
  ASSERT_TRUE(endpoint.start(query_methods({"connect_time_limit_ms=60000"}))) << endpoint.error();
  Pending pending;  // ends after the silent filer, which lets its calls fail
  Ndmp_Data_Service healthy(filer(4));
  ASSERT_TRUE(healthy.start());
  Ndmp_Data_Service silent(silent_filer());
  ASSERT_TRUE(silent.start());

  post_calls(pending, endpoint.port(), filer_params(silent), 12);
  // The silent filer's share of the method's workers waits for it.
  ASSERT_TRUE(test::wait_until(
      [&] { return silent.connections_accepted() == JSON_RPC_Thread_Handler::DEFAULT_THREADS / 2; }, HEALTHY_ANSWER_MS));
  test::Rpc_Answer a = test::post_rpc(endpoint.port(), call_text("ndmp.host_info", filer_params(healthy), "healthy"),
                                      HEALTHY_ANSWER_MS / 1000);
  ASSERT_TRUE(a.received) << "starved by the silent filer's calls";
  ASSERT_EQ(a.reply.type(), json_spirit::obj_type) << a.body;
  EXPECT_TRUE(json_spirit::object_get_value(a.reply.get_obj(), "result")) << a.body;
}

// A caller alone may hold a filer's share and its whole line; its calls
// beyond them are turned away at once, each under its own id, and a call
// to another filer still finds its place in the queue.
TEST(Silent_Filer_Method, BeyondItsLineAFilerIsBusyAtOnce) {
  const int line = 3;
  const int beyond = 4;
  test::Running_Endpoint endpoint;
  ASSERT_TRUE(endpoint.start(query_methods(
      {"threads=2", "queue=1", "line=" + std::to_string(line), "connect_time_limit_ms=60000", NO_STALL})))
      << endpoint.error();
  Pending pending;
  Ndmp_Data_Service healthy(filer(4));
  ASSERT_TRUE(healthy.start());
  Ndmp_Data_Service silent(silent_filer());
  ASSERT_TRUE(silent.start());

  post_calls(pending, endpoint.port(), filer_params(silent), 1 + line + beyond);
  const std::vector<Value> busy = first_answers(pending, beyond + 1, PROMPT_MS * 2);
  ASSERT_EQ(busy.size(), static_cast<size_t>(beyond)) << "not just the calls beyond the line were refused at once";
  std::vector<Value> ids;
  for (const Value& reply : busy) {
    EXPECT_EQ(error_of(reply), BUSY) << json_spirit::JSON_Dump(reply);
    ids.push_back(*json_spirit::object_get_value(reply.get_obj(), "id"));
  }
  std::sort(ids.begin(), ids.end(), [](const Value& x, const Value& y) { return x.get_int64() < y.get_int64(); });
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(silent.connections_accepted(), 1);

  const auto start = std::chrono::steady_clock::now();
  test::Rpc_Answer a = test::post_rpc(endpoint.port(), call_text("ndmp.host_info", filer_params(healthy), "h"), 10);
  ASSERT_TRUE(a.received);
  EXPECT_TRUE(json_spirit::object_get_value(a.reply.get_obj(), "result")) << a.body;
  EXPECT_LT(ms_since(start), PROMPT_MS);
}

// One batch of calls to silent filers takes every place of the method
// while its caller is alone; another caller's call then takes the place of
// the batch's newest waiting call, which is answered "Server busy", and is
// served.
TEST(Silent_Filer_Method, ABatchGivesUpAPlaceToAnotherCaller) {
  const int hosts = 3;  // one served, two waiting: the whole queue
  test::Running_Endpoint endpoint;
  ASSERT_TRUE(
      endpoint.start(query_methods({"threads=1", "queue=2", "line=0", "connect_time_limit_ms=60000", NO_STALL})))
      << endpoint.error();
  Ndmp_Data_Service healthy(filer(4));
  ASSERT_TRUE(healthy.start());
  std::vector<std::unique_ptr<Ndmp_Data_Service>> silent;
  std::string batch;
  for (int id = 1; id <= hosts; ++id) {
    silent.push_back(std::make_unique<Ndmp_Data_Service>(silent_filer(id)));
    ASSERT_TRUE(silent.back()->start());
    batch += (batch.empty() ? "[" : ",") + call_text("ndmp.host_info", filer_params(*silent.back()), id);
  }
  batch += "]";
  auto pending = std::async(std::launch::async, test::post_rpc, endpoint.port(), batch, 60);
  ASSERT_TRUE(test::wait_until([&] { return silent.front()->connections_accepted() == 1; }, HEALTHY_ANSWER_MS));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every call is placed

  // The worker is the silent filer's until its call ends: the other call
  // waits for it, in the place the batch gave up.
  auto other = std::async(std::launch::async, test::post_from, "127.0.0.2", endpoint.port(),
                          call_text("ndmp.host_info", filer_params(healthy), "other"), 30000,
                          std::string("application/json"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  silent.clear();  // their calls fail, and the batch is answered
  test::Raw_Answer answer = other.get();
  ASSERT_TRUE(answer.received);
  EXPECT_TRUE(json_spirit::object_get_value(answer.reply.get_obj(), "result")) << json_spirit::JSON_Dump(answer.reply);

  test::Rpc_Answer a = pending.get();
  ASSERT_TRUE(a.received);
  ASSERT_EQ(a.reply.type(), json_spirit::array_type) << a.body.substr(0, 400);
  const json_spirit::Array& replies = a.reply.get_array();
  ASSERT_EQ(replies.size(), static_cast<size_t>(hosts));
  for (int id = 1; id <= hosts; ++id) {
    const Value& reply = replies[static_cast<size_t>(id - 1)];
    EXPECT_EQ(*json_spirit::object_get_value(reply.get_obj(), "id"), Value(id));
    EXPECT_EQ(error_of(reply) == BUSY, id == hosts) << json_spirit::JSON_Dump(reply);
  }
}

// A method full of calls from many callers, each holding as many, is busy
// for one more: none is far enough ahead to give up its place.
TEST(Silent_Filer_Method, FullOfManyCallersIsBusyForAnother) {
  test::Running_Endpoint endpoint;
  ASSERT_TRUE(endpoint.start(query_methods({"threads=4", "queue=0", "connect_time_limit_ms=60000", NO_STALL})))
      << endpoint.error();
  // A filer each, as one filer holds only half of the workers.
  const char* const callers[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<std::unique_ptr<Ndmp_Data_Service>> silent;
  std::vector<std::future<test::Raw_Answer>> held;
  for (const char* caller : callers) {
    silent.push_back(std::make_unique<Ndmp_Data_Service>(silent_filer(static_cast<int>(silent.size()) + 1)));
    ASSERT_TRUE(silent.back()->start());
    held.push_back(std::async(std::launch::async, test::post_from, caller, endpoint.port(),
                              call_text("ndmp.fs_info", filer_params(*silent.back()), 1), 30000,
                              std::string("application/json")));
    ASSERT_TRUE(test::wait_until([&] { return silent.back()->connections_accepted() == 1; }, HEALTHY_ANSWER_MS));
  }
  test::Raw_Answer busy = test::post_from("127.0.0.6", endpoint.port(),
                                          call_text("ndmp.fs_info", filer_params(*silent.front()), 1),
                                          HEALTHY_ANSWER_MS);
  ASSERT_TRUE(busy.received);
  EXPECT_EQ(busy.reply, error_reply(1, -32603, "Server busy, try again later")) << json_spirit::JSON_Dump(busy.reply);
  silent.clear();
  for (auto& h : held) EXPECT_TRUE(h.get().received);
}

// A caller waits no longer than its call's time limit, its wait for a
// worker included, and its calls make no later call busy.
TEST(Silent_Filer_Method, CallEndsAtItsTimeLimit) {
  test::Running_Endpoint endpoint;
  ASSERT_TRUE(endpoint.start(query_methods({"threads=1", "queue=3", "call_time_limit_ms=500",
                                            "connect_time_limit_ms=60000", NO_STALL})))
      << endpoint.error();
  Pending pending;
  Ndmp_Data_Service healthy(filer(4));
  ASSERT_TRUE(healthy.start());
  Ndmp_Data_Service silent(silent_filer());
  ASSERT_TRUE(silent.start());

  const Value timed_out = Object{{"code", -32603}, {"message", "Internal error, no reply within 500 ms"}};
  post_calls(pending, endpoint.port(), filer_params(silent), 2);  // one served, one waiting
  for (auto& p : pending) {
    test::Rpc_Answer a = p.get();
    ASSERT_TRUE(a.received);
    EXPECT_EQ(error_of(a.reply), timed_out) << a.body;
    EXPECT_FALSE(json_spirit::object_get_value(a.reply.get_obj(), "id")->is_null()) << a.body;
  }
  test::Rpc_Answer a = test::post_rpc(endpoint.port(), call_text("ndmp.fs_info", filer_params(silent), 3), 10);
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.reply, Value(Object{{"jsonrpc", "2.0"}, {"id", 3}, {"error", timed_out}})) << a.body;
  // The silent filer's calls let go of the only worker with their callers.
  a = test::post_rpc(endpoint.port(), call_text("ndmp.fs_info", filer_params(healthy), 4), 10);
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.reply, result_reply(4, parsed(R"({"total": 0, "rows": []})"))) << a.body;
}

// A stop does not wait out the calls' time limits: the queued call is
// answered at once and the one waiting for the silent filer is cut short,
// each under its own id.
TEST(Silent_Filer_Method, StopEndsTheCallsAtOnce) {
  const int stop_ms = 5000;  // the calls would hold it for 20 s
  Ndmp_Data_Service silent(silent_filer());
  ASSERT_TRUE(silent.start());
  auto endpoint = std::make_unique<test::Running_Endpoint>();
  ASSERT_TRUE(endpoint->start(query_methods({"threads=1", "queue=3", "connect_time_limit_ms=60000",
                                             "reply_time_limit_ms=20000"})))
      << endpoint->error();

  const Object params = filer_params(silent);
  const std::string batch =
      "[" + call_text("ndmp.fs_info", params, 1) + "," + call_text("ndmp.fs_info", params, 2) + "]";
  auto pending = std::async(std::launch::async, test::post_rpc, endpoint->port(), batch, 60);
  ASSERT_TRUE(test::wait_until([&] { return silent.connections_accepted() == 1; }, HEALTHY_ANSWER_MS));

  auto stopped = std::async(std::launch::async, [&] { endpoint.reset(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(stop_ms)), std::future_status::ready)
      << "the stop waited for the silent filer";
  test::Rpc_Answer a = pending.get();
  ASSERT_TRUE(a.received);
  ASSERT_EQ(a.reply.type(), json_spirit::array_type) << a.body;
  const json_spirit::Array& replies = a.reply.get_array();
  ASSERT_EQ(replies.size(), 2u) << a.body;
  EXPECT_EQ(*json_spirit::object_get_value(replies[0].get_obj(), "id"), Value(1)) << a.body;
  EXPECT_FALSE(error_of(replies[0]).is_null()) << a.body;
  EXPECT_EQ(replies[1], error_reply(2, -32603, "Server stopping")) << a.body;
}

// A name that does not resolve is answered at once, holding no place.
TEST(Filer_Name, ThatDoesNotResolveIsRefusedAtOnce) {
  test::Running_Endpoint endpoint;
  ASSERT_TRUE(endpoint.start(query_methods({"threads=1", "queue=0", "line=0"}))) << endpoint.error();
  Object params{{"address", "no-such-filer.invalid"}, {"port", 0}, {"auth_type", "none"}};
  const auto start = std::chrono::steady_clock::now();
  test::Rpc_Answer a = test::post_rpc(endpoint.port(), call_text("ndmp.host_info", params, 5), 10);
  ASSERT_TRUE(a.received);
  const Value error = error_of(a.reply);
  ASSERT_EQ(error.type(), json_spirit::obj_type) << a.body;
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(error.get_obj(), "code"), -32602);
  EXPECT_EQ(json_spirit::object_get_str_or_throw(error.get_obj(), "message")
                .rfind("Failed to resolve filer address 'no-such-filer.invalid': ", 0),
            0u)
      << a.body;
  EXPECT_EQ(*json_spirit::object_get_value(a.reply.get_obj(), "id"), Value(5));
  EXPECT_LT(ms_since(start), PROMPT_MS);
}

// ---------------------------------------------------------------- a caller that has gone

const int AT_ONCE_MS = 3000;

struct Deadline_Case {
  const char* name;
  test::Data_Service_Silence silence;
};

void PrintTo(const Deadline_Case& c, std::ostream* os) { *os << c.name; }

const Deadline_Case DEADLINE_CASES[] = {
    {"no_greeting", test::Data_Service_Silence::AT_ACCEPT},
    {"no_answer", test::Data_Service_Silence::AFTER_AUTH},
};

class Caller_Deadline : public testing::TestWithParam<Deadline_Case> {};

// The filer's limits are long, the caller's short: once the caller has
// given up, the call lets go of the filer and of its worker, and the next
// call of the method, which has no other worker, is served.
TEST_P(Caller_Deadline, FreesTheWorkerSoonAfter) {
  const int deadline_ms = 600;
  test::Running_Endpoint endpoint;
  ASSERT_TRUE(endpoint.start(query_methods({"threads=1", "call_time_limit_ms=" + std::to_string(deadline_ms),
                                            "connect_time_limit_ms=60000", "reply_time_limit_ms=60000"})))
      << endpoint.error();
  Ndmp_Data_Service healthy(filer(4));
  ASSERT_TRUE(healthy.start());
  Data_Service_Config config = filer(4);
  config.silence = GetParam().silence;
  Ndmp_Data_Service silent(config);
  ASSERT_TRUE(silent.start());

  const auto start = std::chrono::steady_clock::now();
  test::Rpc_Answer late = test::post_rpc(endpoint.port(), call_text("ndmp.host_info", filer_params(silent), 1), 10);
  ASSERT_TRUE(late.received);
  EXPECT_EQ(late.reply, error_reply(1, -32603, "Internal error, no reply within 600 ms")) << late.body;
  EXPECT_TRUE(silent.wait_for_ended(1, AT_ONCE_MS)) << "the call still holds the silent filer";
  EXPECT_LT(ms_since(start), deadline_ms + AT_ONCE_MS);

  test::Rpc_Answer next = test::post_rpc(endpoint.port(), call_text("ndmp.host_info", filer_params(healthy), 2), 10);
  ASSERT_TRUE(next.received);
  ASSERT_EQ(next.reply.type(), json_spirit::obj_type) << next.body;
  EXPECT_TRUE(json_spirit::object_get_value(next.reply.get_obj(), "result")) << next.body;
}

INSTANTIATE_TEST_SUITE_P(Cases, Caller_Deadline, testing::ValuesIn(DEADLINE_CASES),
                         [](const testing::TestParamInfo<Deadline_Case>& i) { return std::string(i.param.name); });

// A connection that sends a whole call and waits for its answer.
class Waiting_Caller {
 public:
  Waiting_Caller(const char* source, int port, const std::string& body)
      : fd_(test::connect_from(source, port)) {
    sent_ = fd_ >= 0 && test::send_all(fd_, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                             "Content-Length: " + std::to_string(body.size()) +
                                                 "\r\nConnection: close\r\n\r\n" + body);
  }
  ~Waiting_Caller() { leave(); }
  bool sent() const { return sent_; }
  void leave() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool sent_ = false;
};

// A caller that closes its connection is noticed within a second, long
// before its deadline: its waiting call leaves the queue to another call,
// and its call being served lets go of the filer and the worker. One
// address makes every call, so that none is started beside the one served.
TEST(Caller_Gone, ItsCallsLetGoWithinASecond) {
  const int noticed_ms = 1500;
  test::Running_Endpoint endpoint;
  ASSERT_TRUE(endpoint.start(query_methods({"threads=1", "queue=1", "line=0", "call_time_limit_ms=60000",
                                            "connect_time_limit_ms=60000", NO_STALL})))
      << endpoint.error();
  Ndmp_Data_Service healthy(filer(4));
  ASSERT_TRUE(healthy.start());
  Ndmp_Data_Service first(silent_filer(1));
  ASSERT_TRUE(first.start());
  Ndmp_Data_Service second(silent_filer(2));
  ASSERT_TRUE(second.start());

  Waiting_Caller served("127.0.0.2", endpoint.port(), call_text("ndmp.host_info", filer_params(first), 1));
  ASSERT_TRUE(served.sent());
  ASSERT_TRUE(test::wait_until([&] { return first.connections_accepted() == 1; }, HEALTHY_ANSWER_MS));
  Waiting_Caller waiting("127.0.0.2", endpoint.port(), call_text("ndmp.host_info", filer_params(second), 2));
  ASSERT_TRUE(waiting.sent());
  const std::string good_call = call_text("ndmp.host_info", filer_params(healthy), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the waiting call is placed
  const test::Raw_Answer full = test::post_from("127.0.0.2", endpoint.port(), good_call, HEALTHY_ANSWER_MS);
  ASSERT_TRUE(full.received);
  ASSERT_EQ(error_of(full.reply), BUSY) << "the method was not full";

  waiting.leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(noticed_ms));
  auto placed = std::async(std::launch::async, test::post_from, "127.0.0.2", endpoint.port(), good_call, 30000,
                           std::string("application/json"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(second.connections_accepted(), 0) << "the call of a caller that left was served";

  served.leave();
  EXPECT_TRUE(first.wait_for_ended(1, noticed_ms)) << "the call still holds the hung filer";
  const test::Raw_Answer a = placed.get();
  EXPECT_TRUE(a.received && json_spirit::object_get_value(a.reply.get_obj(), "result"))
      << json_spirit::JSON_Dump(a.reply);
}

// ---------------------------------------------------------------- turns and filer shares

// Whether `a` is a reply with a result, not an error.
bool has_result(const test::Raw_Answer& a) {
  return a.received && a.reply.type() == json_spirit::obj_type &&
         json_spirit::object_get_value(a.reply.get_obj(), "result") != nullptr;
}

typedef std::vector<std::future<test::Raw_Answer>> Pending_From;

void post_async(Pending_From& pending, const char* source, int port, const std::string& body) {
  pending.push_back(std::async(std::launch::async, test::post_from, source, port, body, 30000,
                               std::string("application/json")));
}

// Callers holding calls at hung filers, and one asking a good filer.
struct Held_Case {
  const char* name;
  int hosts;         // hung filer hosts, at 127.0.1.1 on, or 127.0.0.1 when named two ways
  int ports;         // hung NDMP services of each host
  bool two_names;    // the one host is called "127.0.0.1" and "localhost" by turns
  int addresses;     // holding calls, from 127.0.0.10 on
  int single_calls;  // of each address, each on a connection of its own, over the hung filers by turns
  int batch;         // calls in one batch of each address besides; 0: none
  bool asker_holds;  // the asking address is the first of those holding calls
};

void PrintTo(const Held_Case& c, std::ostream* os) { *os << c.name; }

const Held_Case HELD_CASES[] = {
    // The endpoint's one real caller (the backend, from one address) is not
    // held up by its own calls.
    {"own_two_single_calls", 1, 1, false, 1, 2, 0, true},
    {"own_batch_of_forty", 1, 1, false, 1, 0, 40, true},
    {"own_single_calls_and_a_batch", 1, 1, false, 1, 3, 20, true},
    // However many addresses call a hung filer, with however many calls.
    {"forty_addresses_one_call_each", 1, 1, false, 40, 1, 0, false},
    {"three_addresses_batches_of_forty", 1, 1, false, 3, 0, 40, false},
    // A filer is its host, whatever port or name a call gives.
    {"one_address_two_ports_of_one_host", 1, 2, false, 1, 4, 0, false},
    {"one_host_named_two_ways", 1, 1, true, 1, 4, 0, false},
    // Hung hosts by the dozen.
    {"sixteen_hosts_two_calls_each_from_eight_addresses", 16, 1, false, 8, 4, 0, false},
    {"twenty_four_hosts_from_one_address", 24, 1, false, 1, 0, 48, true},
};

class Held_At_Hung_Filers : public testing::TestWithParam<Held_Case> {};

// Hung filers hold their hosts' shares of the workers, and once their calls
// have stalled not even those hold the method's threads: calls to a good
// filer are answered at once. When the hung filers' calls end, the
// threads and descriptors they took go back.
TEST_P(Held_At_Hung_Filers, CallsToAGoodFilerAreAnsweredAtOnce) {
  const Held_Case& c = GetParam();
  test::Running_Endpoint endpoint;
  HTTP_Limits limits;
  limits.worker_idle_ms = 500;
  ASSERT_TRUE(endpoint.start(query_methods({"call_time_limit_ms=30000", "connect_time_limit_ms=60000"}), limits))
      << endpoint.error();
  Pending_From pending;  // ends after the hung filers, which let their calls fail
  Data_Service_Config good = filer(4);
  good.address = c.two_names ? "127.0.0.2" : "127.0.0.1";
  Ndmp_Data_Service healthy(good);
  ASSERT_TRUE(healthy.start());
  const long threads_before = test::thread_count(getpid());
  const long descriptors_before = test::descriptor_count(getpid());
  std::vector<std::unique_ptr<Ndmp_Data_Service>> hung;
  std::vector<Object> hung_params;
  for (int h = 0; h < c.hosts; ++h)
    for (int p = 0; p < c.ports; ++p) {
      Data_Service_Config config = silent_filer(h + 1);
      if (c.two_names) config.address = "127.0.0.1";
      hung.push_back(std::make_unique<Ndmp_Data_Service>(config));
      ASSERT_TRUE(hung.back()->start());
      hung_params.push_back(filer_params(*hung.back()));
    }
  if (c.two_names) hung_params.push_back(filer_params(*hung.back()));
  if (c.two_names) hung_params.back()["address"] = "localhost";

  std::vector<std::string> holders;
  for (int i = 0; i < c.addresses; ++i) holders.push_back("127.0.0." + std::to_string(10 + i));
  size_t turn = 0;
  auto next_params = [&] { return hung_params[turn++ % hung_params.size()]; };
  for (const std::string& holder : holders) {
    for (int i = 0; i < c.single_calls; ++i)
      post_async(pending, holder.c_str(), endpoint.port(), call_text("ndmp.host_info", next_params(), "held"));
    if (c.batch > 0) {
      std::string batch;
      for (int id = 1; id <= c.batch; ++id)
        batch += (batch.empty() ? "[" : ",") + call_text("ndmp.host_info", next_params(), id);
      post_async(pending, holder.c_str(), endpoint.port(), batch + "]");
    }
  }
  const int share = JSON_RPC_Thread_Handler::DEFAULT_THREADS / 2;
  auto accepted_by_host = [&](int h) {
    int n = 0;
    for (int p = 0; p < c.ports; ++p) n += hung[static_cast<size_t>(h * c.ports + p)]->connections_accepted();
    return n;
  };
  ASSERT_TRUE(test::wait_until(
      [&] {
        for (int h = 0; h < c.hosts; ++h)
          if (accepted_by_host(h) < share) return false;
        return true;
      },
      AT_ONCE_MS * 2));
  // Every call is placed, and those at the hung filers have stalled.
  std::this_thread::sleep_for(Call_Queue_Policy::Limits().stall + std::chrono::milliseconds(300));

  const std::string asker = c.asker_holds ? holders.front() : "127.0.0.200";
  long slowest = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    test::Raw_Answer a = test::post_from(asker.c_str(), endpoint.port(),
                                         call_text("ndmp.host_info", filer_params(healthy), i), AT_ONCE_MS);
    EXPECT_TRUE(has_result(a)) << "call " << i << ": " << json_spirit::JSON_Dump(a.reply);
    EXPECT_LT(ms_since(start), PROMPT_MS) << "call " << i;
    slowest = std::max(slowest, ms_since(start));
  }
  std::printf("a call to a good filer answered in %ld ms at most while hung filers hold calls\n", slowest);
  for (int h = 0; h < c.hosts; ++h) EXPECT_EQ(accepted_by_host(h), share) << "host " << h;

  hung.clear();
  for (auto& p : pending) EXPECT_TRUE(p.get().received);
  const int idle_ms = JSON_RPC_Thread_Handler::WORKER_IDLE_MS + limits.worker_idle_ms + 3000;
  EXPECT_TRUE(test::wait_until([&] { return test::thread_count(getpid()) <= threads_before; }, idle_ms))
      << "threads: " << test::thread_count(getpid()) << ", before " << threads_before;
  EXPECT_TRUE(test::wait_until([&] { return test::descriptor_count(getpid()) <= descriptors_before; }, idle_ms))
      << "descriptors: " << test::descriptor_count(getpid()) << ", before " << descriptors_before;
}

INSTANTIATE_TEST_SUITE_P(Cases, Held_At_Hung_Filers, testing::ValuesIn(HELD_CASES),
                         [](const testing::TestParamInfo<Held_Case>& i) { return std::string(i.param.name); });

}  // namespace
