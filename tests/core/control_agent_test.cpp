// The control-agent client against our own NDMP data service over loopback,
// in versions 2, 3 and 4.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ndmp/core/control_agent.h"
#include "support/log_capture.h"
#include "support/ndmp_data_service.h"
#include "support/netns.h"

namespace {

using test::Data_Service_Config;
using test::Data_Service_Silence;
using test::Ndmp_Data_Service;

// Message numbers as they travel.
enum {
  // These values are compared with the message numbers the data service records.
  HOST_INFO = 0x100,
  CONNECTION_TYPE = 0x102,
  AUTH_ATTR = 0x103,
  BUTYPE_INFO = 0x104,
  FS_INFO = 0x105,
  SERVER_INFO = 0x108,
  CONNECT_OPEN = 0x900,
  CLIENT_AUTH = 0x901
};

// Short enough for a test, long enough for a loaded machine to answer.
const int SHORT_LIMIT_MS = 300;
// Used for limits that should never be reached and as the upper bound on timings.
const int GENEROUS_MS = 5000;

// The description of a filer that answers in `version`.
Data_Service_Config filer(int version) {
  // Every test filer has the same account and password and offers text, MD5 and no authentication.
  // That order is the order the auth names come back in host info.
  Data_Service_Config c;
  c.highest_version = version;
  c.account = "backup-admin";
  c.password = "s3cret pass";
  c.auth_types = {test::WIRE_AUTH_TEXT, test::WIRE_AUTH_MD5, test::WIRE_AUTH_NONE};
  return c;
}

// Uses the filer's own account and password. The letter defaults to 't' for text authentication.
int open_agent(ndmp::Control_Agent& agent, const Ndmp_Data_Service& s, int auth_type = 't') {
  const Data_Service_Config& c = s.config();
  return agent.connect_open("127.0.0.1", s.port(), auth_type, c.account.c_str(),
                            c.password.c_str());
}

// Starts `service` and opens `agent` to it by text authentication.
testing::AssertionResult start_and_open(Ndmp_Data_Service& service, ndmp::Control_Agent& agent) {
  // The failure carries the agent's error text, so a refused open shows why.
  if (!service.start()) return testing::AssertionFailure() << "the data service cannot listen";
  if (open_agent(agent, service) != 0) return testing::AssertionFailure() << agent.errmsg();
  return testing::AssertionSuccess();
}

long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - since)
                               .count());
}

// The protocol versions most suites are run in.
const int VERSIONS[] = {2, 3, 4};

std::string version_name(const testing::TestParamInfo<int>& info) {
  return "v" + std::to_string(info.param);
}

// ---------------------------------------------------------------- host

struct Host_Case {
  int version;
  // The address-type numbers the filer announces, in the order announced. The tables below show 0
  // LOCAL, 1 TCP, 2 FC, 3 IPC, so version 4's {1, 3, 0} comes back as TCP, IPC, LOCAL.
  std::vector<int> addr_types;
  std::vector<std::string> auths;  // after the one name already there
  std::vector<std::string> connection_types;
  bool server_info;  // vendor, product and revision come from a second question
  // The message numbers the filer should receive, in order, for the whole test.
  std::vector<int> messages;
};

void PrintTo(const Host_Case& c, std::ostream* os) { *os << "v" << c.version; }

class Host_Info_Test : public testing::TestWithParam<Host_Case> {};

TEST_P(Host_Info_Test, HostAndServerFieldsAndConnectionTypes) {
  const Host_Case& c = GetParam();
  Data_Service_Config config = filer(c.version);
  config.addr_types = c.addr_types;
  Ndmp_Data_Service service(config);
  ndmp::Control_Agent agent;
  ASSERT_TRUE(start_and_open(service, agent));
  // The agent ends up speaking the filer's highest version.
  EXPECT_EQ(agent.protocol_version(), c.version);

  ndmp::Host_Info info;
  // A name placed there beforehand must survive: the auth names are appended to it.
  info.auths = {"earlier"};
  ASSERT_EQ(agent.config_get_host_info(info), 0) << agent.errmsg();
  EXPECT_EQ(info.hostname, "filer1");
  EXPECT_EQ(info.os_type, "FilerOS");
  EXPECT_EQ(info.os_vers, "9.1");
  EXPECT_EQ(info.hostid, "f1le0001");
  // Version 2 asks no server-info question, so these three stay empty.
  EXPECT_EQ(info.vendor, c.server_info ? "Test Vendor" : "");
  EXPECT_EQ(info.product, c.server_info ? "Test Filer" : "");
  EXPECT_EQ(info.revision, c.server_info ? "1.0" : "");
  std::vector<std::string> auths = {"earlier"};
  auths.insert(auths.end(), c.auths.begin(), c.auths.end());
  EXPECT_EQ(info.auths, auths);

  std::vector<std::string> types;
  ASSERT_EQ(agent.config_get_connection_type(types), 0) << agent.errmsg();
  EXPECT_EQ(types, c.connection_types);

  EXPECT_EQ(service.messages(), c.messages);
  for (const auto& r : service.requests()) {
    EXPECT_EQ(r.connection, 1);
    // The CONNECT_OPEN request is recorded with version 0; every later request carries the
    // negotiated version.
    EXPECT_EQ(r.version, r.message == CONNECT_OPEN ? 0 : c.version) << std::hex << r.message;
  }
}

// Only version 2 lacks SERVER_INFO among the messages and leaves server_info false.
INSTANTIATE_TEST_SUITE_P(
    Versions, Host_Info_Test,
    testing::Values(
        Host_Case{2,
                  {0, 1},
                  {"NDMP2_AUTH_TEXT", "NDMP2_AUTH_MD5", "NDMP2_AUTH_NONE"},
                  {"NDMP2_ADDR_LOCAL", "NDMP2_ADDR_TCP"},
                  false,
                  {CONNECT_OPEN, CLIENT_AUTH, HOST_INFO, CONNECTION_TYPE}},
        Host_Case{3,
                  {0, 1, 2, 3},
                  {"NDMP3_AUTH_TEXT", "NDMP3_AUTH_MD5", "NDMP3_AUTH_NONE"},
                  {"NDMP3_ADDR_LOCAL", "NDMP3_ADDR_TCP", "NDMP3_ADDR_FC", "NDMP3_ADDR_IPC"},
                  true,
                  {CONNECT_OPEN, CLIENT_AUTH, HOST_INFO, SERVER_INFO, CONNECTION_TYPE}},
        Host_Case{4,
                  {1, 3, 0},
                  {"NDMP4_AUTH_TEXT", "NDMP4_AUTH_MD5", "NDMP4_AUTH_NONE"},
                  {"NDMP4_ADDR_TCP", "NDMP4_ADDR_IPC", "NDMP4_ADDR_LOCAL"},
                  true,
                  {CONNECT_OPEN, CLIENT_AUTH, HOST_INFO, SERVER_INFO, CONNECTION_TYPE}}),
    [](const testing::TestParamInfo<Host_Case>& i) {
      return "v" + std::to_string(i.param.version);
    });

// ---------------------------------------------------------------- authentication

struct Auth_Case {
  const char* name;
  int version;
  // The auth_type letter given to connect_open: 't', 'm', 'n' or 'v'.
  char letter;
  const char* password;  // null: the filer's own
  // What connect_open should return.
  int result;
  // The agent's error text expected after the open; empty on success.
  const char* errmsg;
  std::vector<int> auth_messages;  // after CONNECT_OPEN
  int wire_type;                   // of the CONNECT_CLIENT_AUTH sent, -1 none
  int host_info_result;            // of the question that follows
};

void PrintTo(const Auth_Case& c, std::ostream* os) { *os << c.name; }

class Authentication : public testing::TestWithParam<Auth_Case> {};

TEST_P(Authentication, ByEachTypeAndWithAWrongPassword) {
  const Auth_Case& c = GetParam();
  Ndmp_Data_Service service(filer(c.version));
  ASSERT_TRUE(service.start());
  const Data_Service_Config& config = service.config();

  // The capture starts before the open so a refusal's log line is caught.
  test::Log_Capture log;
  ndmp::Control_Agent agent;
  int rc = agent.connect_open("127.0.0.1", service.port(), c.letter, config.account.c_str(),
                              c.password ? c.password : config.password.c_str());
  EXPECT_EQ(rc, c.result);
  EXPECT_EQ(agent.errmsg(), c.errmsg);
  if (c.result != 0) {
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().priority, LM_ERROR);
    // The error text is also logged once at error priority, ending in a newline.
    EXPECT_EQ(log.lines().back().text, std::string(c.errmsg) + "\n");
  }

  std::vector<int> messages = {CONNECT_OPEN};
  messages.insert(messages.end(), c.auth_messages.begin(), c.auth_messages.end());
  EXPECT_EQ(service.messages(), messages);
  for (const auto& r : service.requests())
    if (r.message == CLIENT_AUTH) {
      EXPECT_EQ(r.auth_type, c.wire_type);
      // The "none" type sends an empty id; the others send the account.
      EXPECT_EQ(r.auth_id, c.wire_type == test::WIRE_AUTH_NONE ? "" : config.account);
    }

  // After a refused authentication the question is answered at once,
  // without reaching the filer.
  ndmp::Host_Info info;
  // The "skipped" case expects -2 here, while a refused open expects -1.
  EXPECT_EQ(agent.config_get_host_info(info), c.host_info_result);
  if (c.result != 0) {
    EXPECT_EQ(agent.errmsg(), "Failed to get host info, not connected");
    EXPECT_EQ(service.messages(), messages);
    // After a refusal the agent reports no protocol version.
    EXPECT_EQ(agent.protocol_version(), -1);
  } else if (c.host_info_result != 0) {
    EXPECT_EQ(agent.errmsg(), "Failed to get host info");
  }
}

// A connection that stays open after a refused authentication is shown
// waiting for its next message.
#define OPEN_CONN "conn=name=#C readchk "

// Six cases per version, for versions 2, 3 and 4: eighteen in all.
std::vector<Auth_Case> auth_cases() {
  std::vector<Auth_Case> cases;
  for (int v : VERSIONS) {
    std::vector<Auth_Case> per_version = {
        {"text", v, 't', nullptr, 0, "", {CLIENT_AUTH}, test::WIRE_AUTH_TEXT, 0},
        {"md5", v, 'm', nullptr, 0, "", {AUTH_ATTR, CLIENT_AUTH}, test::WIRE_AUTH_MD5, 0},
        {"none", v, 'n', nullptr, 0, "", {CLIENT_AUTH}, test::WIRE_AUTH_NONE, 0},
        // No exchange: the filer refuses the question that follows.
        {"skipped", v, 'v', nullptr, 0, "", {}, -1, -2},
        {"text_wrong_password", v, 't', "s3cret pasS", -1,
         "Failed to auth, auth_type=t, " OPEN_CONN, {CLIENT_AUTH}, test::WIRE_AUTH_TEXT, -1},
        {"md5_wrong_password", v, 'm', "s3cret pas", -1,
         "Failed to auth, auth_type=m, " OPEN_CONN, {AUTH_ATTR, CLIENT_AUTH},
         test::WIRE_AUTH_MD5, -1},
    };
    cases.insert(cases.end(), per_version.begin(), per_version.end());
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Versions, Authentication, testing::ValuesIn(auth_cases()),
                         [](const testing::TestParamInfo<Auth_Case>& i) {
                           // Names such as v3_md5_wrong_password.
                           return "v" + std::to_string(i.param.version) + "_" + i.param.name;
                         });

// ---------------------------------------------------------------- over-long fields

class Over_Long_Fields : public testing::TestWithParam<int> {};

TEST_P(Over_Long_Fields, HostAccountAndPasswordAreCut) {
  // 127.0.0.1 written as one hexadecimal number of exactly 63 characters;
  // seven more digits would make it too large to be an address.
  const std::string host63 = "0x" + std::string(53, '0') + "7f000001";
  // "0x" plus 53 zeros plus 8 digits makes 2 + 53 + 8 = 63 characters.
  ASSERT_EQ(host63.size(), 63u);
  // The open below must succeed with this 70-character host, so the agent keeps only its first 63
  // characters, which still read as 127.0.0.1.
  const std::string host70 = host63 + "1234567";
  const std::string account20 = "operator-with-a-long";
  const std::string password40 = "0123456789abcdefghijklmnopqrstuvWXYZ!@#$";
  ASSERT_EQ(password40.size(), 40u);

  Data_Service_Config config = filer(GetParam());
  // The filer holds the account cut to 15 characters and the password cut to 32. Authentication
  // succeeds only if the agent sends the fields cut to those lengths.
  config.account = account20.substr(0, 15);
  config.password = password40.substr(0, 32);
  Ndmp_Data_Service service(config);
  ASSERT_TRUE(service.start());

  for (char letter : {'t', 'm'}) {
    SCOPED_TRACE(letter);
    ndmp::Control_Agent agent;
    // Generous limits keep a slow machine from failing the open.
    agent.set_time_limits(GENEROUS_MS, GENEROUS_MS);
    ASSERT_EQ(agent.connect_open(host70.c_str(), service.port(), letter, account20.c_str(),
                                 password40.c_str()),
              0)
        << agent.errmsg();
    auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().message, CLIENT_AUTH);
    // The id that arrived is the 15-character prefix, not the 20 characters given.
    EXPECT_EQ(requests.back().auth_id, config.account);
    if (letter == 't') {
      // Only text authentication carries the password itself; MD5 sends a digest.
      EXPECT_EQ(requests.back().auth_password, config.password);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, Over_Long_Fields, testing::ValuesIn(VERSIONS), version_name);

// ---------------------------------------------------------------- backup types

// One backup type per attribute bit, and what each bit means in versions 3
// and 4 (empty: nothing).
struct Attr_Bit_Case {
  unsigned long bit;
  const char* v3;
  const char* v4;
};

// Bit 0x0200 means something different in each version, and 0x4000 means nothing in either.
const Attr_Bit_Case ATTR_BITS[] = {
    {0x0001, "backup_file_history", ""},
    {0x0002, "backup_filelist", "backup_filelist"},
    {0x0004, "recover_filelist", "recover_filelist"},
    {0x0008, "backup_direct", "backup_direct"},
    {0x0010, "recover_direct", "recover_direct"},
    {0x0020, "backup_incremental", "backup_incremental"},
    {0x0040, "recover_incremental", "recover_incremental"},
    {0x0080, "backup_utf8", "backup_utf8"},
    {0x0100, "recover_utf8", "recover_utf8"},
    {0x0200, "recover_file_history", "backup_fh_file"},
    {0x0400, "", "backup_fh_dir"},
    {0x0800, "", "recover_file_history"},
    {0x1000, "", "recover_fh_file"},
    {0x2000, "", "recover_fh_dir"},
    {0x4000, "", ""},
};

// The names of the flags that are set.
std::vector<std::string> flags_of(const ndmp::Backup_Type_Info& t) {
  // The flags are listed in a fixed order, so the result can be compared with a one-name vector or
  // sorted.
  const std::pair<const char*, bool> flags[] = {
      {"backup_file_history", t.backup_file_history},
      {"backup_filelist", t.backup_filelist},
      {"recover_filelist", t.recover_filelist},
      {"backup_direct", t.backup_direct},
      {"recover_direct", t.recover_direct},
      {"backup_incremental", t.backup_incremental},
      {"recover_incremental", t.recover_incremental},
      {"backup_utf8", t.backup_utf8},
      {"recover_utf8", t.recover_utf8},
      {"backup_fh_file", t.backup_fh_file},
      {"backup_fh_dir", t.backup_fh_dir},
      {"recover_file_history", t.recover_file_history},
      {"recover_fh_file", t.recover_fh_file},
      {"recover_fh_dir", t.recover_fh_dir},
  };
  std::vector<std::string> out;
  for (const auto& [name, set] : flags)
    if (set) out.push_back(name);
  return out;
}

Data_Service_Config butype_filer(int version) {
  Data_Service_Config c = filer(version);
  for (const Attr_Bit_Case& b : ATTR_BITS) {
    char name[32];
    // Names such as "bit_0x0200" for bit 0x0200.
    snprintf(name, sizeof name, "bit_0x%04lx", b.bit);
    c.backup_types.push_back({name, b.bit, {}});
  }
  c.backup_types.push_back(
      {"dump", 0x3fff, {{"TYPE", "dump"}, {"LEVEL", "0"}, {"HIST", "y"}, {"LEVEL", "1"}}});
  return c;
}

class Backup_Types : public testing::TestWithParam<int> {};

TEST_P(Backup_Types, EachAttributeBitAndTheLaterOfDuplicateNames) {
  int version = GetParam();
  Ndmp_Data_Service service(butype_filer(version));
  ndmp::Control_Agent agent;
  ASSERT_TRUE(start_and_open(service, agent));

  // Pre-filled with two entries to show the call clears the list before filling it.
  std::vector<ndmp::Backup_Type_Info> list(2);  // cleared first
  ASSERT_EQ(agent.config_get_butype_info(list), 0) << agent.errmsg();
  const size_t n_bits = sizeof ATTR_BITS / sizeof ATTR_BITS[0];
  // Fifteen single-bit types plus "dump": 16 entries, in the order the filer sent them.
  ASSERT_EQ(list.size(), n_bits + 1);

  std::vector<std::string> all;
  for (size_t i = 0; i < n_bits; i++) {
    const Attr_Bit_Case& b = ATTR_BITS[i];
    SCOPED_TRACE(list[i].butype_name);
    EXPECT_EQ(list[i].butype_name, service.config().backup_types[i].name);
    const char* meaning = version == 3 ? b.v3 : b.v4;
    std::vector<std::string> expected;
    if (*meaning) expected.push_back(meaning);
    EXPECT_EQ(flags_of(list[i]), expected);
    EXPECT_TRUE(list[i].default_env.empty());
    // Collects every meaning of the bits, which "dump" must show all of at once.
    if (*meaning) all.push_back(meaning);
  }
  const ndmp::Backup_Type_Info& dump = list.back();
  EXPECT_EQ(dump.butype_name, "dump");
  std::sort(all.begin(), all.end());
  std::vector<std::string> got = flags_of(dump);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, all);
  // The later LEVEL, "1", is the one kept.
  std::map<std::string, std::string> env = {{"TYPE", "dump"}, {"LEVEL", "1"}, {"HIST", "y"}};
  EXPECT_EQ(dump.default_env, env);
}

// Only versions 3 and 4 answer this question.
INSTANTIATE_TEST_SUITE_P(Versions, Backup_Types, testing::Values(3, 4), version_name);

// ---------------------------------------------------------------- file systems

const unsigned long INVALID_MASKS[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f};

Data_Service_Config fs_filer(int version) {
  Data_Service_Config c = filer(version);
  // 5,000,000,000 is above 2^32 (about 4.29e9), so a count cut to 32 bits would not match.
  uint64_t base = 5000000000ull;  // above 32 bits
  for (unsigned long mask : INVALID_MASKS) {
    test::Data_Service_Fs fs;
    fs.logical_device = "/vol/v" + std::to_string(mask);
    fs.physical_device = "disk" + std::to_string(mask);
    fs.type = "WAFL";
    fs.status = mask ? "degraded" : "online";
    fs.total_size = base + 1;
    fs.used_size = base + 2;
    fs.avail_size = base + 3;
    fs.total_inodes = base + 4;
    fs.used_inodes = base + 5;
    // The mask marks which of the five counts are invalid.
    fs.invalid = mask;
    // "a" appears twice; the later value, "3", is expected to win.
    fs.env = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
    c.file_systems.push_back(fs);
  }
  return c;
}

class File_Systems : public testing::TestWithParam<int> {};

TEST_P(File_Systems, InvalidCountsAreMinusOneAndTheOthersKept) {
  Ndmp_Data_Service service(fs_filer(GetParam()));
  ndmp::Control_Agent agent;
  ASSERT_TRUE(start_and_open(service, agent));

  // Pre-filled with one entry to show it is replaced.
  std::vector<ndmp::File_System_Info> list(1);
  ASSERT_EQ(agent.config_get_fs_info(list), 0) << agent.errmsg();
  ASSERT_EQ(list.size(), sizeof INVALID_MASKS / sizeof INVALID_MASKS[0]);
  for (size_t i = 0; i < list.size(); i++) {
    const ndmp::File_System_Info& fs = list[i];
    const test::Data_Service_Fs& sent = service.config().file_systems[i];
    unsigned long mask = INVALID_MASKS[i];
    SCOPED_TRACE(mask);
    EXPECT_EQ(fs.logical_device, sent.logical_device);
    EXPECT_EQ(fs.physical_device, sent.physical_device);
    EXPECT_EQ(fs.type, "WAFL");
    EXPECT_EQ(fs.status, sent.status);
    // A count whose bit is set in the mask must read -1. For example, mask 0x04 makes only
    // avail_size -1, and 0x1f makes all five -1.
    auto want = [mask](uint64_t value, unsigned long bit) {
      return (mask & bit) ? ACE_INT64(-1) : static_cast<ACE_INT64>(value);
    };
    EXPECT_EQ(fs.total_size, want(sent.total_size, 0x01));
    EXPECT_EQ(fs.used_size, want(sent.used_size, 0x02));
    EXPECT_EQ(fs.avail_size, want(sent.avail_size, 0x04));
    EXPECT_EQ(fs.total_inodes, want(sent.total_inodes, 0x08));
    EXPECT_EQ(fs.used_inodes, want(sent.used_inodes, 0x10));
    std::map<std::string, std::string> env = {{"a", "3"}, {"b", "2"}};
    EXPECT_EQ(fs.env, env);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, File_Systems, testing::Values(3, 4), version_name);

// Version 2 has neither question: the client does not ask.
TEST(Version_2, BackupTypeAndFileSystemQuestionsFail) {
  Data_Service_Config config = fs_filer(2);
  // The filer is given both kinds of data, so the failures below come from the client, not from an
  // empty answer.
  config.backup_types = butype_filer(2).backup_types;
  Ndmp_Data_Service service(config);
  ndmp::Control_Agent agent;
  ASSERT_TRUE(start_and_open(service, agent));

  std::vector<ndmp::Backup_Type_Info> types(1);
  EXPECT_EQ(agent.config_get_butype_info(types), -1);
  EXPECT_EQ(agent.errmsg(),
            "Unsupported protocol_version=2 on Control_Agent::config_get_butype_info");
  // The caller's list is emptied even though the call fails.
  EXPECT_TRUE(types.empty());

  std::vector<ndmp::File_System_Info> systems(1);
  EXPECT_EQ(agent.config_get_fs_info(systems), -1);
  EXPECT_EQ(agent.errmsg(), "Unsupported protocol_version=2 on Control_Agent::config_get_fs_info");
  EXPECT_TRUE(systems.empty());

  // Neither question reaches the filer.
  std::vector<int> messages = {CONNECT_OPEN, CLIENT_AUTH};
  EXPECT_EQ(service.messages(), messages);
}

// ---------------------------------------------------------------- unreachable and silent

// Binds `fd` to an ephemeral loopback port: the port, or 0.
int bind_loopback(int fd, sockaddr_in* sa) {
  *sa = sockaddr_in{};
  // Port 0 in sin_port lets the system pick a free port, and getsockname reads it back.
  sa->sin_family = AF_INET;
  sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(sa), sizeof *sa) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(sa), &len) != 0)
    return 0;
  // A failed bind or lookup returns 0, which the tests check with ASSERT_GT.
  return ntohs(sa->sin_port);
}

// A loopback port that refuses connections: bound, never listening.
struct Closed_Port {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  // Bound but never listening, so connections to the port are refused.
  Closed_Port() {
    sockaddr_in sa;
    port = bind_loopback(fd, &sa);
  }
  ~Closed_Port() { close(fd); }
};

// A listener whose only queue place is taken: further connects are never
// completed, as with a filer behind a firewall that drops them.
struct Full_Listener {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  Full_Listener() {
    sockaddr_in sa;
    int bound = bind_loopback(fd, &sa);
    // A backlog of 0 and one connection already queued fill the queue. port stays 0 if any step
    // fails.
    if (bound != 0 && listen(fd, 0) == 0 &&
        connect(queued, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
      port = bound;
  }
  ~Full_Listener() {
    close(queued);
    close(fd);
  }
};

// An agent whose connect failed shows its channel as idle.
#define IDLE_CONN "conn=name=#C idle "

TEST(Unreachable_Filer, ConnectFailsWithTheChannelIdle) {
  Closed_Port closed;
  ASSERT_GT(closed.port, 0);
  // A port beyond 16 bits must not be cut to another that may listen.
  Ndmp_Data_Service service(filer(4));
  ASSERT_TRUE(service.start());
  struct {
    const char* name;
    const char* host;
    int port;
  } cases[] = {
      {"refused", "127.0.0.1", closed.port},
      {"port beyond 16 bits", "127.0.0.1", service.port() + 65536},
      {"negative port", "127.0.0.1", -1},
      {"no such host", "", closed.port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Log_Capture log;
    ndmp::Control_Agent agent;
    // Each case fails the same way, with the same error text and one logged line.
    EXPECT_EQ(agent.connect_open(c.host, c.port, 't', "a", "b"), -1);
    EXPECT_EQ(agent.errmsg(), "Failed to connect, " IDLE_CONN);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().text, "Failed to connect, " IDLE_CONN "\n");
    EXPECT_EQ(log.lines().back().priority, LM_ERROR);
  }
  // The service, reachable only through a cut port, was never connected to.
  EXPECT_EQ(service.connections_accepted(), 0);
}

// A port nothing listens on, in the range local ports are picked from, may
// become the connecting socket's own: the connect reaches only itself. Here
// the range is that one port, in a network of the test's own: the connect
// is refused at once, not left waiting for a greeting until the limit.
TEST(Unreachable_Filer, ConnectToItsOwnPortIsRefused) {
  // Changing the local port range needs a private network namespace, which needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(test::enter_private_netns(&why)) << why;
  // The local port range is set to this single port, so the connecting socket can only get this
  // same port.
  const int port = 40123;
  {
    std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range << port << " " << port << "\n";
    ASSERT_TRUE(range.flush()) << "cannot set the local port range";
  }
  ndmp::Control_Agent agent;
  agent.set_time_limits(GENEROUS_MS, GENEROUS_MS);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(agent.connect_open("127.0.0.1", port, 't', "a", "b"), -1);
  // Finishing in under half the limit shows the connect failed at once rather than waiting for a
  // greeting.
  EXPECT_LT(elapsed_ms(start), GENEROUS_MS / 2);
  EXPECT_EQ(agent.errmsg(), "Failed to connect, " IDLE_CONN);
}

TEST(Unreachable_Filer, ConnectThatNeverCompletesEndsAtTheLimit) {
  Full_Listener full;
  ASSERT_GT(full.port, 0);
  ndmp::Control_Agent agent;
  // The first limit bounds the connect and is kept short here; the second, for replies, stays
  // generous.
  agent.set_time_limits(SHORT_LIMIT_MS, GENEROUS_MS);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(agent.connect_open("127.0.0.1", full.port, 't', "a", "b"), -1);
  long took = elapsed_ms(start);
  EXPECT_EQ(agent.errmsg(), "Failed to connect, " IDLE_CONN);
  // 50 ms of slack allows for timer granularity.
  EXPECT_GE(took, SHORT_LIMIT_MS - 50);
  EXPECT_LT(took, GENEROUS_MS);
}

TEST(Silent_Filer, NoGreetingEndsTheConnectAtTheReplyLimit) {
  Data_Service_Config config = filer(4);
  // The filer accepts the connection but never sends a greeting.
  config.silence = Data_Service_Silence::AT_ACCEPT;
  Ndmp_Data_Service service(config);
  ASSERT_TRUE(service.start());
  ndmp::Control_Agent agent;
  // Now the reply limit is the short one, so waiting for the greeting is what times out.
  agent.set_time_limits(GENEROUS_MS, SHORT_LIMIT_MS);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_agent(agent, service), -1);
  long took = elapsed_ms(start);
  EXPECT_EQ(agent.errmsg(), "Failed to connect, " IDLE_CONN);
  EXPECT_GE(took, SHORT_LIMIT_MS - 50);
  EXPECT_LT(took, GENEROUS_MS);
  EXPECT_EQ(service.connections_accepted(), 1);
  // The agent closes the accepted socket after giving up.
  EXPECT_TRUE(service.wait_for_ended(1, GENEROUS_MS));  // the socket was closed
}

class Silent_After_Auth : public testing::TestWithParam<int> {};

TEST_P(Silent_After_Auth, QuestionEndsAtTheReplyLimit) {
  int version = GetParam();
  Data_Service_Config config = filer(version);
  // The filer answers authentication, then falls silent.
  config.silence = Data_Service_Silence::AFTER_AUTH;
  Ndmp_Data_Service service(config);
  ndmp::Control_Agent agent;
  agent.set_time_limits(GENEROUS_MS, SHORT_LIMIT_MS);
  ASSERT_TRUE(start_and_open(service, agent));

  ndmp::Host_Info info;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(agent.config_get_host_info(info), -1);
  long took = elapsed_ms(start);
  EXPECT_EQ(agent.errmsg(), "Failed to get host info");
  EXPECT_GE(took, SHORT_LIMIT_MS - 50);
  EXPECT_LT(took, GENEROUS_MS);
  // Only the unanswered host-info question was sent after authentication.
  EXPECT_EQ(service.messages(), (std::vector<int>{CONNECT_OPEN, CLIENT_AUTH, HOST_INFO}));

  // The late reply would belong to no question: the connection is done.
  start = std::chrono::steady_clock::now();
  std::vector<std::string> types;
  // A reply arriving late could be taken for this question's answer, so the agent fails at once
  // instead of asking.
  EXPECT_NE(agent.config_get_connection_type(types), 0);
  EXPECT_LT(elapsed_ms(start), SHORT_LIMIT_MS);
}

INSTANTIATE_TEST_SUITE_P(Versions, Silent_After_Auth, testing::ValuesIn(VERSIONS), version_name);

// ---------------------------------------------------------------- life of the connection

class Reconnect : public testing::TestWithParam<int> {};

TEST_P(Reconnect, SecondOpenClosesTheFirstAndTheEndClosesTheLast) {
  Ndmp_Data_Service service(filer(GetParam()));
  {
    ndmp::Control_Agent agent;
    ASSERT_TRUE(start_and_open(service, agent));
    ASSERT_EQ(open_agent(agent, service, 'm'), 0) << agent.errmsg();
    // The second open makes a second connection and closes the first, which the filer then sees
    // end.
    EXPECT_EQ(service.connections_accepted(), 2);
    EXPECT_TRUE(service.wait_for_ended(1, GENEROUS_MS));

    ndmp::Host_Info info;
    ASSERT_EQ(agent.config_get_host_info(info), 0) << agent.errmsg();
    // Questions after reopening go over the second connection.
    EXPECT_EQ(service.requests().back().connection, 2);
  }
  // Destroying the agent at the end of the block closes its last connection.
  EXPECT_TRUE(service.wait_for_ended(2, GENEROUS_MS));
}

INSTANTIATE_TEST_SUITE_P(Versions, Reconnect, testing::ValuesIn(VERSIONS), version_name);

TEST(Not_Connected, QuestionsFailCleanly) {
  Closed_Port closed;
  Ndmp_Data_Service service(filer(4));
  ASSERT_TRUE(service.start());

  // Never opened; opened and closed; failed to open.
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    ndmp::Control_Agent agent;
    if (round == 1) {
      ASSERT_EQ(open_agent(agent, service), 0);
      EXPECT_EQ(agent.connect_close(), 0);
    } else if (round == 2) {
      // Null account and password against a closed port.
      ASSERT_NE(agent.connect_open("127.0.0.1", closed.port, 't', nullptr, nullptr), 0);
    }
    // The capture starts after the open and close, so only the protocol_version query's line is
    // counted.
    test::Log_Capture log;
    EXPECT_EQ(agent.protocol_version(), -1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "Failed to get protocol_version, not connected\n");
    EXPECT_EQ(log.lines()[0].priority, LM_ERROR);

    ndmp::Host_Info info;
    EXPECT_EQ(agent.config_get_host_info(info), -1);
    // Every question fails with -1 and its own "not connected" text, without any network traffic.
    EXPECT_EQ(agent.errmsg(), "Failed to get host info, not connected");
    std::vector<std::string> types;
    EXPECT_EQ(agent.config_get_connection_type(types), -1);
    EXPECT_EQ(agent.errmsg(), "Failed to get connection type, not connected");
    std::vector<ndmp::Backup_Type_Info> butypes;
    EXPECT_EQ(agent.config_get_butype_info(butypes), -1);
    EXPECT_EQ(agent.errmsg(), "Failed to get_butype_info, not connected");
    std::vector<ndmp::File_System_Info> systems;
    EXPECT_EQ(agent.config_get_fs_info(systems), -1);
    EXPECT_EQ(agent.errmsg(), "Failed to get fs_info, not connected");
  }
}

}  // namespace
