// MD5 authentication helpers: digests against ones computed independently,
// and challenges that no two callers share, not even forked children.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "ndmp/core/ndm_md5.h"
#include "support/process.h"
#include "support/xdr_streams.h"

namespace {

// Byte i is (i * 37 + 11) mod 256.
std::string fixed_challenge() {
  std::string c(NDMP_MD5_CHALLENGE_LENGTH, '\0');
  for (int i = 0; i < NDMP_MD5_CHALLENGE_LENGTH; i++) c[i] = static_cast<char>((i * 37 + 11) & 0xff);
  return c;
}

struct Digest_Case {
  const char* password;
  const char* digest;  // hex
};

// Computed with Python's hashlib, not with our code:
// python3 -c "import hashlib; ch=bytes((i*37+11)&0xff for i in range(64));
//   p=PASSWORD[:32]; print(hashlib.md5(p+bytes(64-2*len(p))+ch+p).hexdigest())"
const Digest_Case digest_cases[] = {
    {"", "34f54044eccb611677dc203fc6ebc384"},
    {"k", "78f9db5549eebb6549d99c7ea7d62a99"},
    {"abcdefghijklmnopqrstuvwxyz01234", "1dc07aa0494d5d51e065c7c23ac1e59d"},
    {"abcdefghijklmnopqrstuvwxyz012345", "80f103d4d1f3571caa905f8cc004d1ce"},
    // Only the first 32 bytes count.
    {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", "80f103d4d1f3571caa905f8cc004d1ce"},
};

TEST(Md5, DigestsMatchAnIndependentComputation) {
  std::string challenge = fixed_challenge();
  for (const Digest_Case& c : digest_cases) {
    SCOPED_TRACE(std::string("password of ") + std::to_string(std::strlen(c.password)));
    char digest[NDMP_MD5_DIGEST_LENGTH];
    ASSERT_EQ(ndm_md5_digest(challenge.data(), c.password, digest), 0);
    EXPECT_EQ(test::hex(std::string(digest, sizeof digest)), c.digest);
    EXPECT_EQ(ndm_md5_ok_digest(challenge.data(), c.password, digest), 1);
  }
}

TEST(Md5, WrongAnswersAreRefused) {
  std::string challenge = fixed_challenge();
  char digest[NDMP_MD5_DIGEST_LENGTH];
  ASSERT_EQ(ndm_md5_digest(challenge.data(), "secret", digest), 0);
  EXPECT_EQ(ndm_md5_ok_digest(challenge.data(), "secreT", digest), 0);
  for (int i = 0; i < NDMP_MD5_DIGEST_LENGTH; i++) {
    char wrong[NDMP_MD5_DIGEST_LENGTH];
    std::memcpy(wrong, digest, sizeof wrong);
    wrong[i] ^= 0x01;
    EXPECT_EQ(ndm_md5_ok_digest(challenge.data(), "secret", wrong), 0) << "byte " << i;
  }
  std::string other = challenge;
  other[63] ^= 0x80;
  EXPECT_EQ(ndm_md5_ok_digest(other.data(), "secret", digest), 0);
}

std::string new_challenge() {
  char c[NDMP_MD5_CHALLENGE_LENGTH];
  if (ndm_md5_generate_challenge(c) != 0) return "";
  return std::string(c, sizeof c);
}

TEST(Md5, EveryChallengeIsNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; i++) {
    std::string c = new_challenge();
    ASSERT_EQ(c.size(), 64u);
    EXPECT_TRUE(seen.insert(c).second) << "challenge " << i << " repeats";
  }
  // Every byte takes part: none is constant across the challenges.
  for (int b = 0; b < NDMP_MD5_CHALLENGE_LENGTH; b++) {
    std::set<char> values;
    for (const std::string& c : seen) values.insert(c[b]);
    EXPECT_GT(values.size(), 100u) << "byte " << b;
  }
}

// The daemon forks one child per connection after its generator has run:
// the children must still hand out different challenges.
TEST(Md5, ForkedChildrenGetDifferentChallenges) {
  std::string parent = new_challenge();
  ASSERT_EQ(parent.size(), 64u);
  auto child = [](int out) {
    std::string c = new_challenge();
    return c.size() == 64 && write(out, c.data(), c.size()) == 64 ? 0 : 1;
  };
  test::Run_Result first = test::run_forked(child, 10000);
  test::Run_Result second = test::run_forked(child, 10000);
  ASSERT_TRUE(first.finished && second.finished);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  ASSERT_EQ(first.output.size(), 64u);
  ASSERT_EQ(second.output.size(), 64u);
  EXPECT_NE(first.output, second.output);
  std::string after = new_challenge();
  EXPECT_NE(first.output, after);
  EXPECT_NE(second.output, after);
  EXPECT_NE(parent, after);
}

}  // namespace
