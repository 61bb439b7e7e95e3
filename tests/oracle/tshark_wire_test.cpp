// What we put on the wire, read back by tshark's NDMP dissector, which
// shares no code with us: every message must decode as the message we meant,
// with no malformed frame, and a few body fields must read as we wrote them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/ndmp_capture.h"
#include "support/netns.h"
#include "support/temp_dir.h"
#include "support/wire_message.h"
#include "wire_cases.h"

namespace {

using oracle::Wire_Case;

int connect_to_10000() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(10000);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool recv_exactly(int fd, size_t len) {
  std::vector<char> buf(len);
  size_t have = 0;
  while (have < len) {
    ssize_t n = recv(fd, buf.data() + have, len - have, 0);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

// Requests go from the client end, replies from the server end; the other
// end reads each message before the next is sent.
void talk(const std::vector<Wire_Case>& conversation) {
  int listener = test::listen_on_10000();
  ASSERT_GE(listener, 0) << std::strerror(errno);
  int client = connect_to_10000();
  ASSERT_GE(client, 0) << std::strerror(errno);
  int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(server, 0);
  timeval tv{10, 0};
  setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  unsigned long sequence = 1;
  for (const Wire_Case& c : conversation) {
    ndmp_msg_buf msg{};
    msg.protocol_version = static_cast<unsigned char>(c.version);
    msg.header.sequence = sequence++;
    msg.header.time_stamp = 1700000000;
    msg.header.message_type = c.type;
    msg.header.message = static_cast<ndmp0_message>(c.message);
    msg.header.reply_sequence = c.type == NDMP0_MESSAGE_REPLY ? sequence - 2 : 0;
    msg.header.error = static_cast<ndmp0_error>(c.error);
    if (c.fill) c.fill(&msg.body);
    auto record = test::encode_message(&msg);
    ASSERT_TRUE(record) << "encoding message 0x" << std::hex << c.message;
    bool reply = c.type == NDMP0_MESSAGE_REPLY;
    ASSERT_TRUE(send_all(reply ? server : client, *record));
    ASSERT_TRUE(recv_exactly(reply ? client : server, record->size()));
  }
  close(client);
  close(server);
  close(listener);
}

std::string hex_message(int msg) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", msg);
  return buf;
}

TEST(TsharkOracle, OurMessagesDecodeAsMeant) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  std::string why;
  ASSERT_TRUE(test::enter_private_netns(&why)) << why;
  test::Temp_Dir dir;
  test::Ndmp_Capture capture(dir.file("ndmp.pcapng"));
  ASSERT_TRUE(capture.start(&why)) << why;
  const auto conversations = oracle::wire_conversations();
  for (const auto& conversation : conversations) talk(conversation);
  ASSERT_TRUE(capture.finish(&why)) << why;

  // Each message went out in a segment of its own, so frame i is message i.
  std::vector<const Wire_Case*> sent;
  std::vector<std::string> names{"ndmp.msg", "ndmp.msg_type", "ndmp.error", "_ws.malformed"};
  for (const auto& conversation : conversations)
    for (const Wire_Case& c : conversation) {
      sent.push_back(&c);
      for (const auto& field : c.fields)
        if (std::find(names.begin(), names.end(), field.first) == names.end())
          names.push_back(field.first);
    }
  auto column = [&](const std::string& name) {
    return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };

  auto frames = capture.decode(names, &why);
  ASSERT_EQ(frames.size(), sent.size()) << why;
  for (size_t i = 0; i < sent.size(); i++) {
    const Wire_Case& c = *sent[i];
    const auto& frame = frames[i];
    SCOPED_TRACE(testing::Message() << "message " << i << " " << hex_message(c.message) << " v"
                                    << c.version);
    EXPECT_EQ(frame[0], std::vector<std::string>{hex_message(c.message)});
    EXPECT_EQ(frame[1], std::vector<std::string>{std::to_string(c.type)});
    // The header error comes first; a reply body may show its own error after it.
    ASSERT_FALSE(frame[2].empty());
    EXPECT_EQ(frame[2][0], std::to_string(c.error));
    EXPECT_TRUE(frame[3].empty()) << "malformed";
    for (const auto& [field, value] : c.fields) {
      const auto& shown = frame[column(field)];
      EXPECT_NE(std::find(shown.begin(), shown.end(), value), shown.end())
          << field << " shows " << testing::PrintToString(shown) << ", not " << value;
    }
  }
}

}  // namespace
