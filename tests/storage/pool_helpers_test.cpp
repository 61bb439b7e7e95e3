// Storage URIs, pool records, the access key in options and headers, the
// LAN-free device, and compression names.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>

#include "brt/pool_info.h"
#include "brt/uri_util.h"
#include "client_io/access_key.h"
#include "common/host_headers.h"
#include "platform/runtime/compression_names.h"
#include "platform/storage/pool_options.h"
#include "storage_fixture.h"

namespace test {
namespace {

// Each row gives whether parsing succeeds and, when it does, the expected parts. The refused rows
// cover a missing "//", an empty or digit-led scheme, a query, a fragment, user info, a port of 0,
// above 65535 or not numeric, an unclosed IPv6 bracket, and percent escapes that are short, not
// hex or decode to a zero byte.
TEST(UriParser, Table) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"file:///var/pool", true, "file", "", 0, "/var/pool"},
      {"FILE://localhost/var/pool", true, "file", "localhost", 0, "/var/pool"},
      {"lanfree://store:8443/san/pool", true, "lanfree", "store", 8443, "/san/pool"},
      {"lanfrees://[::1]:1/p", true, "lanfrees", "[::1]", 1, "/p"},
      {"file:///pool%20one/a%2fb", true, "file", "", 0, "/pool one/a/b"},
      {"https://host", true, "https", "host", 0, ""},
      {"file:/var/pool", false, "", "", 0, ""},
      {"://host/p", false, "", "", 0, ""},
      {"1file:///p", false, "", "", 0, ""},
      {"file:///p?x=1", false, "", "", 0, ""},
      {"file:///p#frag", false, "", "", 0, ""},
      {"file://user@host/p", false, "", "", 0, ""},
      {"lanfree://host:0/p", false, "", "", 0, ""},
      {"lanfree://host:65536/p", false, "", "", 0, ""},
      {"lanfree://host:8x/p", false, "", "", 0, ""},
      {"lanfree://[::1/p", false, "", "", 0, ""},
      {"file:///p%2", false, "", "", 0, ""},
      {"file:///p%zz", false, "", "", 0, ""},
      {"file:///p%00q", false, "", "", 0, ""},
  };
  URI untouched;
  // The explicit length 11 keeps the embedded NUL in the string, so the parser must refuse it
  // rather than stop at it.
  EXPECT_FALSE(URI_Parser::parse(std::string("file:///p\0q", 11), untouched));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    URI uri;
    // A failed parse must leave the URI as it was, and this marker shows that it did.
    uri.scheme = "untouched";
    ASSERT_EQ(URI_Parser::parse(c.text, uri), c.ok);
    if (!c.ok) {
      EXPECT_EQ(uri.scheme, "untouched");
      continue;
    }
    EXPECT_EQ(uri.scheme, c.scheme);
    EXPECT_EQ(uri.host, c.host);
    // With no port written, the port is 0.
    EXPECT_EQ(uri.port, c.port);
    EXPECT_EQ(uri.path, c.path);
  }
}

// A folder's URI names that folder again, whatever bytes its name holds.
TEST(UriParser, FileUriOfAFolderParsesBackToIt) {
  // "%" itself becomes %25, and "#", "?", "=", quotes, apostrophe and backslash are escaped too.
  // Letters, digits, "-", "_", ".", "~" and "/" stay as they are. Bytes above 0x7F are escaped one
  // by one in upper-case hex, so the parsed path returns the same bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"/var/pool", "file:///var/pool"},
      {"/my pools/a-b_c.d~e", "file:///my%20pools/a-b_c.d~e"},
      {"/100%20/#1?x=y", "file:///100%2520/%231%3Fx%3Dy"},
      {"/r\xc3\xa9sum\xc3\xa9/it's \"q\"\\", "file:///r%C3%A9sum%C3%A9/it%27s%20%22q%22%5C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(file_uri(c.first), c.second);
    URI uri;
    ASSERT_TRUE(URI_Parser::parse(file_uri(c.first), uri));
    EXPECT_EQ(uri.scheme, "file");
    EXPECT_EQ(uri.host, "");
    EXPECT_EQ(uri.path, c.first);
  }
}

TEST(PoolHelpers, IsLanfreeUri) {
  // Only the lower-case schemes followed by "//" count, and an empty host is still LAN-free.
  const std::pair<const char*, bool> cases[] = {
      {"lanfree://host/p", true}, {"lanfrees://host/p", true}, {"lanfree:///p", true},
      {"lanfree:/p", false},      {"lanfrees:/p", false},      {"file:///p", false},
      {"LANFREE://host/p", false}, {"lanfree", false},         {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_lanfree_uri(c.first), c.second) << c.first;
}

TEST(PoolHelpers, PoolInfoDefaults) {
  // A default record is empty and unencrypted, with no multidevice or S3, but device_exists starts
  // true.
  const Pool_Info p;
  EXPECT_TRUE(p.uuid.empty() && p.name.empty() && p.host_uuid.empty() && p.url.empty());
  EXPECT_TRUE(p.device_exists);
  EXPECT_FALSE(p.multidevice || p.server_side_encryption || p.s3_enabled);
  EXPECT_EQ(p.cipher, ENCRYPT_NONE);
  EXPECT_TRUE(p.key.empty() && p.iv.empty() && p.preferred_source_address.empty() &&
              p.tenant_access_key.empty() && p.dedup_backend_type.empty());
  EXPECT_TRUE(p.ext_attrs.empty() && p.node_addrs.empty() && p.default_s3.empty());
}

TEST(PoolHelpers, HeaderIndexWithoutNameLeavesOptionsAlone) {
  ASSERT_NE(http_head_string(HTTP_HEAD_ACCESS_KEY), nullptr);
  // Indexes with no header name give null.
  EXPECT_EQ(http_head_string(48), nullptr);
  EXPECT_EQ(http_head_string(-1), nullptr);
  Client_IO_Base::Options options;
  // Because index 48 has no name, nothing is added to the options.
  set_http_head_to_options(options, 48, "value");
  EXPECT_TRUE(options.extra_options.empty());
  set_access_key_to_options(options, "k1");
  // Setting the key twice leaves one entry, holding the later value.
  set_access_key_to_options(options, "k2");
  EXPECT_EQ(options.extra_options,
            (std::map<std::string, std::string>{{http_head_string(HTTP_HEAD_ACCESS_KEY), "k2"}}));
}

// A request's header set as the product's REST layer gives it.
struct Fake_Headers {
  std::map<int, std::string> values;
  // An existing value is overwritten only when replace is true, which lets the test see whether
  // the header path replaces a stale key.
  void put(int index, const std::string& value, bool replace) {
    if (replace || !values.count(index)) values[index] = value;
  }
};

TEST(PoolHelpers, HostKeyChoice) {
  Host_Manager* host = Host_Manager::instance();
  host->access_key("agent-key");
  host->node_access_key("node-key");
  const char* header = http_head_string(HTTP_HEAD_ACCESS_KEY);
  // on_archivd picks which host key is sent: the node key when set, the agent key otherwise. The
  // options path and the header path must both give that same key.
  for (bool on_archivd : {false, true}) {
    SCOPED_TRACE(on_archivd);
    host->on_archivd(on_archivd);
    const std::string expected = on_archivd ? "node-key" : "agent-key";
    Client_IO_Base::Options options;
    set_options_by_host(options);
    EXPECT_EQ(options.extra_options[header], expected);
    Fake_Headers headers;
    // A value already in the headers must be replaced, not kept.
    headers.values[HTTP_HEAD_ACCESS_KEY] = "stale";
    common::set_headers_by_host(headers);
    EXPECT_EQ(headers.values[HTTP_HEAD_ACCESS_KEY], expected);
  }
  // The Host_Manager instance is shared by the whole program, so the flag is put back to false for
  // later tests.
  host->on_archivd(false);
}

TEST(PoolHelpers, OptionsByPool) {
  Client_IO_Base::Options options;
  Pool_Info plain;
  // Only a pool without server-side encryption and without a cipher can be reached with these
  // options; the other two are refused.
  EXPECT_TRUE(set_options_by_pool(options, plain));
  Pool_Info encrypted;
  encrypted.server_side_encryption = true;
  EXPECT_FALSE(set_options_by_pool(options, encrypted));
  Pool_Info ciphered;
  ciphered.cipher = static_cast<Encryption_Algorithm>(1);
  EXPECT_FALSE(set_options_by_pool(options, ciphered));
  set_d2t_access_rpc(options);
  EXPECT_TRUE(options.d2t_access_rpc);
}

TEST(PoolHelpers, CompressionNames) {
  struct Case {
    const char* name;
    Compression_Method value;
    const char* suffix;
  };
  const Case cases[] = {
      {"none", COMPR_NONE, ""}, {"auto", COMPR_AUTO, ".z"}, {"lzop", COMPR_LZOP, ".lzo"}, {"zstd", COMPR_ZSTD, ".zst"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compression_name_to_value(c.name, -1), c.value);
    EXPECT_STREQ(compression_value_to_name(c.value), c.name);
    EXPECT_STREQ(compression_value_to_suffix(c.value), c.suffix);
  }
  // The second argument bounds how many characters are compared. With 4, "zstdx" matches "zstd";
  // with -1 it matches nothing.
  EXPECT_EQ(compression_name_to_value("zstdx", 4), COMPR_ZSTD);
  // COMPR_MAX is the answer for any name that matches nothing, including empty and null.
  EXPECT_EQ(compression_name_to_value("zstdx", -1), COMPR_MAX);
  EXPECT_EQ(compression_name_to_value("zst", -1), COMPR_MAX);
  EXPECT_EQ(compression_name_to_value("", -1), COMPR_MAX);
  EXPECT_EQ(compression_name_to_value(nullptr, -1), COMPR_MAX);
  EXPECT_EQ(compression_value_to_name(COMPR_MAX), nullptr);
  EXPECT_EQ(compression_value_to_name(-1), nullptr);
  // An unknown value gives a null name but an empty suffix.
  EXPECT_STREQ(compression_value_to_suffix(99), "");
}

class Lanfree : public Pool_Test {
 protected:
  // The host part is only a name; the path is the pool folder.
  std::string url() const { return "lanfree://store" + pool_; }
  std::string device() const {
    struct stat st;
    EXPECT_EQ(stat(pool_.c_str(), &st), 0);
    // The pool's device as "major:minor", the form the mounted-device option must carry to match.
    return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  }
};

TEST_F(Lanfree, PreparedDeviceTravelsToTheTapeServer) {
  // The job prepares the device...
  Client_IO_Base::Options job_options;
  std::string why;
  // true asks for a folder the job can write. The returned handle is only checked and then dropped
  // before the reader connects.
  auto io = prepare_lanfree(url(), "set/one", job_options, true, &why);
  ASSERT_TRUE(io) << why;
  io.reset();
  // Preparing records the pool's device in the job's options.
  EXPECT_EQ(job_options.extra_options[Client_IO_Base::MOUNTED_DEVICE_OPTION], device());

  // ...and the tape server connects with the mounted devices it was given.
  URI uri;
  ASSERT_TRUE(URI_Parser::parse(url(), uri));
  // The reader is handed the job's extra options, so its connect sees the same mounted device.
  options_.extra_options = job_options.extra_options;
  const Bytes data = make_bytes(5000, 1);
  write_image("set/one/img", data);
  Client_IO_Ex reader;
  ASSERT_TRUE(reader.connect(uri, options_)) << reader.error();
  ASSERT_TRUE(reader.open("set/one/img", Client_IO_Base::OPEN_READ, 0, 0));
  EXPECT_TRUE(read_to_end(reader, 65536).bytes == data);

  // A restore finds the folder of its images there.
  Client_IO_Base::Options restore_options;
  // With writable false the folder must already exist, as set/one now does. A null reason pointer
  // is accepted.
  EXPECT_TRUE(prepare_lanfree(url(), "set/one", restore_options, false, nullptr));
}

TEST_F(Lanfree, Refusals) {
  URI uri;
  ASSERT_TRUE(URI_Parser::parse(url(), uri));
  struct Case {
    const char* name;
    std::map<std::string, std::string> mounted;
  };
  const Case cases[] = {
      {"no mounted device", {}},
      {"another device", {{Client_IO_Base::MOUNTED_DEVICE_OPTION, "999:999"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client_IO_Base::Options options;
    options.extra_options = c.mounted;
    Client_IO_Ex io;
    // A LAN-free connect is refused when no mounted device is given or when the one given is not
    // the pool's.
    EXPECT_FALSE(io.connect(uri, options));
    EXPECT_STRNE(io.error(), "");
  }

  struct Prepare_Case {
    const char* name;
    std::string url;
    std::string subdir;
    bool writable;
  };
  // Each case must fail with a reason: a file URI, a missing pool, restoring from a folder that
  // does not exist, a subfolder reaching above the pool, and a port that is not a number.
  const Prepare_Case prepares[] = {
      {"not LAN-free", "file://" + pool_, "set", true},
      {"no such pool", "lanfree://store" + dir_.file("missing"), "set", true},
      {"no such folder to restore from", url(), "set/none", false},
      {"folder outside the pool", url(), "../set", false},
      {"not a URI", "lanfree://store:x/p", "set", true},
  };
  for (const Prepare_Case& p : prepares) {
    SCOPED_TRACE(p.name);
    Client_IO_Base::Options options;
    std::string why;
    EXPECT_FALSE(prepare_lanfree(p.url, p.subdir, options, p.writable, &why));
    EXPECT_NE(why, "");
  }
}

}  // namespace
}  // namespace test
