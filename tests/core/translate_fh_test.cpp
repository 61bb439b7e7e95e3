// File-history posts: the UNIX name and statistics that versions 3 and 4
// pick from their lists, the node that version 2 carries beside its
// statistics, and empty posts.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "translated_body.h"

namespace {

using test::text;
using test::Translated;

// Builds a version 3 name of UNIX type, the only kind whose string the translator takes as the
// version 9 path.
ndmp3_file_name v3_unix_name(const char* path) {
  ndmp3_file_name n{};
  n.fs_type = NDMP3_FS_UNIX;
  n.ndmp3_file_name_u.unix_name = text(path);
  return n;
}

// Builds an NT name, which the translator skips when it looks for the path; the cases place it
// first to show that the first UNIX name is chosen, not the first name.
ndmp3_file_name v3_nt_name(const char* path) {
  ndmp3_file_name n{};
  n.fs_type = NDMP3_FS_NT;
  n.ndmp3_file_name_u.nt_name = {text(path), text("DOS")};
  return n;
}

// Fixes owner, group, mode, size and links so that only the file system, type and mtime vary
// between cases. Links of 3 shows which entry was picked: 3 means a UNIX entry, 0 means none was
// found.
ndmp3_file_stat v3_stat(ndmp3_fs_type fs, ndmp3_file_type type, u_long mtime) {
  ndmp3_file_stat s{};
  s.fs_type = fs;
  s.ftype = type;
  s.mtime = mtime;
  s.owner = 10;
  s.group = 20;
  s.fattr = 0755;
  s.size = 99;
  s.links = 3;
  return s;
}

// In the expected values, the first UNIX name and the first UNIX statistics entry are chosen
// wherever they stand in their lists. With no UNIX name the path becomes "no-unix-name". With no
// UNIX statistics the entry becomes a directory with zeros. In the second case the NT symlink
// entry with mtime 1 comes first, yet REG with mtime 2 wins.
TEST(TranslateFh, Version3FilesPickTheirUnixNameAndStatistics) {
  const struct {
    const char* name;
    std::vector<ndmp3_file_name> names;
    std::vector<ndmp3_file_stat> stats;
    const char* want_path;
    ndmp9_file_type want_type;
    u_long want_mtime;
    u_long want_links;
  } cases[] = {
      {"only an NT name", {v3_nt_name("C:\\a")}, {v3_stat(NDMP3_FS_UNIX, NDMP3_FILE_REG, 5)},
       "no-unix-name", NDMP9_FILE_REG, 5, 3},
      {"the UNIX name after an NT one",
       {v3_nt_name("C:\\a"), v3_unix_name("/vol/a"), v3_unix_name("/vol/b")},
       {v3_stat(NDMP3_FS_NT, NDMP3_FILE_SLINK, 1), v3_stat(NDMP3_FS_UNIX, NDMP3_FILE_REG, 2)},
       "/vol/a", NDMP9_FILE_REG, 2, 3},
      // Statistics of nothing: a directory with every time, id and size 0.
      {"no UNIX statistics", {v3_unix_name("/vol/a")}, {v3_stat(NDMP3_FS_NT, NDMP3_FILE_REG, 1)},
       "/vol/a", NDMP9_FILE_DIR, 0, 0},
      {"no names and no statistics", {}, {}, "no-unix-name", NDMP9_FILE_DIR, 0, 0},
  };
  // SCOPED_TRACE tags any failure in this pass with the case name, since all cases share the same
  // checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vectors' buffers are lent through const_cast without being copied. The file's node 42
    // and position 4200 sit outside the statistics, so every case expects them back as valid
    // whatever entry is picked.
    ndmp3_file file{{static_cast<u_int>(c.names.size()), const_cast<ndmp3_file_name*>(c.names.data())},
                    {static_cast<u_int>(c.stats.size()), const_cast<ndmp3_file_stat*>(c.stats.data())},
                    42,
                    4200};
    ndmp3_fh_add_file_request src{{1, &file}};
    // The translator fills dst.v, and dst-> reads the same version 9 body.
    Translated<ndmp9_fh_add_file_request> dst(xdr_ndmp9_fh_add_file_request);
    // A return of 0 means the post translated.
    EXPECT_EQ(ndmp_3to9_fh_add_file_request(&src, &dst.v), 0);
    ASSERT_EQ(dst->files.files_len, 1u);
    const ndmp9_file& got = dst->files.files_val[0];
    EXPECT_STREQ(got.unix_path, c.want_path);
    EXPECT_EQ(got.fstat.ftype, c.want_type);
    // Every time, id, mode and links field is marked valid, even in the cases with no UNIX
    // statistics. Validity alone therefore does not tell the zeroed fallback from a real entry.
    for (const ndmp9_valid_u_long* v : {&got.fstat.mtime, &got.fstat.atime, &got.fstat.ctime,
                                        &got.fstat.uid, &got.fstat.gid, &got.fstat.mode,
                                        &got.fstat.links})
      EXPECT_EQ(v->valid, NDMP9_VALIDITY_VALID);
    EXPECT_EQ(got.fstat.mtime.value, c.want_mtime);
    EXPECT_EQ(got.fstat.links.value, c.want_links);
    EXPECT_EQ(got.fstat.size.valid, NDMP9_VALIDITY_VALID);
    EXPECT_EQ(got.fstat.node.valid, NDMP9_VALIDITY_VALID);
    EXPECT_EQ(got.fstat.node.value, 42u);
    EXPECT_EQ(got.fstat.fh_info.valid, NDMP9_VALIDITY_VALID);
    EXPECT_EQ(got.fstat.fh_info.value, 4200u);
  }
}

// Version 4 picks UNIX names the way version 3 does. The second half shows the statistics'
// unsupported mask and the all-ones node and position becoming invalid fields.
TEST(TranslateFh, Version4DirectoriesAndNodes) {
  ndmp4_file_name nt{};
  nt.fs_type = NDMP4_FS_NT;
  ndmp4_file_name unix_name{};
  unix_name.fs_type = NDMP4_FS_UNIX;
  unix_name.ndmp4_file_name_u.unix_name = text("sub dir");
  ndmp4_file_name names[] = {nt, unix_name};
  // The first directory lists both names. The second has a list length of 1, so it sees only the
  // NT name and falls back to "no-unix-name". The two numbers after each list are node and parent,
  // as the checks read back 7 and 2.
  ndmp4_dir dirs[] = {{{2, names}, 7, 2}, {{1, names}, 8, 2}};
  ndmp4_fh_add_dir_post dir_post{{2, dirs}};
  Translated<ndmp9_fh_add_dir_request> v9_dirs(xdr_ndmp9_fh_add_dir_request);
  EXPECT_EQ(ndmp_4to9_fh_add_dir_request(&dir_post, &v9_dirs.v), 0);
  ASSERT_EQ(v9_dirs->dirs.dirs_len, 2u);
  EXPECT_STREQ(v9_dirs->dirs.dirs_val[0].unix_name, "sub dir");
  EXPECT_EQ(v9_dirs->dirs.dirs_val[0].node, 7u);
  EXPECT_EQ(v9_dirs->dirs.dirs_val[0].parent, 2u);
  EXPECT_STREQ(v9_dirs->dirs.dirs_val[1].unix_name, "no-unix-name");

  // The version 4 mask of absent values, and absent node and position.
  ndmp4_file_stat stat{};
  stat.fs_type = NDMP4_FS_UNIX;
  stat.ftype = NDMP4_FILE_DIR;
  // The checks below show bit 0x1 making atime invalid and bit 0x4 making gid invalid. ctime,
  // whose bit is not set, stays valid.
  stat.unsupported = 0x1 | 0x4;
  // All-ones node and position mark both as absent, and they come out with invalid validity.
  ndmp4_node node{{1, &stat}, ~ndmp4_u_quad(0), ~ndmp4_u_quad(0)};
  ndmp4_fh_add_node_post node_post{{1, &node}};
  Translated<ndmp9_fh_add_node_request> v9_nodes(xdr_ndmp9_fh_add_node_request);
  EXPECT_EQ(ndmp_4to9_fh_add_node_request(&node_post, &v9_nodes.v), 0);
  // The node list is read without a length check because the post holds exactly one node.
  const ndmp9_file_stat& got = v9_nodes->nodes.nodes_val[0].fstat;
  EXPECT_EQ(got.atime.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(got.ctime.valid, NDMP9_VALIDITY_VALID);
  EXPECT_EQ(got.gid.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(got.node.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(got.fh_info.valid, NDMP9_VALIDITY_INVALID);
}

// Going back, each entry gets lists of one UNIX name and one UNIX
// statistics entry, with the node and position whatever their validity.
TEST(TranslateFh, Version9ToVersion3Lists) {
  // In this direction the node is marked invalid and the position valid, yet both values arrive on
  // the wire. This shows that validity is not consulted when going back.
  ndmp9_file_stat stat{};
  stat.ftype = NDMP9_FILE_REG;
  stat.node = {NDMP9_VALIDITY_INVALID, 12};
  stat.fh_info = {NDMP9_VALIDITY_VALID, 34};
  ndmp9_file file{text("/vol/a"), stat};
  ndmp9_fh_add_file_request src{{1, &file}};
  Translated<ndmp3_fh_add_file_request> dst(xdr_ndmp3_fh_add_file_request);
  EXPECT_EQ(ndmp_9to3_fh_add_file_request(&src, &dst.v), 0);
  const ndmp3_file& got = dst->files.files_val[0];
  ASSERT_EQ(got.names.names_len, 1u);
  // The single name and the single statistics entry are both typed UNIX, whatever the version 9
  // entry held.
  EXPECT_EQ(got.names.names_val[0].fs_type, NDMP3_FS_UNIX);
  EXPECT_STREQ(got.names.names_val[0].ndmp3_file_name_u.unix_name, "/vol/a");
  ASSERT_EQ(got.stats.stats_len, 1u);
  EXPECT_EQ(got.stats.stats_val[0].fs_type, NDMP3_FS_UNIX);
  EXPECT_EQ(got.stats.stats_val[0].ftype, NDMP3_FILE_REG);
  EXPECT_EQ(got.node, 12u);
  EXPECT_EQ(got.fh_info, 34u);
}

// Version 2 sends the node number beside its statistics, and it arrives as a valid fstat.node.
// Links become invalid because version 2 statistics have none, and the all-ones fh_info becomes
// invalid.
TEST(TranslateFh, Version2NodeCarriesTheNode) {
  ndmp2_unix_file_stat stat{};
  stat.ftype = NDMP2_FILE_REG;
  stat.size = 10;
  stat.fh_info = ~ndmp2_u_quad(0);
  ndmp2_fh_unix_node node{stat, 5};
  ndmp2_fh_add_unix_node_request src{{1, &node}};
  Translated<ndmp9_fh_add_node_request> dst(xdr_ndmp9_fh_add_node_request);
  EXPECT_EQ(ndmp_2to9_fh_add_unix_node_request(&src, &dst.v), 0);
  const ndmp9_file_stat& got = dst->nodes.nodes_val[0].fstat;
  EXPECT_EQ(got.node.valid, NDMP9_VALIDITY_VALID);
  EXPECT_EQ(got.node.value, 5u);
  EXPECT_EQ(got.links.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(got.fh_info.valid, NDMP9_VALIDITY_INVALID);
  EXPECT_EQ(got.size.value, 10u);

  // Back, the node of the statistics whatever its validity.
  ndmp9_node v9{got};
  v9.fstat.node = {NDMP9_VALIDITY_INVALID, 6};
  ndmp9_fh_add_node_request back{{1, &v9}};
  Translated<ndmp2_fh_add_unix_node_request> wire(xdr_ndmp2_fh_add_unix_node_request);
  EXPECT_EQ(ndmp_9to2_fh_add_unix_node_request(&back, &wire.v), 0);
  EXPECT_EQ(wire->nodes.nodes_val[0].node, 6u);
}

// Version 2 numbers nodes in 32 bits: a larger number fails the post
// rather than name another node.
TEST(TranslateFh, Version2RefusesNodesBeyond32Bits) {
  // big is 2^32+1: cut to 32 bits it would read 1 and name a different node. top is 2^32-1, the
  // largest value that fits.
  const ndmp9_u_quad big = 0x100000001ull, top = 0xFFFFFFFFull;
  const struct {
    ndmp9_u_quad node, parent;
    int rc;
  } dirs[] = {{top, 2, 0}, {big, 2, -1}, {3, big, -1}};
  for (const auto& c : dirs) {
    SCOPED_TRACE(c.node);
    SCOPED_TRACE(c.parent);
    ndmp9_dir dir{text("d"), c.node, c.parent};
    ndmp9_fh_add_dir_request src{{1, &dir}};
    Translated<ndmp2_fh_add_unix_dir_request> wire(xdr_ndmp2_fh_add_unix_dir_request);
    EXPECT_EQ(ndmp_9to2_fh_add_unix_dir_request(&src, &wire.v), c.rc);
    if (c.rc == 0) {
      // The largest 32-bit node passes through unchanged.
      EXPECT_EQ(wire->dirs.dirs_val[0].node, top);
    }
  }
  // The same 32-bit limit holds for the node carried in node posts.
  for (ndmp9_u_quad n : {top, big}) {
    SCOPED_TRACE(n);
    ndmp9_node node{};
    node.fstat.node = {NDMP9_VALIDITY_VALID, n};
    ndmp9_fh_add_node_request src{{1, &node}};
    Translated<ndmp2_fh_add_unix_node_request> wire(xdr_ndmp2_fh_add_unix_node_request);
    EXPECT_EQ(ndmp_9to2_fh_add_unix_node_request(&src, &wire.v), n == top ? 0 : -1);
  }
}

// All three cases check one rule in different directions and message kinds: an empty post gives a
// zero length and a null array, not an allocated empty one.
TEST(TranslateFh, EmptyPostsGiveEmptyLists) {
  const struct {
    const char* name;
    std::function<int(u_int* len, bool* has_array)> run;
  } cases[] = {
      {"version 2 paths",
       [](u_int* len, bool* has) {
         // An empty list with a null pointer is the input the translator must accept.
         ndmp2_fh_add_unix_path_request src{{0, nullptr}};
         Translated<ndmp9_fh_add_file_request> d(xdr_ndmp9_fh_add_file_request);
         int rc = ndmp_2to9_fh_add_unix_path_request(&src, &d.v);
         *len = d->files.files_len;
         *has = d->files.files_val != nullptr;
         return rc;
       }},
      {"version 3 directories",
       [](u_int* len, bool* has) {
         ndmp3_fh_add_dir_request src{{0, nullptr}};
         Translated<ndmp9_fh_add_dir_request> d(xdr_ndmp9_fh_add_dir_request);
         int rc = ndmp_3to9_fh_add_dir_request(&src, &d.v);
         *len = d->dirs.dirs_len;
         *has = d->dirs.dirs_val != nullptr;
         return rc;
       }},
      {"version 9 nodes to version 4",
       [](u_int* len, bool* has) {
         ndmp9_fh_add_node_request src{{0, nullptr}};
         Translated<ndmp4_fh_add_node_post> d(xdr_ndmp4_fh_add_node_post);
         int rc = ndmp_9to4_fh_add_node_request(&src, &d.v);
         *len = d->nodes.nodes_len;
         *has = d->nodes.nodes_val != nullptr;
         return rc;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs are preset to non-empty values, so the checks prove the lambda overwrote them.
    u_int len = 99;
    bool has_array = true;
    EXPECT_EQ(c.run(&len, &has_array), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(has_array);
  }
}

}  // namespace
