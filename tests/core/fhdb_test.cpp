// File-history index lines: the name escape, the attribute text, the four
// line writers through a capturing log sink, and the search of a sorted
// index written from their lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ndmp/core/ndmfhdb.h"
#include "support/temp_dir.h"
#include "support/xdr_streams.h"

namespace {

// ndmcstr_from_str copies unchanged the ranges the cases show, "!" to "$" and "&" to "~". Every
// other byte, space, '%', controls and 0x7f upward, becomes "%XX" in upper-case hex. It returns
// the escaped length, or -1 when it does not fit. `size` counts the terminating NUL. So "abc" fits
// in 4, but in 3 it stops at "ab". An escape is never split: " " in 3 leaves "" because "%20" plus
// NUL needs 4.
TEST(FhdbEscape, Table) {
  const struct {
    const char* src;
    size_t size;
    int want_rc;
    const char* want;
  } cases[] = {
      {"a b%c", 1024, 9, "a%20b%25c"},
      // The ends of the two ranges kept as they are.
      {"!\"#$&'~", 1024, 7, "!\"#$&'~"},
      {"/vol/x.y", 1024, 8, "/vol/x.y"},
      {"\x01\x1f\x7f\x80\xff", 1024, 15, "%01%1F%7F%80%FF"},
      {"", 1, 0, ""},
      {"abc", 4, 3, "abc"},  // exact fit
      {"abc", 3, -1, "ab"},  // one over
      {" ", 4, 3, "%20"},
      {" ", 3, -1, ""},      // no half escape
      {"a ", 4, -1, "a"},
      {"ab ", 6, 5, "ab%20"},
      {"ab ", 5, -1, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.src << "\" in " << c.size);
    char buf[1100];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(ndmcstr_from_str(c.src, buf, c.size), c.want_rc);
    EXPECT_STREQ(buf, c.want);
    // The 'Z' fill shows that no byte at or past `size` was touched, even on the -1 cases.
    for (size_t i = c.size; i < sizeof buf; i++) ASSERT_EQ(buf[i], 'Z') << "written at " << i;
  }
}

// Each blank costs three characters, so 300 blanks give 900.
TEST(FhdbEscape, ThreeBytesPerByteFit) {
  std::string blanks(300, ' ');
  char buf[NDMFHDB_NAME_SIZE];
  EXPECT_EQ(ndmcstr_from_str(blanks.c_str(), buf, sizeof buf), 900);
  // 341 escapes of three characters each make 1023, and the NUL fills the last byte. The added 'x'
  // then overflows: it returns -1, and the 1023 characters written before it remain.
  std::string most(341, '\xe9');  // 1023 escaped characters: the whole buffer
  EXPECT_EQ(ndmcstr_from_str(most.c_str(), buf, sizeof buf), 1023);
  most.push_back('x');
  EXPECT_EQ(ndmcstr_from_str(most.c_str(), buf, sizeof buf), -1);
  EXPECT_EQ(strlen(buf), 1023u);
}

// ndmcstr_to_str accepts hex in either case and returns the decoded length. It returns -2 for a
// bad digit, for an escape cut short by the end, or for %00. The text decoded before the bad
// escape is kept and terminated. -1 means the output ran out of room, as when "%41%42" in 2 bytes
// keeps only "A".
TEST(FhdbUnescape, Table) {
  const struct {
    const char* src;
    size_t size;
    int want_rc;
    const char* want;
  } cases[] = {
      {"a%20b%25c", 64, 5, "a b%c"},
      {"%7e%2F%2f", 64, 3, "~//"},
      {"%E9t%e9", 64, 3, "\xe9t\xe9"},
      {"%2G", 64, -2, ""},
      {"ab%G0", 64, -2, "ab"},
      {"a%2", 64, -2, "a"},
      {"a%", 64, -2, "a"},
      {"ab%00c", 64, -2, "ab"},
      {"%00", 64, -2, ""},
      {"abc", 4, 3, "abc"},
      {"abc", 3, -1, "ab"},
      {"%41%42", 2, -1, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(ndmcstr_to_str(c.src, buf, c.size), c.want_rc);
    EXPECT_STREQ(buf, c.want);
  }
}

// Attributes with only mode, uid and size valid. The other fields are left zeroed by the value
// initialisation.
ndmp9_file_stat stat_of(ndmp9_file_type type) {
  ndmp9_file_stat s{};
  s.ftype = type;
  s.mode = {NDMP9_VALIDITY_VALID, 0644};
  s.uid = {NDMP9_VALIDITY_VALID, 0};
  s.size = {NDMP9_VALIDITY_VALID, 10};
  return s;
}

// The text starts with "f" and a type letter. The mode is reduced to its four permission digits,
// so 0100644 prints m0644. Then come u, g, s, tm and @, each only where valid. Size appears for
// regular files and symlinks only. In `full`, atime, links and node are valid yet are not printed.
// An unknown type prints "f?".
TEST(FhdbAttributes, ToText) {
  ndmp9_file_stat full = stat_of(NDMP9_FILE_REG);
  full.mode.value = 0100644;
  full.uid.value = 1000;
  full.gid = {NDMP9_VALIDITY_VALID, 100};
  full.size.value = 1ull << 33;
  full.mtime = {NDMP9_VALIDITY_VALID, 1700000000};
  full.atime = {NDMP9_VALIDITY_VALID, 1};
  full.links = {NDMP9_VALIDITY_VALID, 2};
  full.node = {NDMP9_VALIDITY_VALID, 3};
  full.fh_info = {NDMP9_VALIDITY_VALID, 4096};
  ndmp9_file_stat none{};
  none.ftype = static_cast<ndmp9_file_type>(42);
  const struct {
    ndmp9_file_stat stat;
    const char* want;
  } cases[] = {
      {stat_of(NDMP9_FILE_REG), "f- m0644 u0 s10"},
      {stat_of(NDMP9_FILE_DIR), "fd m0644 u0"},
      {stat_of(NDMP9_FILE_SLINK), "fl m0644 u0 s10"},
      {stat_of(NDMP9_FILE_FIFO), "fp m0644 u0"},
      {stat_of(NDMP9_FILE_CSPEC), "fc m0644 u0"},
      {stat_of(NDMP9_FILE_BSPEC), "fb m0644 u0"},
      {stat_of(NDMP9_FILE_SOCK), "fs m0644 u0"},
      {stat_of(NDMP9_FILE_REGISTRY), "fR m0644 u0"},
      {stat_of(NDMP9_FILE_OTHER), "fo m0644 u0"},
      {full, "f- m0644 u1000 g100 s8589934592 tm1700000000 @4096"},
      {none, "f?"},
  };
  for (const auto& c : cases) {
    char text[NDMFHDB_FSTAT_TEXT_SIZE];
    EXPECT_STREQ(ndm_fstat_to_str(&c.stat, text), c.want);
  }
}

// This is the widest text, and NDMFHDB_FSTAT_TEXT_SIZE must hold it. uid and gid print signed, so
// all ones shows as -1. Size and mtime print unsigned, as twenty digits. fh_info prints as a
// signed 64-bit number, so bit 63 alone gives the most negative value.
TEST(FhdbAttributes, TheLongestTextFits) {
  ndmp9_file_stat s{};
  s.ftype = NDMP9_FILE_REG;
  for (ndmp9_valid_u_long* v : {&s.mode, &s.uid, &s.gid, &s.mtime}) *v = {NDMP9_VALIDITY_VALID, ~0ul};
  s.size = {NDMP9_VALIDITY_VALID, ~0ull};
  s.fh_info = {NDMP9_VALIDITY_VALID, 1ull << 63};
  char text[NDMFHDB_FSTAT_TEXT_SIZE];
  ndm_fstat_to_str(&s, text);
  EXPECT_EQ(std::string(text),
            "f- m7777 u-1 g-1 s18446744073709551615 tm18446744073709551615 @-9223372036854775808");
}

// Numbers follow C prefixes: 0x10 is 16 and 010 is 8. Runs of blanks are skipped. Empty text
// succeeds and leaves a directory. -15 is a bad or missing type letter, -13 an unknown field
// letter, and -11 a number that is missing, has trailing characters or overflows. ftype keeps what
// was parsed before the error.
TEST(FhdbAttributes, FromText) {
  const struct {
    const char* text;
    int want_rc;
    ndmp9_file_type want_type;
  } cases[] = {
      {"f- m0644 u0 s10", 0, NDMP9_FILE_REG},
      {"fd m0755 u0x10 g010 tm5 ta6 tc7 l2 i99 @-1", 0, NDMP9_FILE_DIR},
      {"  fR   u1 ", 0, NDMP9_FILE_REGISTRY},
      {"", 0, NDMP9_FILE_DIR},
      {"fx", -15, NDMP9_FILE_OTHER},
      {"f", -15, NDMP9_FILE_OTHER},
      {"f- q1", -13, NDMP9_FILE_REG},
      {"f- tz1", -13, NDMP9_FILE_REG},
      {"f- t", -13, NDMP9_FILE_REG},
      {"f- m0644x", -11, NDMP9_FILE_REG},
      {"f-x", -11, NDMP9_FILE_REG},
      {"f- m", -11, NDMP9_FILE_REG},
      {"f- u 5", -11, NDMP9_FILE_REG},
      {"f- s99999999999999999999999", -11, NDMP9_FILE_REG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ndmp9_file_stat s;
    // The 0x5a fill shows that ftype is always written, even when parsing fails.
    memset(&s, 0x5a, sizeof s);
    EXPECT_EQ(ndm_fstat_from_str(&s, c.text), c.want_rc);
    EXPECT_EQ(s.ftype, c.want_type);
  }

  ndmp9_file_stat s;
  ASSERT_EQ(ndm_fstat_from_str(&s, "fd m0755 u0x10 g010 tm5 ta6 tc7 l2 i99 @-1"), 0);
  EXPECT_EQ(s.mode.value, 0755u);
  EXPECT_EQ(s.uid.value, 16u);
  EXPECT_EQ(s.gid.value, 8u);
  EXPECT_EQ(s.mtime.value, 5u);
  EXPECT_EQ(s.atime.value, 6u);
  EXPECT_EQ(s.ctime.value, 7u);
  EXPECT_EQ(s.links.value, 2u);
  EXPECT_EQ(s.node.value, 99u);
  // "@-1" is read as a signed value and stored as all ones.
  EXPECT_EQ(s.fh_info.value, ~0ull);
  for (const ndmp9_validity v : {s.mode.valid, s.uid.valid, s.gid.valid, s.mtime.valid,
                                 s.atime.valid, s.ctime.valid, s.links.valid, s.node.valid,
                                 s.fh_info.valid})
    EXPECT_EQ(v, NDMP9_VALIDITY_VALID);
  // A field absent from the text is marked invalid with value 0, whatever the struct held before.
  EXPECT_EQ(s.size.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(s.size.value, 0u);
}

// Text written and read back must give the same attributes. ~0ull - 1 prints as "@-2" and must
// return unchanged.
TEST(FhdbAttributes, TextReadsBackAsWritten) {
  ndmp9_file_stat s = stat_of(NDMP9_FILE_SLINK);
  s.mtime = {NDMP9_VALIDITY_VALID, 1700000000};
  s.fh_info = {NDMP9_VALIDITY_VALID, ~0ull - 1};
  char text[NDMFHDB_FSTAT_TEXT_SIZE];
  ndmp9_file_stat back;
  ASSERT_EQ(ndm_fstat_from_str(&back, ndm_fstat_to_str(&s, text)), 0);
  // Comparing the XDR encodings checks every value and every validity flag in one step.
  xdrproc_t codec = test::proc(xdr_ndmp9_file_stat);
  EXPECT_EQ(test::hex(test::encode_mem(codec, &back).value_or("")),
            test::hex(test::encode_mem(codec, &s).value_or("")))
      << text;
}

// An index log that keeps its lines as an index file holds them.
struct Captured_Log : ndmlog {
  // Each delivered line is kept as "tag msg", the form an index file stores.
  std::vector<std::string> lines;
  std::vector<int> levels;
  Captured_Log() : ndmlog{deliver, nullptr} {}
  static void deliver(ndmlog* l, const char* tag, int level, const char* msg) {
    auto* self = static_cast<Captured_Log*>(l);
    self->lines.push_back(std::string(tag) + " " + msg);
    self->levels.push_back(level);
  }
};

// Each writer's first output word is its tag letter followed by "Hf", "Hd", "Hn" or "Hr". Names
// are escaped, dir lines put the parent node first and the child node last, and root lines carry
// only the node. Every line is delivered at level 0.
TEST(FhdbWriters, FourLineFormats) {
  Captured_Log ix;
  ndmp9_file_stat dir = stat_of(NDMP9_FILE_DIR);
  EXPECT_EQ(ndmfhdb_add_file(&ix, 'D', "/vol/a b", &dir), 0);
  EXPECT_EQ(ndmfhdb_add_dir(&ix, 'D', "a b", 2, 5), 0);
  EXPECT_EQ(ndmfhdb_add_node(&ix, 'T', 5, &dir), 0);
  EXPECT_EQ(ndmfhdb_add_dir_node_root(&ix, 'D', 1ull << 40), 0);
  const std::vector<std::string> want = {
      "DHf /vol/a%20b UNIX fd m0644 u0",
      "DHd 2 a%20b UNIX 5",
      "THn 5 UNIX fd m0644 u0",
      "DHr 1099511627776",
  };
  EXPECT_EQ(ix.lines, want);
  EXPECT_EQ(ix.levels, std::vector<int>(4, 0));
}

// A name whose escaped form does not fit is logged cut after whole
// characters, and terminated: the line goes on with the attributes.
TEST(FhdbWriters, TooLongANameIsCut) {
  Captured_Log ix;
  ndmp9_file_stat reg = stat_of(NDMP9_FILE_REG);
  std::string name = "x" + std::string(400, ' ');
  ndmfhdb_add_file(&ix, 'D', name.c_str(), &reg);
  ndmfhdb_add_dir(&ix, 'D', name.c_str(), 7, 8);
  std::string cut = "x";
  // "x" plus 340 escapes is 1021 characters. Another "%20" would reach 1024, with no room left for
  // the NUL.
  for (int i = 0; i < 340; i++) cut += "%20";  // 1021 characters: one more escape is too many
  ASSERT_EQ(ix.lines.size(), 2u);
  EXPECT_EQ(ix.lines[0], "DHf " + cut + " UNIX f- m0644 u0 s10");
  EXPECT_EQ(ix.lines[1], "DHd 7 " + cut + " UNIX 8");
}

// Writes the lines, sorted by byte value, as an index file.
class Index_File {
 public:
  // With last_newline false, the last line has no newline, as an index cut short would be.
  explicit Index_File(std::vector<std::string> lines, bool last_newline = true) {
    std::sort(lines.begin(), lines.end());
    std::string path = dir_.file("index");
    FILE* out = fopen(path.c_str(), "w");
    for (size_t i = 0; i < lines.size(); i++) {
      fputs(lines[i].c_str(), out);
      if (last_newline || i + 1 < lines.size()) fputc('\n', out);
    }
    fclose(out);
    // The writer is closed first, so the reopened stream reads everything written.
    fp_ = fopen(path.c_str(), "r");
  }
  ~Index_File() { fclose(fp_); }
  FILE* fp() const { return fp_; }

 private:
  test::Temp_Dir dir_;
  FILE* fp_;
};

// Entries of a tree, through the writers: the root, 120 files under it, and
// each file's node.
std::vector<std::string> tree_index() {
  Captured_Log ix;
  ndmp9_file_stat dir = stat_of(NDMP9_FILE_DIR);
  ndmfhdb_add_dir_node_root(&ix, 'D', 2);
  ndmfhdb_add_dir(&ix, 'D', ".", 2, 2);
  ndmfhdb_add_dir(&ix, 'D', "..", 2, 2);
  ndmfhdb_add_dir(&ix, 'D', "sub dir", 2, 3);
  ndmfhdb_add_node(&ix, 'D', 2, &dir);
  ndmfhdb_add_node(&ix, 'D', 3, &dir);
  for (int i = 0; i < 120; i++) {
    ndmp9_file_stat reg = stat_of(NDMP9_FILE_REG);
    reg.fh_info = {NDMP9_VALIDITY_VALID, 1000ull + i};
    std::string name = "file " + std::to_string(100 + i);
    ndmfhdb_add_dir(&ix, 'D', name.c_str(), 3, 100 + i);
    ndmfhdb_add_node(&ix, 'D', 100 + i, &reg);
  }
  return ix.lines;
}

TEST(FhdbSearch, FirstAndLastLinesOfALargeIndex) {
  std::vector<std::string> lines = tree_index();
  std::sort(lines.begin(), lines.end());
  size_t bytes = 0;
  for (const std::string& l : lines) bytes += l.size() + 1;
  // The index must be larger than 4096 bytes, so the search takes the path the small index does
  // not.
  ASSERT_GT(bytes, 2048u * 2);
  Index_File index(lines);

  // ndmbstf_first returns the matched line's length, or 0 when no line starts with the key but
  // later lines exist. It returns -1 when the key sorts after every line. A key prefix such as
  // "DHd 2 " or "DHr " finds the first line it starts.
  char buf[NDMFHDB_LINE_SIZE];
  const struct {
    std::string key;
    int want_rc;
    std::string want_line;
  } cases[] = {
      {lines.front(), int(lines.front().size()), lines.front()},
      {"DHd 2 ", int(lines.front().size()), lines.front()},
      {lines.back(), int(lines.back().size()), lines.back()},
      {"DHr ", int(lines.back().size()), lines.back()},
      {lines[lines.size() / 2], int(lines[lines.size() / 2].size()), lines[lines.size() / 2]},
      {"DHn 99 UNIX ", 0, ""},
      {"A", 0, ""},     // sorts before every line
      {"DHz", -1, ""},  // after every line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    int rc = ndmbstf_first(index.fp(), c.key.c_str(), buf, sizeof buf);
    EXPECT_EQ(rc, c.want_rc);
    if (rc > 0) {
      EXPECT_EQ(std::string(buf), c.want_line);
    }
  }
  // A key matching many lines finds the first, and the next ones follow.
  ASSERT_GT(ndmbstf_first(index.fp(), "DHn 1", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "DHn 100 UNIX f- m0644 u0 s10 @1000");
  ASSERT_GT(ndmbstf_next(index.fp(), "DHn 1", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "DHn 101 UNIX f- m0644 u0 s10 @1001");
}

// Below 2049 bytes the search reads forward from the first line, the one
// at the lower bound included.
TEST(FhdbSearch, SmallIndexFromTheFirstLine) {
  // The three lines start at bytes 0, 15 and 30, each 14 characters plus a newline.
  Index_File index({"DHd 1 a UNIX 2", "DHd 1 b UNIX 3", "DHr 1"});
  char buf[64];
  EXPECT_EQ(ndmbstf_first(index.fp(), "DHd 1 a ", buf, sizeof buf), 14);
  EXPECT_STREQ(buf, "DHd 1 a UNIX 2");
  // A lower bound of 15 starts the search at the second line, so "DHd 1 a" at byte 0 is no longer
  // found.
  EXPECT_EQ(ndmbstf_first_with_bounds(index.fp(), "DHd 1 b", buf, sizeof buf, 15, 0), 14);
  EXPECT_EQ(ndmbstf_first_with_bounds(index.fp(), "DHd 1 a", buf, sizeof buf, 15, 0), 0);
  // From inside the last line no line starts before the end.
  EXPECT_EQ(ndmbstf_first_with_bounds(index.fp(), "DHr", buf, sizeof buf, 32, 0), -1);
}

// The long line is cut to 14 characters in the 16-byte buffer, and its length is reported as 14.
// "DHr 1" has no newline, and both ndmbstf_next and ndmbstf_first report -2 when looking for it.
// At end of file, ndmbstf_getline gives -1.
TEST(FhdbSearch, LinesTooLongOrUnterminated) {
  Index_File index({"DHd " + std::string(100, 'a'), "DHr 1"}, false);
  char buf[16];
  EXPECT_EQ(ndmbstf_first(index.fp(), "DHd a", buf, sizeof buf), 14);
  EXPECT_EQ(std::string(buf), "DHd " + std::string(10, 'a'));
  EXPECT_EQ(ndmbstf_next(index.fp(), "DHr", buf, sizeof buf), -2);
  EXPECT_EQ(ndmbstf_getline(index.fp(), buf, sizeof buf), -1);
  EXPECT_EQ(ndmbstf_first(index.fp(), "DHr", buf, sizeof buf), -2);
}

// ndmbstf_compare compares only as far as the key goes, so a key that is a prefix of the line
// compares equal. ndmbstf_match gives 1 for such a prefix and 0 otherwise.
TEST(FhdbSearch, Compare) {
  EXPECT_EQ(ndmbstf_compare("DHf", "DHf /a"), 0);
  EXPECT_LT(ndmbstf_compare("DHd", "DHf"), 0);
  EXPECT_GT(ndmbstf_compare("DHf /a", "DHf"), 0);
  EXPECT_GT(ndmbstf_compare("\xe9", "a"), 0);  // bytes compare unsigned
  EXPECT_EQ(ndmbstf_match("DH", "DHr 1"), 1);
  EXPECT_EQ(ndmbstf_match("DHr 2", "DHr 1"), 0);
}

TEST(FhdbLookup, ByDirectoryAndNodeLines) {
  Index_File index(tree_index());
  ndmfhdb db;
  ASSERT_EQ(ndmfhdb_open(index.fp(), &db), 0);
  // The "DHr" line makes the lookup use dir and node lines, rooted at node 2.
  EXPECT_EQ(db.use_dir_node, 1);
  EXPECT_EQ(db.root_node, 2u);

  // A path may be absolute or relative, and repeated or trailing slashes are ignored. lookup
  // returns 1 when found and 0 when not. "/" finds the root directory.
  const struct {
    const char* path;
    int want_rc;
    ndmp9_file_type want_type;
    ndmp9_u_quad want_fh_info;
  } cases[] = {
      {"/sub dir/file 100", 1, NDMP9_FILE_REG, 1000},
      {"sub dir//file 219/", 1, NDMP9_FILE_REG, 1119},
      {"/sub dir", 1, NDMP9_FILE_DIR, 0},
      {"/", 1, NDMP9_FILE_DIR, 0},
      {"/sub dir/file 220", 0, NDMP9_FILE_DIR, 0},
      {"/nothing/file 100", 0, NDMP9_FILE_DIR, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ndmp9_file_stat fstat{};
    EXPECT_EQ(ndmfhdb_lookup(&db, c.path, &fstat), c.want_rc);
    if (c.want_rc == 1) {
      EXPECT_EQ(fstat.ftype, c.want_type);
      EXPECT_EQ(fstat.fh_info.value, c.want_fh_info);
    }
  }

  ndmp9_name nlist[] = {{const_cast<char*>("/sub dir/file 142"), nullptr, {}},
                        {const_cast<char*>("/sub dir/none"), nullptr, {}},
                        {const_cast<char*>("/sub dir"), nullptr, {}}};
  // Only names found with a valid fh_info are filled and counted. "/sub dir" exists, but its node
  // line has no "@", so it stays invalid like the missing name.
  EXPECT_EQ(ndmfhdb_add_fh_info_to_nlist(index.fp(), nlist, 3), 1);
  EXPECT_EQ(nlist[0].fh_info.valid, NDMP9_VALIDITY_VALID);
  EXPECT_EQ(nlist[0].fh_info.value, 1042u);
  EXPECT_EQ(nlist[1].fh_info.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(nlist[2].fh_info.valid, NDMP9_VALIDITY_INVALID);
}

// An index of file lines alone is rooted at the node of "/", which the
// attribute text of a written line does not carry but may.
TEST(FhdbLookup, ByFileLines) {
  Captured_Log ix;
  ndmp9_file_stat file = stat_of(NDMP9_FILE_REG);
  file.fh_info = {NDMP9_VALIDITY_VALID, 77};
  ndmfhdb_add_file(&ix, 'D', "/a%b c", &file);
  // The line for "/" is added by hand because the writer's text never holds "i".
  ix.lines.push_back("DHf / UNIX fd m0755 i64");
  Index_File index(ix.lines);
  ndmfhdb db;
  ASSERT_EQ(ndmfhdb_open(index.fp(), &db), 0);
  // With no "DHr" line, lookup works from "DHf" lines. The root node is read from the "i64" in the
  // "/" line.
  EXPECT_EQ(db.use_dir_node, 0);
  EXPECT_EQ(db.root_node, 64u);
  ndmp9_file_stat fstat;
  // The '%' was escaped when written, so the literal name is found. A shorter prefix of that name
  // is not.
  EXPECT_EQ(ndmfhdb_lookup(&db, "/a%b c", &fstat), 1);
  EXPECT_EQ(fstat.fh_info.value, 77u);
  EXPECT_EQ(ndmfhdb_lookup(&db, "/a%b", &fstat), 0);
}

TEST(FhdbLookup, DamagedOrRootlessIndexes) {
  {
    Index_File index({"DHf /x UNIX f-"});
    ndmfhdb db;
    // Without a root line or a "/" file line, open fails with -1, and filling a name list reports
    // -31.
    EXPECT_EQ(ndmfhdb_open(index.fp(), &db), -1);
    ndmp9_name name{const_cast<char*>("/x"), nullptr, {}};
    EXPECT_EQ(ndmfhdb_add_fh_info_to_nlist(index.fp(), &name, 1), -31);
  }
  {
    Index_File index({"DHd 2 a UNIX 3x", "DHn 2 UNIX fd", "DHr 2"});
    ndmfhdb db;
    ASSERT_EQ(ndmfhdb_open(index.fp(), &db), 0);
    ndmp9_file_stat fstat;
    // "3x" is not a node number, so the dir line is rejected with -10.
    EXPECT_EQ(ndmfhdb_lookup(&db, "/a", &fstat), -10);
  }
  {
    Index_File index({"DHd 2 a UNIX 3", "DHn 3 UNIX fd q", "DHr 2"});
    ndmfhdb db;
    ASSERT_EQ(ndmfhdb_open(index.fp(), &db), 0);
    ndmp9_file_stat fstat;
    // The node line's unknown field "q" fails attribute parsing. The -13 is the same code
    // ndm_fstat_from_str gives.
    EXPECT_EQ(ndmfhdb_lookup(&db, "/a", &fstat), -13);
  }
}

}  // namespace
