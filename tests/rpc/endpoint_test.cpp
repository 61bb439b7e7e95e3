// The JSON-RPC 2.0 endpoint over HTTP: framing of calls, batches and
// notifications, hostile bodies, its configuration file and the loading of
// handlers by their factories.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "endpoint_fixture.h"
#include "platform/json_value/json_value.h"
#include "raw_http_client.h"
#include "rpc_client.h"

// Found by argument lookup from the standard algorithms.
inline bool operator==(const Endpoint_Binding& a, const Endpoint_Binding& b) {
  // Two bindings are equal only when all four fields match. The args are compared as whole
  // vectors, so the same arguments in another order differ. EXPECT_EQ on vectors of bindings in
  // the configuration cases relies on this.
  return a.method == b.method && a.library == b.library && a.factory == b.factory && a.args == b.args;
}

namespace {

using json_spirit::Value;

// The exported factory symbol of the fs_info handler in TAPEAGENT_LIBRARY. The shared endpoints
// bind ndmp.fs_info through it, and the binding cases use it as their valid factory.
const char* const FS_FACTORY = "_make_JSON_RPC_NDMP_FSInfo_Handler";

// Parses a literal into a Value and marks the test failed, without stopping it, when the text is
// not JSON, printing the text. Replies are compared as parsed values, so key order and spacing in
// the expected literals do not matter.
Value parsed(const std::string& text) {
  Value v;
  EXPECT_TRUE(json_spirit::parse_json(text, v)) << text;
  return v;
}

// One request body and what the endpoint must answer to it; status is the HTTP status expected.
struct Framing_Case {
  const char* name;
  std::string body;
  int status;
  std::string reply;  // JSON; empty: no body at all
};

// gtest prints a failing parameter with this, by name only, instead of dumping bodies that can be
// 200000 characters long.
void PrintTo(const Framing_Case& c, std::ostream* os) { *os << c.name; }

// Balanced brackets, depth levels deep: nested(2) is "[[]]". The case past the reader's nesting
// limit uses 65 levels.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Calls refused before they reach a filer: the handler's params check is
// the only one that answers.
const Framing_Case FRAMING_CASES[] = {
    {"not_json", "{\"jsonrpc\":", 200, ""},
    {"two_documents", "{} {}", 200, ""},
    {"nested_past_the_limit", nested(65), 200, ""},
    {"nested_very_deep_and_unclosed", std::string(200000, '['), 200, ""},
    {"not_an_object", "5", 200,
     R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a call must be an object"}})"},
    {"no_version", R"({"method":"ndmp.fs_info","id":1})", 200,
     R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request: \"jsonrpc\" must be \"2.0\""}})"},
    {"object_id", R"({"jsonrpc":"2.0","method":"ndmp.fs_info","id":{}})", 200,
     R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: \"id\" must be a string, a number or null"}})"},
    {"method_not_text", R"({"jsonrpc":"2.0","method":3,"id":2})", 200,
     R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid Request: \"method\" must be a string"}})"},
    {"scalar_params", R"({"jsonrpc":"2.0","method":"ndmp.fs_info","params":"x","id":3})", 200,
     R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request: \"params\" must be an object or an array"}})"},
    {"unknown_method", R"({"jsonrpc":"2.0","method":"ndmp.nothing","id":7})", 200,
     R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}})"},
    {"unknown_method_notified", R"({"jsonrpc":"2.0","method":"ndmp.nothing"})", 204, ""},
    {"params_array_string_id", R"({"jsonrpc":"2.0","method":"ndmp.fs_info","params":[],"id":"abc"})", 200,
     R"({"jsonrpc":"2.0","id":"abc","error":{"code":-32602,"message":"Invalid request, params must be object"}})"},
    {"params_absent_null_id", R"({"jsonrpc":"2.0","method":"ndmp.fs_info","id":null})", 200,
     R"({"jsonrpc":"2.0","id":null,"error":{"code":-32602,"message":"Invalid request, params must be object"}})"},
    {"empty_batch", "[]", 200,
     R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: empty batch"}})"},
    {"batch_in_order_without_notifications",
     R"([1, {"jsonrpc":"2.0","method":"ndmp.fs_info","params":[]},
         {"jsonrpc":"2.0","method":"ndmp.fs_info","params":[],"id":"a"},
         {"jsonrpc":"2.0","method":"ndmp.nothing","id":9}])",
     200,
     R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a call must be an object"}},
         {"jsonrpc":"2.0","id":"a","error":{"code":-32602,"message":"Invalid request, params must be object"}},
         {"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}}])"},
    {"batch_of_notifications",
     R"([{"jsonrpc":"2.0","method":"ndmp.fs_info","params":[]},{"jsonrpc":"2.0","method":"ndmp.nothing"}])", 204,
     ""},
};

// One endpoint for all the cases of a suite, with ndmp.fs_info bound.
template <typename Case>
class Shared_Endpoint : public testing::TestWithParam<Case> {
 protected:
  // Starts the endpoint once, before the first case of the suite, with ndmp.fs_info bound, and
  // every case then posts to the same port. Each template instantiation has its own server_, so
  // Framing and Body_Types each run one endpoint.
  static void SetUpTestSuite() {
    server_ = new test::Running_Endpoint;
    ASSERT_TRUE(server_->start({test::tapeagent_method("ndmp.fs_info", FS_FACTORY)})) << server_->error();
  }
  // Deletes the endpoint after the last case and clears the pointer, so nothing later sees a
  // deleted object.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static test::Running_Endpoint* server_;
};

template <typename Case>
test::Running_Endpoint* Shared_Endpoint<Case>::server_ = nullptr;

class Framing : public Shared_Endpoint<Framing_Case> {};

// There are three kinds of expectation. A 204 must come with an empty body. A case with a reply
// must match it exactly. A case with neither is a body the reader refuses; it is checked only for
// an error object with a null id and code -32700, so the wording of the parse message is free to
// change.
TEST_P(Framing, RepliesAsJsonRpcSays) {
  const Framing_Case& c = GetParam();
  test::Rpc_Answer a = test::post_rpc(server_->port(), c.body);
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.status, c.status);
  // Notifications, whether alone or as a whole batch, get 204 and no content.
  if (c.status == 204) {
    EXPECT_EQ(a.body, "");
    return;
  }
  if (!c.reply.empty()) {
    EXPECT_EQ(a.reply, parsed(c.reply)) << a.body;
    return;
  }
  // Bodies the reader refuses: a parse error whatever its text.
  ASSERT_EQ(a.reply.type(), json_spirit::obj_type) << a.body;
  const json_spirit::Object& reply = a.reply.get_obj();
  // The endpoint cannot read an id from a refused body, so the reply's id must be null.
  EXPECT_EQ(*json_spirit::object_get_value(reply, "id"), Value());
  const json_spirit::Object& error = json_spirit::object_get_obj_or_throw(reply, "error");
  EXPECT_EQ(json_spirit::object_get_int64_or_throw(error, "code"), -32700);
}

// The generator makes each case name part of the test name, as in
// Bodies/Framing.RepliesAsJsonRpcSays/not_json. Names must therefore stay unique and be made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bodies, Framing, testing::ValuesIn(FRAMING_CASES),
                         [](const testing::TestParamInfo<Framing_Case>& i) { return std::string(i.param.name); });

// A body above the cap is refused whole, over HTTP and when handed over
// directly; one just below it is read.
TEST(Body_Cap, LargerBodyIsAnInvalidRequest) {
  test::Running_Endpoint server;
  ASSERT_TRUE(server.start({test::tapeagent_method("ndmp.fs_info", FS_FACTORY)})) << server.error();
  const std::string head = R"({"jsonrpc":"2.0","method":"ndmp.fs_info","id":1,"params":[")";
  const std::string tail = "\"]}";
  const size_t cap = JSON_RPC_Endpoint::MAX_BODY_BYTES;
  // The filler is sized so that head, filler and tail add up to exactly MAX_BODY_BYTES, and
  // over_cap has one more filler byte. The params array holds one string, so the body stays valid
  // JSON at either size.
  const std::string at_cap = head + std::string(cap - head.size() - tail.size(), 'x') + tail;
  const std::string over_cap = head + std::string(cap + 1 - head.size() - tail.size(), 'x') + tail;
  // The expected message names 1048576 bytes, so this literal has to change together with
  // MAX_BODY_BYTES.
  const Value too_large = parsed(
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: body larger than 1048576 bytes"}})");

  test::Rpc_Answer a = test::post_rpc(server.port(), over_cap);
  ASSERT_TRUE(a.received);
  // Over HTTP, the refusal also carries status 413.
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.reply, too_large) << a.body;
  // answer() takes the body without HTTP and must refuse it the same way, so the cap is kept by
  // the endpoint itself and not only by the HTTP layer.
  EXPECT_EQ(parsed(server.endpoint().answer(over_cap)), too_large);

  // The body at exactly the cap is read and reaches the handler, whose params check refuses the
  // array. That error shows the whole body was parsed.
  a = test::post_rpc(server.port(), at_cap);
  ASSERT_TRUE(a.received);
  // Only the first 200 characters are printed on failure, since the body is about a megabyte.
  EXPECT_EQ(a.reply, parsed(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid request, params must be object"}})"))
      << a.body.substr(0, 200);
}

// The body is JSON whatever the client calls it (curl -d says a form, and
// a form had a limit of its own of 8 KiB); a 413 names the limit that was
// hit. A body in chunks is refused from the head, whatever its size.
struct Body_Case {
  const char* name;
  std::string head;  // the request's header lines after the request line, without the blank line
  std::string body;
  int status;
  std::string reply;  // JSON; empty: no body
};

void PrintTo(const Body_Case& c, std::ostream* os) { *os << c.name; }

// Builds a call of exactly size bytes with one string param. size must be at least the length of
// head plus tail, or the filler length wraps around.
std::string sized_call(size_t size) {
  const std::string head = R"({"jsonrpc":"2.0","method":"ndmp.fs_info","id":1,"params":[")";
  const std::string tail = "\"]}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A header line giving the body's exact byte length, ended by CRLF so that more header lines can
// follow it.
std::string with_length(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; }

// Encodes body in HTTP/1.1 chunked coding. Each piece of up to 65536 bytes goes as its size in
// hex, CRLF, the bytes and CRLF, and a zero-size chunk plus a blank line end it. A 9000-byte body
// becomes "2328\r\n", the 9000 bytes, then "\r\n0\r\n\r\n".
std::string chunked(const std::string& body) {
  const size_t chunk = 65536;
  std::string text;
  char size[32];
  for (size_t at = 0; at < body.size(); at += chunk) {
    const size_t n = std::min(chunk, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    text += size + body.substr(at, n) + "\r\n";
  }
  return text + "0\r\n\r\n";
}

// form_sized is 9000 bytes, above the 8 KiB form limit. Sent as a form, as plain text or untyped,
// it is still read as JSON and reaches the params check. Only the cap, a chunked body and a
// multipart body are refused.
std::vector<Body_Case> body_cases() {
  const std::string params_error =
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid request, params must be object"}})";
  const std::string too_large =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: body larger than 1048576 bytes"}})";
  const std::string form_sized = sized_call(9000);
  const std::string over_cap = sized_call(JSON_RPC_Endpoint::MAX_BODY_BYTES + 1);
  return {
      {"form_over_8k", "Content-Type: application/x-www-form-urlencoded\r\n" + with_length(form_sized), form_sized,
       200, params_error},
      {"text_plain", "Content-Type: text/plain\r\n" + with_length(form_sized), form_sized, 200, params_error},
      {"no_content_type", with_length(form_sized), form_sized, 200, params_error},
      {"form_over_the_cap", "Content-Type: application/x-www-form-urlencoded\r\n" + with_length(over_cap), over_cap,
       413, too_large},
      {"chunks", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n", chunked(form_sized), 411, ""},
      {"multipart_form", "Content-Type: multipart/form-data; boundary=b\r\n" + with_length(form_sized), form_sized,
       415, ""},
  };
}

class Body_Types : public Shared_Endpoint<Body_Case> {};

// The request is written by hand so that each case sets its own headers and framing: the request
// line and fixed headers, then the case's lines, the blank line and the body.
TEST_P(Body_Types, ReadAsJsonOrRefusedWithTheLimitHit) {
  const Body_Case& c = GetParam();
  test::Raw_Answer a = test::exchange_from(
      "127.0.0.1", server_->port(),
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + c.head + "\r\n" + c.body, 10000);
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.status, c.status);
  // A case with no reply expects reply to hold a null Value.
  EXPECT_EQ(a.reply, c.reply.empty() ? Value() : parsed(c.reply)) << json_spirit::JSON_Dump(a.reply);
}

// body_cases() runs once, when the suite is instantiated, so the megabyte body is built only then.
INSTANTIATE_TEST_SUITE_P(Requests, Body_Types, testing::ValuesIn(body_cases()),
                         [](const testing::TestParamInfo<Body_Case>& i) { return std::string(i.param.name); });

// A reply the writer refuses is an error of that call alone, under its id;
// the other replies of a batch are sent as they are.
TEST(Unwritable_Reply, ErrorUnderTheCallsId) {
  test::Running_Endpoint server;
  // The binding is spelled out in full: method, library, factory and arguments, here none. The
  // latin1 handler returns a result that the writer refuses to encode.
  ASSERT_TRUE(server.start({{"latin1", RPC_TEST_HANDLERS, "_make_Test_Latin1_Result_Handler", {}}})) << server.error();
  const char* const unwritable = R"({"code":-32603,"message":"Internal error, reply not representable"})";
  test::Rpc_Answer a = test::post_rpc(server.port(), R"({"jsonrpc":"2.0","method":"latin1","id":5})");
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.reply, parsed(std::string(R"({"jsonrpc":"2.0","id":5,"error":)") + unwritable + "}")) << a.body;

  // In a batch, the refused reply becomes -32603 under id "a". The next call's Method not found is
  // sent unchanged and keeps its place.
  a = test::post_rpc(server.port(),
                     R"([{"jsonrpc":"2.0","method":"latin1","id":"a"},{"jsonrpc":"2.0","method":"none","id":6}])");
  ASSERT_TRUE(a.received);
  EXPECT_EQ(a.reply, parsed(std::string(R"([{"jsonrpc":"2.0","id":"a","error":)") + unwritable +
                            R"(},{"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found"}}])"))
      << a.body;
}

// The calls of a batch share its time: a handler that takes up to each
// call's deadline before queueing it (a hung name service) holds the
// caller's connection one limit, not one for each call.
TEST(Batch_Deadline, CountsFromTheRequestsArrival) {
  test::Running_Endpoint server;
  // Each call of hung has its own limit of 500 ms, given as a handler argument.
  ASSERT_TRUE(server.start({{"hung", RPC_TEST_HANDLERS, "_make_Test_Hung_Lookup_Handler", {"call_time_limit_ms=500"}}}))
      << server.error();
  // Builds a batch of six calls with ids 1 to 6, putting a comma before every call after the
  // first.
  std::string batch = "[";
  for (int id = 1; id <= 6; ++id)
    batch += (id > 1 ? "," : "") + std::string(R"({"jsonrpc":"2.0","method":"hung","id":)") + std::to_string(id) + "}";
  batch += "]";
  const auto before = std::chrono::steady_clock::now();
  test::Rpc_Answer a = test::post_rpc(server.port(), batch);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  ASSERT_TRUE(a.received);
  ASSERT_EQ(a.reply.type(), json_spirit::array_type) << a.body;
  ASSERT_EQ(a.reply.get_array().size(), 6u) << a.body;
  // Every call gets the time-limit error, including the later ones whose share of the time was
  // used up by the calls before them.
  for (const Value& reply : a.reply.get_array())
    EXPECT_EQ(reply.get_obj().at("error").get_obj().at("message").get_str(), "Internal error, no reply within 500 ms")
        << a.body;
  // Six limits one after another would be 3 s.
  EXPECT_LT(took.count(), 2000) << "the batch took " << took.count() << " ms";
}

// ---------------------------------------------------------------- configuration

struct Config_Case {
  const char* name;
  const char* text;
  bool ok;
  std::vector<Endpoint_Binding> bindings;
  const char* error;
};

void PrintTo(const Config_Case& c, std::ostream* os) { *os << c.name; }

const Config_Case CONFIG_CASES[] = {
    {"bindings_comments_and_blanks",
     "# method library factory arguments\n\n"
     "ndmp.fs_info  lib.so  _make_A\n"
     "\t ndmp.host_info lib.so _make_B threads=2  reply_time_limit_ms=300 \n"
     "   # indented comment\n",
     true,
     {{"ndmp.fs_info", "lib.so", "_make_A", {}},
      {"ndmp.host_info", "lib.so", "_make_B", {"threads=2", "reply_time_limit_ms=300"}}},
     ""},
    {"empty", "", true, {}, ""},
    {"too_few_words", "ndmp.fs_info lib.so\n", false, {}, "line 1: expected <method> <library> <factory> [arguments]"},
    {"bound_twice", "a lib.so f\n\nb lib.so g\na lib.so h\n", false, {}, "line 4: method 'a' is bound twice"},
};

class Config_File : public testing::TestWithParam<Config_Case> {};

TEST_P(Config_File, ParsesOrSaysWhere) {
  const Config_Case& c = GetParam();
  // Starts with an unrelated binding. A good parse must replace it entirely, since the expected
  // lists lack it, and a failed parse must leave it untouched.
  std::vector<Endpoint_Binding> bindings = {{"old", "x", "y", {}}};
  std::string error;
  ASSERT_EQ(parse_endpoint_config(c.text, bindings, &error), c.ok);
  if (c.ok) {
    EXPECT_EQ(bindings, c.bindings);
  } else {
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(bindings.size(), 1u);  // left as it was
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Config_File, testing::ValuesIn(CONFIG_CASES),
                         [](const testing::TestParamInfo<Config_Case>& i) { return std::string(i.param.name); });

struct Binding_Case {
  const char* name;
  Endpoint_Binding binding;
  // A piece the error must contain, not the whole message, so the rest of the message may vary.
  const char* error_part;
};

void PrintTo(const Binding_Case& c, std::ostream* os) { *os << c.name; }

// The cases cover a library that cannot be opened and a factory the library lacks. Others have the
// factory refuse its arguments: an unknown key, a non-number, no threads. The last is a handler
// whose threads and queue together would exceed 16384 calls.
const Binding_Case BINDING_CASES[] = {
    {"no_library", {"m", "/nonexistent/libnothing.so", FS_FACTORY, {}}, "libnothing.so"},
    {"no_factory", {"m", TAPEAGENT_LIBRARY, "_make_Nothing", {}}, "no factory _make_Nothing"},
    {"unknown_argument", {"m", TAPEAGENT_LIBRARY, FS_FACTORY, {"colour=3"}}, "refused its arguments"},
    {"argument_not_a_number", {"m", TAPEAGENT_LIBRARY, FS_FACTORY, {"threads=two"}}, "refused its arguments"},
    {"no_workers", {"m", TAPEAGENT_LIBRARY, FS_FACTORY, {"threads=0"}}, "refused its arguments"},
    {"holds_too_many_calls", {"m", TAPEAGENT_LIBRARY, FS_FACTORY, {"threads=1", "queue=65536"}},
     "would hold more than 16384 calls together"},
};

class Bind_Methods : public testing::TestWithParam<Binding_Case> {};

// A failing binding leaves none of its call bound, the good one before it
// included.
TEST_P(Bind_Methods, FailsWholeWithTheReason) {
  const Binding_Case& c = GetParam();
  // A fresh endpoint with nothing bound, so any method found afterwards could only have come from
  // this call.
  JSON_RPC_Endpoint endpoint;
  std::string error;
  // The good binding comes first; it must not stay bound once the second one fails.
  EXPECT_FALSE(endpoint.bind_methods({test::tapeagent_method("good", FS_FACTORY), c.binding}, &error));
  EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  // "good" answers Method not found, which shows the failure left no binding behind.
  EXPECT_EQ(parsed(endpoint.answer(R"({"jsonrpc":"2.0","method":"good","params":[],"id":1})")),
            parsed(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"));
}

INSTANTIATE_TEST_SUITE_P(Failures, Bind_Methods, testing::ValuesIn(BINDING_CASES),
                         [](const testing::TestParamInfo<Binding_Case>& i) { return std::string(i.param.name); });

}  // namespace
