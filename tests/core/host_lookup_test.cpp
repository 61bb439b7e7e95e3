// Host names and addresses of agents.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ndmp/core/ndmconn.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

std::string address(const sockaddr_in& sin) {
  char buf[INET_ADDRSTRLEN];
  // Gives "?" when the address cannot be formatted.
  return inet_ntop(AF_INET, &sin.sin_addr, buf, sizeof buf) ? buf : "?";
}

TEST(HostLookup, AddressesAndNames) {
  sockaddr_in sin;
  // The 0xff fill shows that lookup sets the family and clears the port to 0.
  std::memset(&sin, 0xff, sizeof sin);
  ASSERT_EQ(ndmhost_lookup("10.20.30.40", &sin), 0);
  EXPECT_EQ(sin.sin_family, AF_INET);
  EXPECT_EQ(address(sin), "10.20.30.40");
  EXPECT_EQ(sin.sin_port, 0);
  ASSERT_EQ(ndmhost_lookup("localhost", &sin), 0);
  EXPECT_EQ(address(sin), "127.0.0.1");
  EXPECT_EQ(ndmhost_lookup("", &sin), -1);
  EXPECT_EQ(ndmhost_lookup(nullptr, &sin), -1);

  ndmagent agent;
  std::memset(&agent, 0, sizeof agent);
  // The host name fills the whole array with no NUL, and the conversion refuses it with -1.
  std::memset(agent.host, 'a', sizeof agent.host);  // no terminating NUL
  EXPECT_EQ(ndmagent_to_sockaddr_in(&agent, &sin), -1);
  std::strcpy(agent.host, "192.0.2.7");
  agent.port = 10123;
  ASSERT_EQ(ndmagent_to_sockaddr_in(&agent, &sin), 0);
  EXPECT_EQ(address(sin), "192.0.2.7");
  // The port is given in host order and stored in network order.
  EXPECT_EQ(ntohs(sin.sin_port), 10123);
}

// Host names that each resolve to their own address, looked up from many
// threads at once: a lookup that shares one result buffer between threads
// hands some of them another name's address. Needs a private mount
// namespace for its own hosts file, so root.
TEST(HostLookup, ConcurrentLookupsKeepTheirOwnResults) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private hosts file";
  test::Temp_Dir dir;
  std::string hosts = dir.file("hosts");
  {
    std::ofstream out(hosts);
    for (int i = 1; i <= 16; i++) out << "127.0.3." << i << " lookup-host-" << i << "\n";
  }
  test::Run_Result r = test::run_forked(
      [&](int) {
        // The child gets its own mount namespace and makes "/" private, so its bind mount over
        // /etc/hosts stays inside the child. Exit status 2 reports that any of the three steps
        // failed.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
          return 2;
        std::atomic<int> wrong{0}, failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
          threads.emplace_back([&, t] {
            for (int i = 0; i < 300; i++) {
              // Each thread starts at a different name, so at each step the eight threads ask for
              // eight different hosts.
              int n = (t + i) % 16 + 1;
              sockaddr_in sin;
              std::string name = "lookup-host-" + std::to_string(n);
              if (ndmhost_lookup(name.c_str(), &sin) != 0)
                failed++;
              else if (address(sin) != "127.0.3." + std::to_string(n))
                wrong++;
            }
          });
        for (auto& th : threads) th.join();
        // A wrong address (1) outranks a failed lookup (3).
        return wrong > 0 ? 1 : failed > 0 ? 3 : 0;
      },
      60000);
  ASSERT_TRUE(r.finished);
  if (r.status == 2) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(r.status, 0) << (r.status == 1 ? "a thread got another name's address"
                                           : "a lookup failed");
}

}  // namespace
