// The filer's agent from the product server's host record, the tape
// server's agent, and the LAN-free device of a pool, against the
// product-server stand-in.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "common/stored_password_key.h"
#include "ndmp/agent/ndmos_linux.h"
#include "ndmp/job/utils.h"
#include "platform/json_value/json_writer.h"
#include "platform/runtime/string_cipher.h"
#include "platform/storage/client_io_options.h"
#include "platform/storage/host_manager.h"
#include "platform/websvc/websocket_options.h"
#include "product_server_process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

// This is the access key Host_Manager presents. The seed lists it among the server's keys, so a
// case that shows any other key is refused.
const char* const KEY = "host-key-1";
// This is the clear password. Besides the field checks, each case checks that it never shows up in
// a log line.
const char* const CLEAR = "filer secret";
// The long address, user and password run past the agent's field limits (63, 15 and 32 characters,
// as the "long fields cut" case expects), so the cut can be seen.
const std::string LONG_ADDRESS(70, 'a');
const std::string LONG_USER(20, 'u');
const std::string LONG_PASSWORD(40, 'p');

// Enciphers a clear password the way stored rows hold it. Passing another key gives a value that
// set_data_agent cannot decipher with the stored-password key.
std::string stored(const std::string& clear, const char* key = common::STORED_PASSWORD_KEY) {
  return encrypt_string(clear, key, common::STORED_PASSWORD_KEY_LENGTH);
}

std::string text_of(const Value& value) {
  std::string text;
  json_spirit::generate_json(value, text);
  return text;
}

// A host of the seed: the stand-in enciphers the password.
Object host(const std::string& uuid, const std::string& auth, const std::string& user = "backup",
            const std::string& password = CLEAR, int64_t port = 10000, int64_t version = 4,
            const std::string& address = "192.0.2.7") {
  // This is a host record as written into the seed; the defaults give a valid text-auth host at
  // port 10000, protocol 4.
  return Object{{"uuid", uuid},         {"protocol_version", version}, {"address", address}, {"port", port},
                {"auth_type", auth},    {"username", user},            {"password", password}};
}

// A row as the server answers it, with the password already stored.
Object row() {
  // This is a valid row as the server returns it; the password is already stored and the protocol
  // is 3, unlike the seeded hosts.
  return Object{{"uuid", "c"},        {"protocol_version", 3}, {"address", "198.51.100.1"}, {"port", 10000},
                {"auth_type", "text"}, {"username", "root"},    {"password", stored(CLEAR)}};
}

// Replaces one field, possibly with a value of the wrong JSON type.
Object row_with(const char* key, const Value& value) {
  Object r = row();
  r[key] = value;
  return r;
}

// Drops one field altogether.
Object row_without(const char* key) {
  Object r = row();
  r.erase(key);
  return r;
}

// Wraps rows in the server's reply shape: a total equal to the row count and the rows array.
std::string answer(const Array& rows) { return text_of(Object{{"total", static_cast<int64_t>(rows.size())}, {"rows", rows}}); }

// Answers the host lookup with a canned body per uuid: what the stand-in
// never sends. Unknown uuids get 404.
class Canned_Server {
 public:
  // Looks up the uuid query parameter in the canned bodies and answers 404 when it is not there.
  // Binding to a free loopback port happens before the listening thread starts, so port() is known
  // once the constructor returns.
  explicit Canned_Server(std::map<std::string, std::string> bodies) : bodies_(std::move(bodies)) {
    server_.Get("/k2/r/ndmp/host", [this](const httplib::Request& req, httplib::Response& res) {
      const auto found = bodies_.find(req.get_param_value("uuid"));
      if (found == bodies_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(found->second, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Canned_Server() {
    // listen_after_bind only returns after stop(), so the join would block without it.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::map<std::string, std::string> bodies_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class Agent_Settings : public ::testing::Test {
 protected:
  // Requests go to loopback without SSL or a CA file; each case then sets only the port.
  void SetUp() override {
    Host_Manager::instance()->access_key(KEY);
    Host_Manager::instance()->on_archivd(false);
    WebSocket_Options::instance()->host("127.0.0.1");
    WebSocket_Options::instance()->ssl(false);
    WebSocket_Options::instance()->ca_file("");
  }
  // The access key is cleared so later tests do not inherit it.
  void TearDown() override { Host_Manager::instance()->access_key(""); }

  // The stand-in with this seed; its port is 0 when it did not start.
  std::unique_ptr<test::Product_Server_Process> start(const Object& seed) {
    // The seed goes to a file and the database to a fresh path, both in the test's temporary
    // folder, so each test's server starts from its own data.
    const std::string path = tmp_.file("seed.json");
    std::ofstream(path) << text_of(seed);
    return std::make_unique<test::Product_Server_Process>(
        std::vector<std::string>{"--db", tmp_.file("db"), "--seed", path});
  }
  // Points the next request at the server listening on this port.
  void attach(int port) { WebSocket_Options::instance()->port(static_cast<uint16_t>(port)); }

  test::Temp_Dir tmp_;
  test::Scoped_Env root_{"VELLISK3_ROOT", tmp_.path().c_str()};
};

// Fields after ok describe the agent filled in on success; the priority and log_part fields
// describe the single line expected on refusal.
struct Data_Agent_Case {
  const char* name;
  bool canned;       // asked of the canned server instead of the stand-in
  std::string uuid;
  const char* key;   // the access key shown
  bool ok;
  // the agent when ok
  int version;
  std::string address;
  int port;
  // Compared as a single character, such as 't', 'm' or 'n'.
  int auth_type;
  std::string account;
  std::string password;
  // the one line logged when refused ("": none at all)
  ACE_Log_Priority priority;
  const char* log_part;
};

TEST_F(Agent_Settings, DataAgentFromHostRecord) {
  const Object seed{
      {"access_keys", Array{KEY, "host-key-2"}},
      {"hosts",
       Array{host("h-text", "text"), host("h-t", "t"), host("h-m", "m"), host("h-md5", "MD5"),
             host("h-Text", "Text"), host("h-n", "n", "", ""), host("h-none", "none", "someone", "ignored"),
             host("h a/b&c=d", "t"), host("h-no-address", "t", "backup", CLEAR, 10000, 4, ""),
             host("h-no-auth", ""), host("h-no-user", "text", ""), host("h-no-password", "text", "backup", ""),
             host("h-long", "md5", LONG_USER, LONG_PASSWORD, 10000, 4, LONG_ADDRESS),
             host("h-port-0", "t", "backup", CLEAR, 0), host("h-port-65536", "t", "backup", CLEAR, 65536),
             host("h-port-negative", "t", "backup", CLEAR, -10000),
             host("h-port-65535", "t", "backup", CLEAR, 65535),
             host("h-version-300", "t", "backup", CLEAR, 10000, 300)}}};
  // The server process must have started; a port of 0 means it did not.
  auto server = start(seed);
  ASSERT_GT(server->port(), 0);

  // These bodies cover shapes and field types the seeded server never returns.
  Canned_Server canned({
      {"one-row", answer(Array{row()})},
      {"two-rows", answer(Array{row(), row()})},
      {"not-an-object", "[1, 2]"},
      {"rows-an-object", R"({"total": 1, "rows": {}})"},
      {"no-rows", R"({"total": 0})"},
      {"row-not-an-object", answer(Array{1})},
      {"port-a-string", answer(Array{row_with("port", "10000")})},
      {"port-past-int", answer(Array{row_with("port", int64_t{1} << 33)})},
      {"version-a-string", answer(Array{row_with("protocol_version", "4")})},
      {"address-a-number", answer(Array{row_with("address", 7)})},
      {"auth-null", answer(Array{row_with("auth_type", Value())})},
      {"no-port", answer(Array{row_without("port")})},
      {"no-password-key", answer(Array{row_without("password")})},
      {"password-not-stored", answer(Array{row_with("password", CLEAR)})},
      {"password-of-another-key", answer(Array{row_with("password", stored(CLEAR, "another key string"))})},
  });
  ASSERT_GT(canned.port(), 0);

  // Its value never matters, because the priority is only compared when log_part is non-empty.
  const ACE_Log_Priority NONE = LM_DEBUG;
  // The auth type is read without regard to case: "text" and "t" give 't', while "m" and "MD5"
  // give 'm'. Both "n" and "none" give 'n' with account and password left empty even when the
  // record has them. Refusals log one line, and a password that will not decipher fails with no
  // line at all.
  const Data_Agent_Case cases[] = {
      {"text", false, "h-text", KEY, true, 4, "192.0.2.7", 10000, 't', "backup", CLEAR, NONE, ""},
      {"letter t", false, "h-t", KEY, true, 4, "192.0.2.7", 10000, 't', "backup", CLEAR, NONE, ""},
      {"letter m", false, "h-m", KEY, true, 4, "192.0.2.7", 10000, 'm', "backup", CLEAR, NONE, ""},
      {"MD5 lower-cased", false, "h-md5", KEY, true, 4, "192.0.2.7", 10000, 'm', "backup", CLEAR, NONE, ""},
      {"Text lower-cased", false, "h-Text", KEY, true, 4, "192.0.2.7", 10000, 't', "backup", CLEAR, NONE, ""},
      {"letter n needs no account", false, "h-n", KEY, true, 4, "192.0.2.7", 10000, 'n', "", "", NONE, ""},
      {"none reads no account", false, "h-none", KEY, true, 4, "192.0.2.7", 10000, 'n', "", "", NONE, ""},
      {"uuid encoded in the query", false, "h a/b&c=d", KEY, true, 4, "192.0.2.7", 10000, 't', "backup", CLEAR,
       NONE, ""},
      {"highest port", false, "h-port-65535", KEY, true, 4, "192.0.2.7", 65535, 't', "backup", CLEAR, NONE, ""},
      {"long fields cut", false, "h-long", KEY, true, 4, LONG_ADDRESS.substr(0, 63), 10000, 'm',
       LONG_USER.substr(0, 15), LONG_PASSWORD.substr(0, 32), NONE, ""},
      {"canned row", true, "one-row", KEY, true, 3, "198.51.100.1", 10000, 't', "root", CLEAR, NONE, ""},

      {"empty address", false, "h-no-address", KEY, false, 0, "", 0, 0, "", "", LM_EMERGENCY,
       "address is empty:"},
      {"empty auth_type", false, "h-no-auth", KEY, false, 0, "", 0, 0, "", "", LM_EMERGENCY,
       "auth_type is empty:"},
      {"empty user", false, "h-no-user", KEY, false, 0, "", 0, 0, "", "", LM_EMERGENCY, "user is empty:"},
      {"empty password", false, "h-no-password", KEY, false, 0, "", 0, 0, "", "", LM_EMERGENCY,
       "password is empty:"},
      {"port 0", false, "h-port-0", KEY, false, 0, "", 0, 0, "", "", LM_ERROR, "Invalid port 0 "},
      {"port 65536", false, "h-port-65536", KEY, false, 0, "", 0, 0, "", "", LM_ERROR, "Invalid port 65536 "},
      {"negative port", false, "h-port-negative", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Invalid port -10000 "},
      {"version past a char", false, "h-version-300", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Exception catch on set_data_agent, error="},
      {"0 rows", false, "h-unknown", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Invalid response from /k2/r/ndmp/host, body={\"rows\":[],\"total\":0}"},
      {"access key refused", false, "h-text", "host-key-3", false, 0, "", 0, 0, "", "", LM_ERROR,
       "Failed to GET: /k2/r/ndmp/host\n"},
      {"not found", true, "unknown", KEY, false, 0, "", 0, 0, "", "", LM_ERROR, "Failed to GET: /k2/r/ndmp/host\n"},
      {"2 rows", true, "two-rows", KEY, false, 0, "", 0, 0, "", "", LM_ERROR, "Invalid response from "},
      {"body not an object", true, "not-an-object", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Failed to GET /k2/r/ndmp/host, body=[1,2]\n"},
      {"rows an object", true, "rows-an-object", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Invalid response from "},
      {"no rows", true, "no-rows", KEY, false, 0, "", 0, 0, "", "", LM_ERROR, "Invalid response from "},
      {"row not an object", true, "row-not-an-object", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Exception catch on set_data_agent, error="},
      {"port a string", true, "port-a-string", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Exception catch on set_data_agent, error="},
      {"port past an int", true, "port-past-int", KEY, false, 0, "", 0, 0, "", "", LM_ERROR, "Invalid port "},
      {"version a string", true, "version-a-string", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Exception catch on set_data_agent, error="},
      {"address a number", true, "address-a-number", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Exception catch on set_data_agent, error="},
      {"auth_type null", true, "auth-null", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Exception catch on set_data_agent, error="},
      {"no port", true, "no-port", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Exception catch on set_data_agent, error="},
      {"no password", true, "no-password-key", KEY, false, 0, "", 0, 0, "", "", LM_ERROR,
       "Exception catch on set_data_agent, error="},
      {"password not deciphered", true, "password-not-stored", KEY, false, 0, "", 0, 0, "", "", NONE, ""},
      {"password of another key", true, "password-of-another-key", KEY, false, 0, "", 0, 0, "", "", NONE, ""},
  };
  for (const Data_Agent_Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server can change between cases, so it is chosen on every pass.
    attach(c.canned ? canned.port() : server->port());
    Host_Manager::instance()->access_key(c.key);
    ndmagent agent;
    // Zeroing the agent makes fields left unset compare equal to "".
    memset(&agent, 0, sizeof agent);
    bool ok;
    std::vector<test::Log_Line> lines;
    {
      // The capture covers only the set_data_agent call, so only its own lines are counted.
      test::Log_Capture log;
      ok = ndmp::set_data_agent(c.uuid, agent);
      lines = log.lines();
    }
    EXPECT_EQ(ok, c.ok);
    // When the outcome is wrong, the field and log checks below would only add noise.
    if (ok != c.ok) continue;
    if (c.ok) {
      EXPECT_EQ(agent.conn_type, NDMCONN_TYPE_REMOTE);
      EXPECT_EQ(agent.protocol_version, c.version);
      EXPECT_EQ(agent.host, c.address);
      EXPECT_EQ(agent.port, c.port);
      EXPECT_EQ(agent.auth_type, c.auth_type);
      EXPECT_EQ(agent.account, c.account);
      EXPECT_EQ(agent.password, c.password);
    }
    // An empty log_part means nothing may be logged at all.
    if (*c.log_part) {
      EXPECT_EQ(lines.size(), 1u);
      if (lines.size() != 1) continue;
      EXPECT_EQ(lines[0].priority, c.priority);
      EXPECT_NE(lines[0].text.find(c.log_part), std::string::npos) << lines[0].text;
      // Emergency lines carry the "Unexpected error in " prefix and name the source file that
      // raised them.
      if (c.priority == LM_EMERGENCY) {
        EXPECT_EQ(lines[0].text.rfind("Unexpected error in ", 0), 0u);
        EXPECT_NE(lines[0].text.find("ndmp/job/utils.cpp"), std::string::npos);
      }
    } else {
      EXPECT_TRUE(lines.empty()) << lines[0].text;
    }
    // Whatever the outcome, the clear password must not appear in any logged line.
    for (const test::Log_Line& line : lines) EXPECT_EQ(line.text.find(CLEAR), std::string::npos);
  }
}

// The tape agent needs no lookup. It always uses port 10000, auth type 't', and the account word
// as both account and password. A host past 63 characters is cut, as the version-2 case shows.
TEST_F(Agent_Settings, TapeAgentForTapesrvd) {
  const struct {
    int version;
    std::string address;
    std::string host;
  } cases[] = {
      {4, "127.0.0.1", "127.0.0.1"},
      {3, "tapesrvd.example", "tapesrvd.example"},
      {2, LONG_ADDRESS, LONG_ADDRESS.substr(0, 63)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    ndmagent agent;
    memset(&agent, 0, sizeof agent);
    EXPECT_TRUE(ndmp::set_tape_agent(c.version, c.address, agent));
    EXPECT_EQ(agent.conn_type, NDMCONN_TYPE_REMOTE);
    EXPECT_EQ(agent.protocol_version, c.version);
    EXPECT_EQ(agent.host, c.host);
    EXPECT_EQ(agent.port, 10000);
    EXPECT_EQ(agent.auth_type, 't');
    EXPECT_STREQ(agent.account, NDMOS_ACCOUNT_WORD);
    EXPECT_STREQ(agent.password, NDMOS_ACCOUNT_WORD);
  }
}

TEST_F(Agent_Settings, LanfreeDevice) {
  // A real pool folder with set/one is made under the temporary folder, so a restore has a folder
  // to find and a missing one can be shown.
  const std::string pool = tmp_.file("pool");
  ASSERT_EQ(mkdir(pool.c_str(), 0750), 0);
  ASSERT_EQ(mkdir((pool + "/set").c_str(), 0750), 0);
  ASSERT_EQ(mkdir((pool + "/set/one").c_str(), 0750), 0);
  struct stat st;
  ASSERT_EQ(stat(pool.c_str(), &st), 0);
  // The device is written as "major:minor" of the file system that holds the pool, for example
  // "8:1". A mounted LAN-free pool must report this value.
  const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));

  // There are three pools: a plain folder pool, a LAN-free pool tied to device d1 over the real
  // folder, and a LAN-free pool whose folder was never made.
  const Object seed{{"access_keys", Array{KEY}},
                    {"pools", Array{Object{{"uuid", "folder"}, {"url", "file://" + pool}},
                                    Object{{"uuid", "lanfree"}, {"device_uuid", "d1"}, {"url", "lanfree://store" + pool}},
                                    Object{{"uuid", "lanfree-gone"}, {"url", "lanfree://store" + tmp_.file("gone")}}}}};
  auto server = start(seed);
  ASSERT_GT(server->port(), 0);
  attach(server->port());

  // Each call starts with this entry in the map. On success it must be gone, which shows the
  // function clears the map before filling it.
  const char* const STALE = "stale";
  struct Case {
    const char* name;
    const char* pool;
    const char* device;
    const char* subdir;
    bool read_only;
    bool ok;
    bool mounted;          // the pool's device comes back
    const char* log_part;  // the one line logged when refused
  } cases[] = {
      {"folder pool: nothing to prepare", "folder", "", "set/one", false, true, false, ""},
      {"LAN-free backup", "lanfree", "d1", "set/new", false, true, true, ""},
      {"LAN-free restore", "lanfree", "", "set/one", true, true, true, ""},
      {"LAN-free restore of a missing folder", "lanfree", "", "set/none", true, false, false,
       "Failed to prepare LAN-free storage"},
      {"LAN-free pool folder gone", "lanfree-gone", "", "set/one", false, false, false,
       "Failed to prepare LAN-free storage"},
      {"unknown pool", "nowhere", "", "set/one", false, false, false,
       "Failed to get pool info, pool_uuid=nowhere, device_uuid=\n"},
      {"unknown device", "lanfree", "d2", "set/one", false, false, false,
       "Failed to get pool info, pool_uuid=lanfree, device_uuid=d2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The map is rebuilt for each case so the stale entry is always present when the call starts.
    std::map<std::string, std::string> mounted{{STALE, STALE}};
    bool ok;
    std::vector<test::Log_Line> lines;
    {
      test::Log_Capture log;
      ok = ndmp::prepare_lanfree_device(c.pool, c.device, c.subdir, 1, c.read_only, mounted);
      // The pool lookup adds debug lines of its own.
      for (const test::Log_Line& line : log.lines())
        if (line.priority >= LM_ERROR) lines.push_back(line);
    }
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      // Success always empties the stale entry. Only a LAN-free pool puts its device back; a
      // folder pool leaves the map empty.
      EXPECT_EQ(mounted.count(STALE), 0u);
      if (c.mounted) {
        EXPECT_EQ(mounted[Client_IO_Base::MOUNTED_DEVICE_OPTION], device);
      } else {
        EXPECT_TRUE(mounted.empty());
      }
      EXPECT_TRUE(lines.empty());
    } else {
      // A refusal logs exactly one line at error level, which names the pool and device when the
      // lookup fails.
      EXPECT_EQ(lines.size(), 1u);
      if (lines.size() != 1) continue;
      EXPECT_EQ(lines[0].priority, LM_ERROR);
      EXPECT_NE(lines[0].text.find(c.log_part), std::string::npos) << lines[0].text;
    }
  }
}

}  // namespace
