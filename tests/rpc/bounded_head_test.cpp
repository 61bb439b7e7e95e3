// A stranger cannot make the endpoint hold what it sends before its
// request's head ends: the head is held to a cap before the HTTP library
// reads it, and a body in chunks (whose size lines the library would read
// without bound) is refused from the head.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "endpoint_fixture.h"
#include "slow_clients.h"
#include "support/hostile_http.h"

namespace {

const size_t STREAMED = 64 << 20;  // what a client tries to send without a line end

std::string post_head(const std::string& headers) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers + "\r\n";
}

TEST(Bounded_Head, EndpointHoldsAHeadToItsCap) {
  test::Running_Endpoint server;
  ASSERT_TRUE(server.start(
      {test::tapeagent_method("ndmp.fs_info", "_make_JSON_RPC_NDMP_FSInfo_Handler", {"threads=1", "queue=0"})}))
      << server.error();
  std::string many;
  for (int i = 0; many.size() < 20 * 1024; ++i) many += "X-Many-" + std::to_string(i) + ": header\r\n";
  const std::string call = test::NORMAL_CALL;
  const test::Head_Case cases[] = {
      {"endless request line", "POST /", STREAMED, 0, nullptr, true, ""},
      {"endless header line", "POST / HTTP/1.1\r\nX-Long: ", STREAMED, 0, nullptr, true, ""},
      {"20 KiB of headers", post_head(many + "Content-Length: 2\r\n") + "{}", 0, 0, "HTTP/1.1 431 ", false, ""},
      {"endless chunk size", post_head("Transfer-Encoding: chunked\r\n"), STREAMED, 0, "HTTP/1.1 411 ", false, ""},
      {"call a few bytes at a time",
       post_head("Content-Length: " + std::to_string(call.size()) + "\r\nConnection: close\r\n") + call, 0, 3,
       "HTTP/1.1 200 ", false, "params must be object"},
  };
  for (const auto& c : cases) test::expect_head_case(c, server.port(), getpid());
}

}  // namespace
