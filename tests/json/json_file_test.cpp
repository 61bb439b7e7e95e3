// load_json and dump_json on real files in a fresh folder per test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_writer.h"

using namespace json_spirit;
namespace fs = std::filesystem;

namespace {

// Fixture giving each test its own empty temporary folder, so entries() can count exactly what the
// test and the code under test leave behind.
class JsonFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "json_file_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer and creates the folder, so dir_ gets
    // the real name; the ASSERT stops the test when the folder cannot be made.
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(dir_, ec);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  void write_file(const std::string& p, const std::string& text, mode_t mode) {
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before chmod runs.
    std::ofstream(p, std::ios::binary) << text;
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  }

  static mode_t mode_of(const std::string& p) {
    struct stat st;
    // Keeps the permission bits plus setuid, setgid and sticky; a failed stat gives 0, so a
    // missing file never matches an expected mode.
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  static std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Counts only the direct entries of dir_; used to show that no temporary file is left over.
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }

  fs::path dir_;
};

// Holds both integer extremes and a two-byte UTF-8 character, so a trip through a file must keep
// them exactly.
const Value sample(Object{{"set_size", UINT64_MAX}, {"set_storage_size", INT64_MIN}, {"name", "h\xC3\xA9"}});

TEST_F(JsonFile, DumpReplacesAFileWithExactlyTheModeAsked) {
  const std::string p = path("x.sum");
  // The old text is longer than the new JSON, so an overwrite in place without truncation would
  // leave bytes behind.
  write_file(p, "old contents that are longer than the new ones ............................", 0644);
  // With umask 0077 a plain create would lose the group read bit, so finding 0640 afterwards shows
  // the mode does not depend on the umask; the umask is restored before any check can return.
  const mode_t old_umask = umask(0077);
  EXPECT_TRUE(dump_json(p.c_str(), sample, 0, false, 0640));
  umask(old_umask);
  EXPECT_EQ(mode_of(p), 0640u);
  EXPECT_EQ(read_file(p), R"({"name":"h)" "\xC3\xA9" R"(","set_size":18446744073709551615,"set_storage_size":-9223372036854775808})");
  EXPECT_EQ(entries(), 1u);  // no temporary file left

  Value back;
  ASSERT_TRUE(load_json(p.c_str(), back, 1));
  EXPECT_TRUE(back == sample);
}

TEST_F(JsonFile, FailedDumpLeavesTheOldFileAndNoLitter) {
  const std::string p = path("keep.json");
  write_file(p, "{\"a\":1}", 0600);
  std::string error;
  // NaN cannot be written as strict JSON, so the dump fails; the old file, its mode and the
  // folder's contents must stay as they were.
  EXPECT_FALSE(dump_json(p.c_str(), Value(Array{std::nan("")}), 0, false, 0640, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(read_file(p), "{\"a\":1}");
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(entries(), 1u);

  // The parent folder does not exist, so creating the temporary file fails and the message says
  // so.
  EXPECT_FALSE(dump_json(path("missing/x.json").c_str(), sample, 0, false, 0640, &error));
  EXPECT_NE(error.find("temporary"), std::string::npos) << error;
  EXPECT_FALSE(dump_json(nullptr, sample));
  EXPECT_EQ(entries(), 1u);
}

// The file is read in pieces of 64 KiB: escapes and UTF-8 that straddle a
// piece boundary read as in one piece.
TEST_F(JsonFile, LoadReadsAcrossPieceBoundaries) {
  const size_t piece = 64 * 1024;
  const struct {
    const char* name;
    std::string straddling;  // lands across the first boundary
    bool ok;
    std::string value;
  } cases[] = {
      {"surrogate pair", R"(\ud83d\ude00)", true, "\xF0\x9F\x98\x80"},
      {"two-byte UTF-8", "\xC3\xA9", true, "\xC3\xA9"},
      {"lone high surrogate", R"(\ud83dxxxxxx)", false, ""},
  };
  for (const auto& c : cases) {
    // Every split point inside the straddling text is tried, from one byte before the boundary to
    // all but its last byte.
    for (size_t before = 1; before < c.straddling.size(); ++before) {
      SCOPED_TRACE(std::string(c.name) + " split after " + std::to_string(before));
      const std::string head = "[\"" + std::string(piece - 2 - before, 'a');
      const std::string p = path("straddle.json");
      write_file(p, head + c.straddling + "\"]", 0600);
      Value v;
      std::string error;
      EXPECT_EQ(load_json(p.c_str(), v, 0, &error), c.ok) << error;
      if (c.ok) {
        // The head's letters are cut off so only the decoded straddling text is compared.
        EXPECT_EQ(v.get_array().at(0).get_str().substr(piece - 2 - before), c.value);
      } else {
        // A high surrogate followed by plain letters must still be refused when the letters come
        // in the next piece.
        EXPECT_NE(error.find("surrogate"), std::string::npos) << error;
      }
    }
  }
}

TEST_F(JsonFile, LoadRefusesWhatIsNotOneDocumentInARegularFile) {
  const std::string big = path("big.json");
  {
    std::ofstream out(big, std::ios::binary);
    out << '[';
  }
  // The file is one byte over the limit without any data written, so the size must be judged
  // before the contents are read.
  fs::resize_file(big, MAX_JSON_FILE_SIZE + 1);  // a sparse file of NULs after '['
  const std::string fifo = path("fifo");
  // The FIFO has no writer, so it must be refused as not a regular file without waiting for one.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string truncated = path("truncated.json");
  write_file(truncated, "{\"a\":[1,2", 0600);
  const std::string garbage = path("garbage.json");
  write_file(garbage, "{\"a\":1}\n}", 0600);
  const std::string unreadable = path("unreadable.json");
  // Mode 0000 makes the file unreadable except to root, hence the geteuid check below.
  write_file(unreadable, "{}", 0000);

  const struct {
    const char* name;
    std::string path;
    const char* error;
  } cases[] = {
      {"missing", path("none.json"), "cannot open"},
      {"folder", dir_.string(), "not a regular file"},
      {"fifo without a writer", fifo, "not a regular file"},
      {"too large", big, "larger than"},
      {"truncated", truncated, "premature EOF"},
      {"trailing garbage", garbage, "trailing garbage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The output starts as a known string, so each refusal can be seen to leave it untouched.
    Value v("untouched");
    std::string error;
    EXPECT_FALSE(load_json(c.path.c_str(), v, 0, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(v == Value("untouched"));
  }
  Value v;
  EXPECT_FALSE(load_json(nullptr, v));
  // Root ignores permission bits and could read the mode-0000 file.
  if (geteuid() != 0) {
    EXPECT_FALSE(load_json(unreadable.c_str(), v));
  }
}

}  // namespace
