/*
 * Tests the pool lookup and the upstream JSON client against server processes over HTTP and HTTPS,
 * an in-process httplib server that sends bad bodies, and a port nothing listens on. The table
 * test drives each case either through get_pool_info or through a JSON_RESTful_Client with a body
 * cap followed by pool_info_from_json, and requires that a failed lookup leaves the Pool_Info as
 * it was and ends within seconds. Further tests read the fields of a pool record, look up through
 * the address held in WebSocket_Options, read hosts, resources and catalog views across a server
 * restart, run lookups from many threads, find the default pool under an awkward root and check
 * that the server refuses unauthorised or oversized commits. The fixture sets the host manager's
 * key and clears the CA file, and restores both on teardown because these singletons are shared by
 * the whole process.
 */
#include "platform/websvc/pool_lookup.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "brt/http_query_string_builder.h"
#include "common/host_headers.h"
#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_writer.h"
#include "common/stored_password_key.h"
#include "platform/runtime/string_cipher.h"
#include "platform/storage/host_manager.h"
#include "platform/storage/uri_parser.h"
#include "platform/websvc/json_restful_client.h"
#include "platform/websvc/websocket_options.h"
#include "product_server_process.h"
#include "support/temp_dir.h"

namespace {

// The first of the two keys the seed accepts; host-key-2 also works, host-key-3 does not.
const char* const KEY = "host-key-1";
// p1 belongs to device d1 and carries a name, a tenant key and extended attributes; p2 has no
// device, so it is found under any device id; h1's plain password lets the host test check that it
// is stored encrypted.
const char seed_text[] = R"({
  "access_keys": ["host-key-1", "host-key-2"],
  "pools": [
    {"uuid": "p1", "device_uuid": "d1", "url": "file:///pools/one", "name": "one",
     "access_key": "tenant-1", "ext_attrs": {"zone": "a"}},
    {"uuid": "p2", "url": "lanfree://storage.example/pools/two"}
  ],
  "hosts": [{"uuid": "h1", "protocol_version": 4, "address": "192.0.2.7", "port": 10000,
             "auth_type": "text", "username": "backup", "password": "filer secret"}],
  "resources": [{"minor_resource_id": "m1", "name": "vol0", "backup_type": "dump",
                 "entries": ["/vol/vol0"]}]
})";

// Each call rewrites seed.json in the temp folder and returns its path, so several servers can be
// seeded from one file.
std::string write_seed(const test::Temp_Dir& tmp) {
  const std::string path = tmp.file("seed.json");
  std::ofstream(path) << seed_text;
  return path;
}

// Answers the pool lookup with what the pool id asks for: bodies a real
// server should never send.
class Canned_Server {
 public:
  // The pool_uuid parameter picks the answer: a cut-off document, two documents back to back, a
  // good body with status 500, or an array instead of an object; any other id gets a good record.
  Canned_Server() {
    server_.Get(POOL_INFO_PATH, [](const httplib::Request& req, httplib::Response& res) {
      const std::string good = R"({"uuid": "c1", "url": "file:///canned"})";
      const std::string what = req.get_param_value("pool_uuid");
      if (what == "malformed") {
        res.set_content(R"({"uuid": "c1", "url": )", "application/json");
      } else if (what == "two_documents") {
        res.set_content(good + good, "application/json");
      } else if (what == "status_500") {
        res.status = 500;
        res.set_content(good, "application/json");
      } else if (what == "not_a_pool") {
        res.set_content(R"(["c1"])", "application/json");
      } else {
        res.set_content(good, "application/json");
      }
    });
    // Binding before the thread starts makes port() valid as soon as the constructor returns, with
    // no race against listen.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop makes listen_after_bind return, so the join cannot block.
  ~Canned_Server() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class Pool_Lookup_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Host_Manager::instance()->access_key(KEY);
    WebSocket_Options::instance()->ca_file("");
  }
  void TearDown() override {
    Host_Manager::instance()->access_key("");
    WebSocket_Options::instance()->ca_file("");
  }
  test::Temp_Dir tmp_;
  test::Scoped_Env root_{"VELLISK3_ROOT", tmp_.path().c_str()};
};

TEST_F(Pool_Lookup_Test, AnswersTable) {
  const std::string seed = write_seed(tmp_);
  ASSERT_TRUE(test::make_test_certificates(tmp_.path(), "IP:127.0.0.1"));
  test::Product_Server_Process http({"--db", tmp_.file("http.db"), "--seed", seed});
  test::Product_Server_Process https({"--db", tmp_.file("https.db"), "--seed", seed, "--tls-cert",
                                      tmp_.file("server.pem"), "--tls-key",
                                      tmp_.file("server.key")});
  ASSERT_GT(http.port(), 0);
  ASSERT_GT(https.port(), 0);
  Canned_Server canned;
  ASSERT_GT(canned.port(), 0);
  const int down = test::closed_port();
  const std::string ca = tmp_.file("ca.pem");

  enum Target { HTTP, HTTPS, CANNED, DOWN };
  const struct Case {
    const char* name;
    Target target;
    const char* host;
    const char* key;
    const char* ca_file;
    const char* pool;
    const char* device;
    size_t body_limit;  // 0: get_pool_info; else the client with this cap
    const char* url;    // null: the lookup fails
  } cases[] = {
      {"found", HTTP, "127.0.0.1", KEY, "", "p1", "d1", 0, "file:///pools/one"},
      {"found by another accepted key", HTTP, "127.0.0.1", "host-key-2", "", "p1", "d1", 0,
       "file:///pools/one"},
      {"found without a device", HTTP, "127.0.0.1", KEY, "", "p1", "", 0, "file:///pools/one"},
      {"pool of any device", HTTP, "127.0.0.1", KEY, "", "p2", "d9", 0,
       "lanfree://storage.example/pools/two"},
      {"pool not found", HTTP, "127.0.0.1", KEY, "", "p3", "", 0, nullptr},
      {"device not found", HTTP, "127.0.0.1", KEY, "", "p1", "d2", 0, nullptr},
      {"wrong access key", HTTP, "127.0.0.1", "host-key-3", "", "p1", "d1", 0, nullptr},
      {"no access key", HTTP, "127.0.0.1", "", "", "p1", "d1", 0, nullptr},
      {"server down", DOWN, "127.0.0.1", KEY, "", "p1", "d1", 0, nullptr},
      {"canned pool record", CANNED, "127.0.0.1", KEY, "", "good", "", 0, "file:///canned"},
      {"malformed body", CANNED, "127.0.0.1", KEY, "", "malformed", "", 0, nullptr},
      {"two documents in one body", CANNED, "127.0.0.1", KEY, "", "two_documents", "", 0, nullptr},
      {"pool record with status 500", CANNED, "127.0.0.1", KEY, "", "status_500", "", 0, nullptr},
      {"a document that is no pool", CANNED, "127.0.0.1", KEY, "", "not_a_pool", "", 0, nullptr},
      {"body within the cap", HTTP, "127.0.0.1", KEY, "", "p1", "d1", 4096, "file:///pools/one"},
      {"body over the cap", HTTP, "127.0.0.1", KEY, "", "p1", "d1", 64, nullptr},
      {"HTTPS with the test CA", HTTPS, "127.0.0.1", KEY, ca.c_str(), "p1", "d1", 0,
       "file:///pools/one"},
      {"HTTPS with a wrong host name", HTTPS, "localhost", KEY, ca.c_str(), "p1", "d1", 0, nullptr},
      {"HTTPS without the test CA", HTTPS, "127.0.0.1", KEY, "", "p1", "d1", 0, nullptr},
      {"HTTP to the HTTPS port", DOWN, "127.0.0.1", KEY, "", "p1", "d1", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "HTTP to the HTTPS port" has target DOWN, so ssl stays false, but it is picked out by name
    // and sent to the HTTPS server's port.
    const int port = c.target == HTTP                                  ? http.port()
                     : c.target == HTTPS                               ? https.port()
                     : c.target == CANNED                              ? canned.port()
                     : std::string(c.name) == "HTTP to the HTTPS port" ? https.port()
                                                                       : down;
    const bool ssl = c.target == HTTPS;
    Host_Manager::instance()->access_key(c.key);
    WebSocket_Options::instance()->ca_file(c.ca_file);

    Pool_Info info;
    // A sentinel name shows whether a failed lookup wrote anything into the record.
    info.name = "untouched";
    bool found;
    const auto start = std::chrono::steady_clock::now();
    if (c.body_limit == 0) {
      found = get_pool_info(c.host, static_cast<uint16_t>(port), ssl, c.pool, c.device, info, true,
                            1, nullptr, true, false, nullptr, nullptr, false);
    } else {
      // The client path exists only to apply body_limit: with a 64-byte cap the p1 record is too
      // long and the get fails, with 4096 it passes.
      JSON_RESTful_Client client(c.host, static_cast<uint16_t>(port), ssl, true, 5, 5, 5, 0);
      client.body_limit(c.body_limit);
      HTTP_Request request(HTTP_METHOD_GET, POOL_INFO_PATH, false);
      request.query_string_buffer() =
          std::string("pool_uuid=") + c.pool + "&device_uuid=" + c.device;
      common::set_headers_by_host(request.headers());
      json_spirit::Value answer;
      // Found only when both the HTTP get and the conversion of the answer into a Pool_Info
      // succeed.
      found = client.get(request, answer) && pool_info_from_json(answer, info);
      if (!found) {
        EXPECT_FALSE(client.error().empty());
      }
    }
    // Milliseconds divided by 1000 give fractional seconds for the bound below.
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count() /
                         1000.0;
    if (c.url) {
      EXPECT_TRUE(found);
      EXPECT_EQ(info.url, c.url);
    } else {
      EXPECT_FALSE(found);
      EXPECT_EQ(info.name, "untouched") << "a failed lookup changed the record";
    }
    // Unreachable servers are retried only for the retry seconds (1).
    EXPECT_LT(seconds, 5.0);
  }
}

// The record copies the pool's settings from the seed: the tenant key from access_key, the zone
// attribute, device_exists because d1 is the pool's device, and s3_enabled false for this file
// pool.
TEST_F(Pool_Lookup_Test, PoolRecordCarriesItsSettings) {
  test::Product_Server_Process server({"--db", tmp_.file("db"), "--seed", write_seed(tmp_)});
  ASSERT_GT(server.port(), 0);
  Pool_Info info;
  ASSERT_TRUE(get_pool_info("127.0.0.1", static_cast<uint16_t>(server.port()), false, "p1", "d1",
                            info, false, 5));
  EXPECT_EQ(info.uuid, "p1");
  EXPECT_EQ(info.name, "one");
  EXPECT_EQ(info.tenant_access_key, "tenant-1");
  EXPECT_EQ(info.ext_attrs, (Ext_Attrs_T{{"zone", "a"}}));
  EXPECT_TRUE(info.device_exists);
  EXPECT_FALSE(info.s3_enabled);
}

// This overload takes no host or port and reaches whatever server WebSocket_Options points at;
// HTTPS also needs the test CA set. The CA file stays set after the loop and is cleared in
// TearDown.
TEST_F(Pool_Lookup_Test, JobFormUsesTheAttachedServer) {
  ASSERT_TRUE(test::make_test_certificates(tmp_.path(), "IP:127.0.0.1"));
  const std::string seed = write_seed(tmp_);
  for (const bool ssl : {false, true}) {
    SCOPED_TRACE(ssl ? "HTTPS" : "HTTP");
    std::vector<std::string> args = {"--db", tmp_.file(ssl ? "s.db" : "p.db"), "--seed", seed};
    if (ssl) {
      args.insert(args.end(),
                  {"--tls-cert", tmp_.file("server.pem"), "--tls-key", tmp_.file("server.key")});
      WebSocket_Options::instance()->ca_file(tmp_.file("ca.pem"));
    }
    test::Product_Server_Process server(args);
    ASSERT_GT(server.port(), 0);
    WebSocket_Options::instance()->host("127.0.0.1");
    WebSocket_Options::instance()->port(static_cast<uint16_t>(server.port()));
    WebSocket_Options::instance()->ssl(ssl);
    Pool_Info info;
    EXPECT_TRUE(get_pool_info("p2", "", info, true, 5, nullptr, true, nullptr, nullptr, false));
    EXPECT_EQ(info.url, "lanfree://storage.example/pools/two");
  }
}

// What the jobs read: the host record with its password, the volume
// resource, the catalog views.
TEST_F(Pool_Lookup_Test, UpstreamClientReadsHostsResourcesAndCatalog) {
  const std::string db = tmp_.file("db");
  auto server = std::make_unique<test::Product_Server_Process>(
      std::vector<std::string>{"--db", db, "--seed", write_seed(tmp_)});
  ASSERT_GT(server->port(), 0);
  WebSocket_Options::instance()->host("127.0.0.1");
  WebSocket_Options::instance()->port(static_cast<uint16_t>(server->port()));
  WebSocket_Options::instance()->ssl(false);

  // Each call builds a fresh upstream client and appends the query pairs through the query
  // builder, then adds the host headers the client sends.
  auto get = [](const std::string& path,
                const std::vector<std::pair<const char*, const char*>>& query,
                json_spirit::Value& out) {
    Upstream_JSON_RESTful_Client client(0);
    HTTP_Request request(HTTP_METHOD_GET, path, false);
    std::string& qs = request.query_string_buffer();
    HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string>> add(std::back_inserter(qs),
                                                                            !qs.empty());
    for (const auto& pair : query) add(pair.first, pair.second);
    common::set_headers_by_host(request.headers());
    return client.get(request, out);
  };

  json_spirit::Value hosts;
  ASSERT_TRUE(get("/k2/r/ndmp/host", {{"uuid", "h1"}}, hosts));
  const json_spirit::Array& rows = json_spirit::object_get_array_or_throw(hosts.get_obj(), "rows");
  ASSERT_EQ(rows.size(), 1u);
  const std::string stored = json_spirit::object_get_str_or_throw(rows[0].get_obj(), "password");
  // The password must not appear in clear in the stored record, yet it must decrypt with the
  // stored-password key back to the seeded text.
  EXPECT_EQ(stored.find("filer secret"), std::string::npos);
  EXPECT_EQ(decrypt_string(stored, common::STORED_PASSWORD_KEY, common::STORED_PASSWORD_KEY_LENGTH),
            "filer secret");

  json_spirit::Value resources;
  ASSERT_TRUE(get("/k2/r/resources/minor", {{"minor_resource_id", "m1"}}, resources));
  const json_spirit::Object& attrs = json_spirit::object_get_obj_or_throw(
      json_spirit::object_get_array_or_throw(resources.get_obj(), "rows")[0].get_obj(),
      "extended_attrs");
  EXPECT_EQ(json_spirit::object_get_str_or_throw(attrs, "backup_type"), "dump");

  // A committed set survives a restart on the same database.
  {
    // A raw POST with the key in X-Access-Key commits a set without going through the client code
    // under test.
    httplib::Client http("127.0.0.1", server->port());
    httplib::Headers headers = {{"X-Access-Key", KEY}};
    const auto res = http.Post(
        "/k2/r/v2/sets/commit?module=ndmp", headers,
        R"({"uuid": "s1", "pool_uuid": "p1", "resource_uuid": "r1", "minor_resource_id": "m1",
            "incarnation": "i1", "seq": 1, "level": 0, "uri": "r1/m1/i1"})",
        "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // 0 is the exit status after SIGTERM, i.e. the server shut down by itself rather than being
  // killed.
  EXPECT_EQ(server->stop(), 0);
  // Restarted on the same database without a seed; it listens on a new port, so the options are
  // pointed at it again.
  server = std::make_unique<test::Product_Server_Process>(std::vector<std::string>{"--db", db});
  ASSERT_GT(server->port(), 0);
  WebSocket_Options::instance()->port(static_cast<uint16_t>(server->port()));

  json_spirit::Value last;
  ASSERT_TRUE(get("/k2/r/v2/sets/views/last_instance",
                  {{"module", "ndmp"}, {"minor_resource_id", "m1"}}, last));
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(last.get_obj(), "seq"), 1);
  json_spirit::Value sets;
  ASSERT_TRUE(get("/k2/r/v2/sets/restore/sets",
                  {{"uuid", "s1"}, {"module", "ndmp"}, {"resource_uuid", "r1"}}, sets));
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(sets.get_obj(), "total"), 1);
  Pool_Info info;
  // The pool from the first run is still found, so the seed data persisted along with the set.
  EXPECT_TRUE(get_pool_info("p1", "d1", info, true, 5, nullptr, true, nullptr, nullptr, false));
}

// 8 threads of 25 lookups give 200, all of which must succeed with the right URL; the parity of t
// + i alternates p1 and p2 within each thread and between threads.
TEST_F(Pool_Lookup_Test, ConcurrentLookups) {
  test::Product_Server_Process server({"--db", tmp_.file("db"), "--seed", write_seed(tmp_)});
  ASSERT_GT(server.port(), 0);
  const uint16_t port = static_cast<uint16_t>(server.port());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  const int THREADS = 8, LOOKUPS = 25;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&good, port, t] {
      for (int i = 0; i < LOOKUPS; ++i) {
        Pool_Info info;
        const bool odd = (t + i) % 2;
        if (get_pool_info("127.0.0.1", port, false, odd ? "p1" : "p2", "", info, true, 5) &&
            info.url == (odd ? "file:///pools/one" : "lanfree://storage.example/pools/two"))
          ++good;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), THREADS * LOOKUPS);
}

TEST_F(Pool_Lookup_Test, DefaultPoolUnderTheProductRoot) {
  // The root as it is, and one whose name a bare "file://" prefix would
  // turn into another folder or into no URI at all.
  for (const char* name : {"", "/product 100%20 #1?"}) {
    SCOPED_TRACE(name);
    const std::string root = tmp_.path() + name;
    test::Scoped_Env env("VELLISK3_ROOT", root.c_str());
    // A database of its own: a fresh one is seeded under the root.
    test::Product_Server_Process server({"--db", tmp_.file(*name ? "spelt.db" : "plain.db")});
    ASSERT_GT(server.port(), 0);
    // The key is read from the file the server wrote under the root, since no key was seeded.
    std::ifstream key_file(root + "/etc/opt/brenvik/vellisk3/product_server/access_key");
    std::string key;
    ASSERT_TRUE(std::getline(key_file, key));
    Host_Manager::instance()->access_key(key);
    Pool_Info info;
    ASSERT_TRUE(get_pool_info("127.0.0.1", static_cast<uint16_t>(server.port()), false, "default", "",
                              info, false, 5));
    URI uri;
    ASSERT_TRUE(URI_Parser::parse(info.url, uri)) << info.url;
    EXPECT_EQ(uri.scheme, "file");
    // The parsed path must equal root plus the pool folder exactly, so a space, percent sign, hash
    // or question mark in the root must survive the trip into the URL and back.
    EXPECT_EQ(uri.path, root + "/var/opt/brenvik/vellisk3/pools/default");
  }
}

}  // namespace

namespace {

// A stranger without the key, or with too much to say, changes nothing.
TEST_F(Pool_Lookup_Test, StandInRefusesStrangers) {
  // Each case POSTs a commit with the credentials or body it names and must get that status, and
  // no answer may echo a key; a final view shows nothing was recorded.
  test::Product_Server_Process server({"--db", tmp_.file("db"), "--seed", write_seed(tmp_)});
  ASSERT_GT(server.port(), 0);
  httplib::Client http("127.0.0.1", server.port());
  const std::string set = R"({"uuid": "s1", "pool_uuid": "p1", "resource_uuid": "r1",
                              "minor_resource_id": "m1", "incarnation": "i1", "seq": 1})";
  const struct {
    const char* name;
    httplib::Headers headers;
    std::string body;
    int status;
  } cases[] = {
      {"no key", {}, set, 401},
      {"wrong key", {{"X-Access-Key", "host-key-3"}}, set, 401},
      {"key in another header", {{"Authorization", KEY}}, set, 401},
      {"body over the limit", {{"X-Access-Key", KEY}}, std::string(2 * 1024 * 1024, ' '), 413},
      {"body not JSON", {{"X-Access-Key", KEY}}, "uuid=s1", 400},
  };
  // A body over the limit is refused unread and the connection closed: the
  // client's send may be cut short (EPIPE, not a signal) before it reads
  // the answer.
  struct sigaction ignore {}, saved{};
  // The old SIGPIPE action is kept in saved and put back after the loop.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  for (const auto& c : cases) {
    const auto res =
        http.Post("/k2/r/v2/sets/commit?module=ndmp", c.headers, c.body, "application/json");
    // Only the oversized case may end without a response, because the server may close the
    // connection during the send.
    if (!res && c.status == 413) continue;
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(res->body.find("host-key"), std::string::npos) << c.name;
  }
  sigaction(SIGPIPE, &saved, nullptr);
  // "{}" proves that none of the refused commits recorded a set.
  const auto res = http.Get("/k2/r/v2/sets/views/last_instance?module=ndmp&minor_resource_id=m1",
                            httplib::Headers{{"X-Access-Key", KEY}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{}");
}

}  // namespace
