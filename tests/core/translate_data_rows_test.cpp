// Every row of the data service, notification, log and file-history
// messages in each version's table, through the translators its row names:
// a version 9 body goes to the wire, is encoded and decoded there, and comes
// back equal to what it was (or to what the version can carry). The same
// bodies with each allocation failing in turn must fail the translation and
// leave nothing the free walk misses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "failing_allocation.h"
#include "ndmp/core/ndmp_msg_buf.h"
#include "ndmp/core/ndmp_translate.h"
#include "ndmp/core/ndmp_xmt.h"
#include "support/xdr_streams.h"
#include "support/zeroed_body.h"
#include "translated_body.h"

namespace {

using test::Owned_Body;
using test::text;

// All ones in 32 and 64 bits. Absent fields are set to these so that expected bodies match what a
// wire trip gives back.
const u_long absent_long = 0xFFFFFFFFul;
const ndmp9_u_quad absent_quad = ~ndmp9_u_quad(0);

// Views the message union as one of its member types. Every sample reads and writes bodies through
// it.
template <typename T>
T& as(ndmp_msg_body& u) {
  return *reinterpret_cast<T*>(&u);
}

// Source bodies of version 9, pointing at literals and static arrays.
ndmp9_pval env[] = {{text("LEVEL"), text("0")}, {text("HIST"), text("y")}};

// A TCP address used by several samples. The trip adjustments show which versions drop it.
ndmp9_addr tcp_addr() {
  ndmp9_addr a{};
  a.addr_type = NDMP9_ADDR_TCP;
  a.ndmp9_addr_u.tcp_addr = {0x7f000001, 10000};
  return a;
}

// The two names carry their last field once valid and once invalid, so both validity states cross
// the wire.
ndmp9_name names[] = {
    {text("/vol/a"), text("/restore/vol/a"), {NDMP9_VALIDITY_VALID, 5}},
    {text("/vol/b"), text("/restore/vol/b"), {NDMP9_VALIDITY_INVALID, absent_quad}},
};

// What a version 3 recover name makes of these: the destination directory
// and the original path are joined again.
ndmp9_name names_after_v3[] = {
    {text("/vol/a"), text("/restore//vol/a"), {NDMP9_VALIDITY_VALID, 5}},
    {text("/vol/b"), text("/restore//vol/b"), {NDMP9_VALIDITY_INVALID, absent_quad}},
};

// Every field is valid. The size 1 << 33 does not fit in 32 bits, so truncation would show.
// fh_info is derived from node, so each entry differs.
ndmp9_file_stat full_stat(ndmp9_file_type type, ndmp9_u_quad node) {
  ndmp9_file_stat s{};
  s.ftype = type;
  s.mtime = {NDMP9_VALIDITY_VALID, 1700000000};
  s.atime = {NDMP9_VALIDITY_VALID, 1700000001};
  s.ctime = {NDMP9_VALIDITY_VALID, 1700000002};
  s.uid = {NDMP9_VALIDITY_VALID, 1000};
  s.gid = {NDMP9_VALIDITY_VALID, 100};
  s.mode = {NDMP9_VALIDITY_VALID, 0644};
  s.size = {NDMP9_VALIDITY_VALID, 1ull << 33};
  s.links = {NDMP9_VALIDITY_VALID, 2};
  s.node = {NDMP9_VALIDITY_VALID, node};
  s.fh_info = {NDMP9_VALIDITY_VALID, 4096 * node};
  return s;
}

// Absent values as the wires carry them: all ones.
ndmp9_file_stat sparse_stat() {
  // Starts from a full directory stat and makes six fields invalid with all-ones values.
  ndmp9_file_stat s = full_stat(NDMP9_FILE_DIR, 0);
  s.atime = {NDMP9_VALIDITY_INVALID, absent_long};
  s.ctime = {NDMP9_VALIDITY_INVALID, absent_long};
  s.gid = {NDMP9_VALIDITY_INVALID, absent_long};
  s.links = {NDMP9_VALIDITY_INVALID, absent_long};
  s.node = {NDMP9_VALIDITY_INVALID, absent_quad};
  s.fh_info = {NDMP9_VALIDITY_INVALID, absent_quad};
  return s;
}

// The names contain a space and a percent sign. No adjustment is applied to them, so they must
// come back byte for byte.
ndmp9_file files[] = {{text("/vol/a b"), full_stat(NDMP9_FILE_REG, 7)},
                      {text("/vol/%dir"), sparse_stat()}};
// Entries for "." and ".." plus a name containing a space and a percent sign.
ndmp9_dir dirs[] = {{text("."), 2, 2}, {text(".."), 2, 2}, {text("a b%c"), 5, 2}};
ndmp9_node nodes[] = {{full_stat(NDMP9_FILE_SLINK, 5)}, {full_stat(NDMP9_FILE_DIR, 2)}};

// Version 2 statistics carry neither link count nor node.
void without_links_and_node(ndmp9_file_stat* s, bool keep_node) {
  // Links is always reset. Node is kept only when the caller asks, as the add-node sample does.
  // Invalid with zero is what a version 2 trip returns here.
  s->links = {NDMP9_VALIDITY_INVALID, 0};
  if (!keep_node) s->node = {NDMP9_VALIDITY_INVALID, 0};
}

// A null after_trip means the trip must return the body exactly as built.
struct Sample {
  // Fills a zeroed version 9 body.
  std::function<void(ndmp_msg_body&)> build;
  // What a trip through version v gives back, where it differs.
  std::function<void(int v, ndmp_msg_body&)> after_trip;
};

// For replies whose only content is the error code.
void just_error(ndmp_msg_body& u) { as<ndmp9_error>(u) = NDMP9_ILLEGAL_STATE_ERR; }

// Samples by version 9 message, request or reply.
const std::map<std::pair<int, bool>, Sample>& samples() {
  // The table is built once, by a lambda run on the first call, and shared by every test.
  static const std::map<std::pair<int, bool>, Sample> table = [] {
    std::map<std::pair<int, bool>, Sample> t;
    auto request = [&t](int msg, Sample s) { t[{msg, false}] = std::move(s); };
    auto reply = [&t](int msg, Sample s) { t[{msg, true}] = std::move(s); };
    for (int msg : {NDMP9_DATA_START_BACKUP, NDMP9_DATA_START_RECOVER, NDMP9_DATA_ABORT,
                    NDMP9_DATA_STOP, NDMP9_DATA_CONNECT, NDMP9_DATA_START_RECOVER_FILEHIST})
      reply(msg, {just_error, nullptr});

    reply(NDMP9_DATA_GET_STATE, {[](ndmp_msg_body& u) {
                                   auto& b = as<ndmp9_data_get_state_reply>(u);
                                   b.error = NDMP9_NO_ERR;
                                   b.operation = NDMP9_DATA_OP_RECOVER;
                                   b.state = NDMP9_DATA_STATE_ACTIVE;
                                   b.halt_reason = NDMP9_DATA_HALT_NA;
                                   b.bytes_processed = 1ull << 35;
                                   b.est_bytes_remain = {NDMP9_VALIDITY_VALID, 100};
                                   b.est_time_remain = {NDMP9_VALIDITY_INVALID, absent_long};
                                   b.data_connection_addr = tcp_addr();
                                   b.read_offset = 1;
                                   b.read_length = 2;
                                 },
                                 nullptr});
    // Versions 3 and 4 return the address as AS_CONNECTED with the rest zeroed. Version 2 keeps it
    // as sent.
    request(NDMP9_DATA_START_BACKUP, {[](ndmp_msg_body& u) {
                                        auto& b = as<ndmp9_data_start_backup_request>(u);
                                        b.bu_type = text("dump");
                                        b.env = {2, env};
                                        b.addr = tcp_addr();
                                      },
                                      [](int v, ndmp_msg_body& u) {
                                        if (v == 2) return;
                                        auto& b = as<ndmp9_data_start_backup_request>(u);
                                        b.addr = {};
                                        b.addr.addr_type = NDMP9_ADDR_AS_CONNECTED;
                                      }});
    // Shared by both recover requests. Version 3 also rewrites the names, as the arrays above
    // show.
    Sample recover{[](ndmp_msg_body& u) {
                     auto& b = as<ndmp9_data_start_recover_request>(u);
                     b.env = {2, env};
                     b.nlist = {2, names};
                     b.bu_type = text("tar");
                     b.addr = tcp_addr();
                   },
                   [](int v, ndmp_msg_body& u) {
                     auto& b = as<ndmp9_data_start_recover_request>(u);
                     if (v == 2) return;
                     b.addr = {};
                     b.addr.addr_type = NDMP9_ADDR_AS_CONNECTED;
                     if (v == 3) b.nlist = {2, names_after_v3};
                   }};
    request(NDMP9_DATA_START_RECOVER, recover);
    request(NDMP9_DATA_START_RECOVER_FILEHIST, recover);
    reply(NDMP9_DATA_GET_ENV, {[](ndmp_msg_body& u) {
                                 auto& b = as<ndmp9_data_get_env_reply>(u);
                                 b.error = NDMP9_NO_ERR;
                                 b.env = {2, env};
                               },
                               nullptr});
    request(NDMP9_DATA_LISTEN, {[](ndmp_msg_body& u) {
                                  as<ndmp9_data_listen_request>(u).addr_type = NDMP9_ADDR_TCP;
                                },
                                nullptr});
    reply(NDMP9_DATA_LISTEN, {[](ndmp_msg_body& u) {
                                auto& b = as<ndmp9_data_listen_reply>(u);
                                b.error = NDMP9_NO_ERR;
                                b.data_connection_addr = tcp_addr();
                              },
                              nullptr});
    request(NDMP9_DATA_CONNECT,
            {[](ndmp_msg_body& u) { as<ndmp9_data_connect_request>(u).addr = tcp_addr(); },
             nullptr});

    request(NDMP9_NOTIFY_DATA_HALTED, {[](ndmp_msg_body& u) {
                                         as<ndmp9_notify_data_halted_request>(u).reason =
                                             NDMP9_DATA_HALT_SUCCESSFUL;
                                       },
                                       nullptr});
    request(NDMP9_NOTIFY_CONNECTED,
            {[](ndmp_msg_body& u) {
               as<ndmp9_notify_connected_request>(u) = {NDMP9_SHUTDOWN, 4, text("bye")};
             },
             nullptr});
    request(NDMP9_NOTIFY_MOVER_HALTED, {[](ndmp_msg_body& u) {
                                          as<ndmp9_notify_mover_halted_request>(u).reason =
                                              NDMP9_MOVER_HALT_CONNECT_CLOSED;
                                        },
                                        nullptr});
    request(NDMP9_NOTIFY_MOVER_PAUSED, {[](ndmp_msg_body& u) {
                                          as<ndmp9_notify_mover_paused_request>(u) = {
                                              NDMP9_MOVER_PAUSE_EOM, 1ull << 40};
                                        },
                                        nullptr});
    request(NDMP9_NOTIFY_DATA_READ, {[](ndmp_msg_body& u) {
                                       as<ndmp9_notify_data_read_request>(u) = {1ull << 41, 4096};
                                     },
                                     nullptr});

    request(NDMP9_LOG_FILE, {[](ndmp_msg_body& u) {
                               as<ndmp9_log_file_request>(u) = {text("/vol/a"),
                                                                NDMP9_RECOVERY_FAILED_NOT_FOUND};
                             },
                             nullptr});
    request(NDMP9_LOG_MESSAGE, {[](ndmp_msg_body& u) {
                                  as<ndmp9_log_message_request>(u) = {
                                      NDMP9_LOG_WARNING, 7, text("disk almost full"),
                                      {NDMP9_VALIDITY_VALID, 17}};
                                },
                                [](int v, ndmp_msg_body& u) {
                                  // Version 3 returns the associated sequence as invalid and all
                                  // ones.
                                  if (v == 3)
                                    as<ndmp9_log_message_request>(u).associated_message_sequence =
                                        {NDMP9_VALIDITY_INVALID, absent_long};
                                }});

    request(NDMP9_FH_ADD_FILE,
            {[](ndmp_msg_body& u) { as<ndmp9_fh_add_file_request>(u).files = {2, files}; },
             [](int v, ndmp_msg_body& u) {
               if (v != 2) return;
               // Static, because the expected body points at it after the lambda returns. The copy
               // keeps the shared files array untouched.
               static ndmp9_file v2_files[2];
               std::memcpy(v2_files, files, sizeof files);
               for (ndmp9_file& f : v2_files) without_links_and_node(&f.fstat, false);
               as<ndmp9_fh_add_file_request>(u).files = {2, v2_files};
             }});
    request(NDMP9_FH_ADD_DIR,
            {[](ndmp_msg_body& u) { as<ndmp9_fh_add_dir_request>(u).dirs = {3, dirs}; }, nullptr});
    request(NDMP9_FH_ADD_NODE,
            {[](ndmp_msg_body& u) { as<ndmp9_fh_add_node_request>(u).nodes = {2, nodes}; },
             [](int v, ndmp_msg_body& u) {
               if (v != 2) return;
               // As for files, but node is kept because a version 2 node entry carries it.
               static ndmp9_node v2_nodes[2];
               std::memcpy(v2_nodes, nodes, sizeof nodes);
               for (ndmp9_node& n : v2_nodes) without_links_and_node(&n.fstat, true);
               as<ndmp9_fh_add_node_request>(u).nodes = {2, v2_nodes};
             }});
    return t;
  }();
  return table;
}

// This relies on version 9 numbering: the group runs from DATA_GET_STATE up to, but not including,
// CONNECT_OPEN.
bool in_this_group(int v9_message) {
  return v9_message >= NDMP9_DATA_GET_STATE && v9_message < NDMP9_CONNECT_OPEN;
}

// One body of one row: the translators and codecs of both sides.
struct Side {
  int version;
  const reqrep_xlate* row;
  bool reply;
  reqrep_xlate_fn xto9, from9;
  xdrproc_t wire_codec, v9_codec;
  const Sample* sample;
};

// 64 bytes hold the longest label this format can produce.
std::string describe(const Side& s) {
  char text[64];
  snprintf(text, sizeof text, "version %d message 0x%x %s", s.version, s.row->vx_message,
           s.reply ? "reply" : "request");
  return text;
}

// Every body of the group's rows that has one on the wire.
std::vector<Side> sides() {
  std::vector<Side> out;
  for (int v : {2, 3, 4}) {
    // Each version's table ends at a row whose version 9 message is 0. A row without codecs is
    // reported and skipped, so the rest still run.
    for (const reqrep_xlate* row = reqrep_xlate_lookup_version(v); row->v9_message != 0; row++) {
      if (!in_this_group(row->v9_message)) continue;
      const ndmp_xdr_message_table* wire = ndmp_xmt_lookup(v, row->vx_message);
      const ndmp_xdr_message_table* v9 = ndmp_xmt_lookup(9, row->v9_message);
      if (wire == nullptr || v9 == nullptr) {
        ADD_FAILURE() << "no codecs for version " << v << " message " << row->vx_message;
        continue;
      }
      for (bool reply : {false, true}) {
        xdrproc_t wire_codec = reply ? wire->xdr_reply : wire->xdr_request;
        // A direction with no codec, or with xdr_void, has no body on the wire and nothing to
        // translate.
        if (wire_codec == nullptr || wire_codec == test::proc(xdr_void)) continue;
        auto found = samples().find({row->v9_message, reply});
        Side s{v,
               row,
               reply,
               reply ? row->reply_xto9 : row->request_xto9,
               reply ? row->reply_9tox : row->request_9tox,
               wire_codec,
               reply ? v9->xdr_reply : v9->xdr_request,
               found == samples().end() ? nullptr : &found->second};
        out.push_back(s);
      }
    }
  }
  return out;
}

// On failure it records the error and returns an empty string, so the caller's comparison fails
// visibly instead of stopping the loop.
std::string encoded(xdrproc_t codec, ndmp_msg_body& u) {
  std::optional<std::string> bytes = test::encode_mem(codec, &u);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

TEST(TranslateDataRows, EveryBodyHasASample) {
  std::vector<Side> all = sides();
  // The lower bound catches a table lookup that stops early and would make every later check pass
  // on too few rows.
  EXPECT_GT(all.size(), 60u);
  for (const Side& s : all) EXPECT_NE(s.sample, nullptr) << describe(s);
}

// Each side is translated to the wire, encoded, decoded into a fresh body and translated back. The
// encoded bytes are compared to the sample's expected body, so pointers never enter the
// comparison.
TEST(TranslateDataRows, ToTheWireAndBack) {
  for (const Side& s : sides()) {
    if (s.sample == nullptr) continue;
    SCOPED_TRACE(describe(s));
    test::Zeroed_Body source;
    s.sample->build(source.u);

    Owned_Body wire(s.wire_codec);
    ASSERT_GE(s.from9(&source.u, &wire.u), 0);
    Owned_Body decoded(s.wire_codec);
    // Decoding into a new body means the way back reads what a peer would receive, not the
    // translator's own output.
    ASSERT_TRUE(test::decode_mem(s.wire_codec, &decoded.u, encoded(s.wire_codec, wire.u)));
    Owned_Body back(s.v9_codec);
    ASSERT_GE(s.xto9(&decoded.u, &back.u), 0);

    test::Zeroed_Body expected;
    s.sample->build(expected.u);
    if (s.sample->after_trip) s.sample->after_trip(s.version, expected.u);
    EXPECT_EQ(test::hex(encoded(s.v9_codec, back.u)), test::hex(encoded(s.v9_codec, expected.u)));
  }
}

// Every allocation of both translations fails in turn: the translator says
// so, and the free walk releases all it stored (the sanitizer build checks
// for leaks and bad frees).
TEST(TranslateDataRows, EveryAllocationFailingInTurn) {
  for (const Side& s : sides()) {
    if (s.sample == nullptr) continue;
    SCOPED_TRACE(describe(s));
    test::Zeroed_Body source;
    s.sample->build(source.u);
    // Each allocation of the translation down is made to fail in turn, and the body is freed after
    // each failure.
    test::sweep_allocations([&] {
      Owned_Body wire(s.wire_codec);
      return s.from9(&source.u, &wire.u);
    });

    // The way up needs a wire body that was built in full, so it is built once without failures
    // before its sweep.
    Owned_Body wire(s.wire_codec);
    ASSERT_GE(s.from9(&source.u, &wire.u), 0);
    test::sweep_allocations([&] {
      Owned_Body back(s.v9_codec);
      return s.xto9(&wire.u, &back.u);
    });
  }
}

}  // namespace
