// Body lines of version 3 and 4 messages. The two versions share their
// message numbers and most bodies; where a body differs, the printer asks
// for the version.
#include <type_traits>

#include "ndmp/core/ndmp_enum_str.h"
#include "ndmp/core/ndmp_pp.h"
#include "ndmp/core/ndmp_pp_line.h"
#include "ndmp/core/ndmp_pp_state.h"

namespace {

// Prints the address type's name, then, for TCP only, the IP address in hex and the port: ip_addr
// 0x0a000001 and port 10000 give (a000001,10000). Other types print the name alone.
void pp_addr(ndmp_pp_line *line, const ndmp3_addr *addr) {
  ndmp_pp_linef(line, "%s", ndmp3_addr_type_to_str(addr->addr_type));
  if (addr->addr_type == NDMP3_ADDR_TCP) {
    const ndmp3_tcp_addr &tcp = addr->ndmp3_addr_u.tcp_addr;
    ndmp_pp_linef(line, "(%lx,%d)", static_cast<unsigned long>(tcp.ip_addr), tcp.port);
  }
}

// Version 4 TCP addresses are a list, each entry with its own name/value environment, printed as
// #index(ip,port,name=value...). For example, ip_addr 0x0a000001, port 10000 and one pair k=v give
// #0(a000001,10000,k=v).
void pp_addr(ndmp_pp_line *line, const ndmp4_addr *addr) {
  ndmp_pp_linef(line, "%s", ndmp4_addr_type_to_str(addr->addr_type));
  if (addr->addr_type != NDMP4_ADDR_TCP) return;
  const auto &list = addr->ndmp4_addr_u.tcp_addr;
  int n = NDMP_PP_COUNT(list, tcp_addr);
  // Both loops stop once the line is full, so a long address list costs no more formatting than
  // fits on the line.
  for (int i = 0; i < n && !ndmp_pp_line_full(line); ++i) {
    const ndmp4_tcp_addr &tcp = list.tcp_addr_val[i];
    ndmp_pp_linef(line, " #%d(%lx,%d", i, static_cast<unsigned long>(tcp.ip_addr), tcp.port);
    int n_env = NDMP_PP_COUNT(tcp.addr_env, addr_env);
    for (int k = 0; k < n_env && !ndmp_pp_line_full(line); ++k) {
      const ndmp4_pval &pv = tcp.addr_env.addr_env_val[k];
      ndmp_pp_linef(line, ",%s=%s", ndmp_pp_str(pv.name), ndmp_pp_str(pv.value));
    }
    ndmp_pp_linef(line, ")");
  }
}

// What both versions name alike. POST is the suffix of never-answered bodies.
#define PP34_VERSION(N, POST)                                                          \
  static constexpr int version = N;                                                    \
  using error_code = ndmp##N##_error;                                                  \
  using auth_data = ndmp##N##_auth_data;                                               \
  using file_name = ndmp##N##_file_name;                                               \
  using file_stat = ndmp##N##_file_stat;                                               \
  using dir = ndmp##N##_dir;                                                           \
  using node = ndmp##N##_node;                                                         \
  using config_get_auth_attr_request = ndmp##N##_config_get_auth_attr_request;         \
  using scsi_open_request = ndmp##N##_scsi_open_request;                               \
  using execute_cdb_request = ndmp##N##_execute_cdb_request;                           \
  using tape_open_request = ndmp##N##_tape_open_request;                               \
  using tape_mtio_request = ndmp##N##_tape_mtio_request;                               \
  using tape_write_request = ndmp##N##_tape_write_request;                             \
  using tape_read_request = ndmp##N##_tape_read_request;                               \
  using data_start_backup_request = ndmp##N##_data_start_backup_request;               \
  using data_start_recover_request = ndmp##N##_data_start_recover_request;             \
  using data_listen_request = ndmp##N##_data_listen_request;                           \
  using data_connect_request = ndmp##N##_data_connect_request;                         \
  using connect_open_request = ndmp##N##_connect_open_request;                         \
  using connect_client_auth_request = ndmp##N##_connect_client_auth_request;           \
  using mover_listen_request = ndmp##N##_mover_listen_request;                         \
  using mover_set_record_size_request = ndmp##N##_mover_set_record_size_request;       \
  using mover_set_window_request = ndmp##N##_mover_set_window_request;                 \
  using mover_read_request = ndmp##N##_mover_read_request;                             \
  using mover_connect_request = ndmp##N##_mover_connect_request;                       \
  using notify_data_halted = ndmp##N##_notify_data_halted_##POST;                      \
  using notify_mover_halted = ndmp##N##_notify_mover_halted_##POST;                    \
  using notify_mover_paused = ndmp##N##_notify_mover_paused_##POST;                    \
  using notify_data_read = ndmp##N##_notify_data_read_##POST;                          \
  using log_file = ndmp##N##_log_file_##POST;                                          \
  using log_message = ndmp##N##_log_message_##POST;                                    \
  using fh_add_file = ndmp##N##_fh_add_file_##POST;                                    \
  using fh_add_dir = ndmp##N##_fh_add_dir_##POST;                                      \
  using fh_add_node = ndmp##N##_fh_add_node_##POST;                                    \
  using config_get_host_info_reply = ndmp##N##_config_get_host_info_reply;             \
  using config_get_connection_type_reply = ndmp##N##_config_get_connection_type_reply; \
  using scsi_get_state_reply = ndmp##N##_scsi_get_state_reply;                         \
  using execute_cdb_reply = ndmp##N##_execute_cdb_reply;                               \
  using tape_get_state_reply = ndmp##N##_tape_get_state_reply;                         \
  using tape_mtio_reply = ndmp##N##_tape_mtio_reply;                                   \
  using tape_write_reply = ndmp##N##_tape_write_reply;                                 \
  using tape_read_reply = ndmp##N##_tape_read_reply;                                   \
  using data_get_state_reply = ndmp##N##_data_get_state_reply;                         \
  using data_get_env_reply = ndmp##N##_data_get_env_reply;                             \
  using data_listen_reply = ndmp##N##_data_listen_reply;                               \
  using mover_get_state_reply = ndmp##N##_mover_get_state_reply;                       \
  using mover_listen_reply = ndmp##N##_mover_listen_reply;                             \
  static constexpr auto auth_data_arm = &auth_data::ndmp##N##_auth_data_u;             \
  static constexpr auto error = ndmp##N##_error_to_str;                                \
  static constexpr auto auth_type = ndmp##N##_auth_type_to_str;                        \
  static constexpr auto addr_type = ndmp##N##_addr_type_to_str;                        \
  static constexpr auto tape_open_mode = ndmp##N##_tape_open_mode_to_str;              \
  static constexpr auto tape_mtio_op = ndmp##N##_tape_mtio_op_to_str;                  \
  static constexpr auto mover_state = ndmp##N##_mover_state_to_str;                    \
  static constexpr auto mover_pause_reason = ndmp##N##_mover_pause_reason_to_str;      \
  static constexpr auto mover_halt_reason = ndmp##N##_mover_halt_reason_to_str;        \
  static constexpr auto mover_mode = ndmp##N##_mover_mode_to_str;                      \
  static constexpr auto data_operation = ndmp##N##_data_operation_to_str;              \
  static constexpr auto data_state = ndmp##N##_data_state_to_str;                      \
  static constexpr auto data_halt_reason = ndmp##N##_data_halt_reason_to_str;          \
  static constexpr auto log_type = ndmp##N##_log_type_to_str;                          \
  static constexpr auto fs_type = ndmp##N##_fs_type_to_str;                            \
  static constexpr auto file_type = ndmp##N##_file_type_to_str;

// Version 3 traits: the shared names with request as the notify suffix, plus the members whose
// names differ between the versions.
struct Ndmp3 {
  PP34_VERSION(3, request)
  using notify_connected = ndmp3_notify_connected_request;
  static constexpr auto connect_reason = ndmp3_connect_reason_to_str;
  static constexpr auto file_name_arm = &file_name::ndmp3_file_name_u;
  // The pointer's type selects the version 3 overload of pp_addr.
  static constexpr void (*print_addr)(ndmp_pp_line *, const ndmp3_addr *) = pp_addr;
};

struct Ndmp4 {
  // Version 4 notify, log and file-history bodies end in post, and its connected notification is
  // named connection_status.
  PP34_VERSION(4, post)
  using notify_connected = ndmp4_notify_connection_status_post;
  static constexpr auto connect_reason = ndmp4_connection_status_reason_to_str;
  static constexpr auto file_name_arm = &file_name::ndmp4_file_name_u;
  // Selects the version 4 overload, the one that prints the address list.
  static constexpr void (*print_addr)(ndmp_pp_line *, const ndmp4_addr *) = pp_addr;
};

#undef PP34_VERSION

// File history: every entry is a header line followed by its names and
// then its stats.

template <class V>
void pp_fh_name(ndmp_pp_line *line, int i, const typename V::file_name &name) {
  // file_name_arm is a pointer to the union member, so .* reaches the version's union without
  // naming it.
  const auto &u = name.*V::file_name_arm;
  ndmp_pp_linef(line, "  name[%d] fs_type=%s", i, V::fs_type(name.fs_type));
  // Compared as int so that one switch serves the enum types of both versions. 0 prints the unix
  // name, 1 the NT and DOS paths, and any other value the other_name arm.
  switch (static_cast<int>(name.fs_type)) {
    case 0:  // UNIX
      ndmp_pp_linef(line, " unix=%s", ndmp_pp_str(u.unix_name));
      break;
    case 1:  // NT
      ndmp_pp_linef(line, " nt=%s dos=%s", ndmp_pp_str(u.nt_name.nt_path),
                    ndmp_pp_str(u.nt_name.dos_path));
      break;
    default:
      ndmp_pp_linef(line, " other=%s", ndmp_pp_str(u.other_name));
  }
}

template <class V>
void pp_fh_stat(ndmp_pp_line *line, int i, const typename V::file_stat &stat) {
  // A stat line shows only the file-system type, file type and size of the entry's i-th stat.
  ndmp_pp_linef(line, "  stat[%d] fs_type=%s ftype=%s size=%lld", i, V::fs_type(stat.fs_type),
                V::file_type(stat.ftype), static_cast<long long>(stat.size));
}

// The names and stats of one entry; a directory has no stats and a node no
// names.
template <class V>
struct Fh_Entry {
  // Counts start at 0 and pointers at null, so a directory reads as having no stats and a node as
  // having no names without further checks.
  int n_names = 0;
  const typename V::file_name *names = nullptr;
  int n_stats = 0;
  const typename V::file_stat *stats = nullptr;
};

template <class V, class E>
Fh_Entry<V> fh_entry(const E &e) {
  Fh_Entry<V> out;
  if constexpr (!std::is_same_v<E, typename V::node>) {
    out.n_names = NDMP_PP_COUNT(e.names, names);
    out.names = e.names.names_val;
  }
  if constexpr (!std::is_same_v<E, typename V::dir>) {
    out.n_stats = NDMP_PP_COUNT(e.stats, stats);
    out.stats = e.stats.stats_val;
  }
  return out;
}

// An entry's header line: index, counts and where it stands in the tree.
template <class V, class E>
void pp_fh_header(ndmp_pp_line *line, int i, const E &e, const Fh_Entry<V> &parts) {
  // A directory shows its node and parent, a node its node and fh_info, and a file both counts
  // with node and fh_info.
  if constexpr (std::is_same_v<E, typename V::dir>) {
    ndmp_pp_linef(line, "[%d] n_names=%d node=%lld parent=%lld", i, parts.n_names,
                  static_cast<long long>(e.node), static_cast<long long>(e.parent));
  } else if constexpr (std::is_same_v<E, typename V::node>) {
    ndmp_pp_linef(line, "[%d] n_stats=%d node=%lld fhinfo=%lld", i, parts.n_stats,
                  static_cast<long long>(e.node), static_cast<long long>(e.fh_info));
  } else {
    ndmp_pp_linef(line, "[%d] n_names=%d n_stats=%d node=%lld fhinfo=%lld", i, parts.n_names,
                  parts.n_stats, static_cast<long long>(e.node), static_cast<long long>(e.fh_info));
  }
}

template <class V, class E>
void pp_fh_summary(ndmp_pp_line *line, int n, long long n_names, long long n_stats) {
  if constexpr (std::is_same_v<E, typename V::dir>) {
    ndmp_pp_linef(line, "n_dirs=%d  total n_names=%lld", n, n_names);
  } else if constexpr (std::is_same_v<E, typename V::node>) {
    ndmp_pp_linef(line, "n_nodes=%d  total n_stats=%lld", n, n_stats);
  } else {
    ndmp_pp_linef(line, "n_files=%d  total n_names=%lld n_stats=%lld", n, n_names, n_stats);
  }
}

// Where the last line of a post was found, so that printing a post line by
// line walks its entries once instead of once per line. Kept only while a
// caller prints a whole body (ndmp_pp_begin_body); line 0 starts afresh.
struct Fh_Post_Position {
  // True only between ndmp_pp_begin_body and ndmp_pp_end_body; while false, every call rebuilds
  // the position from scratch.
  bool kept = false;
  // The posted array and its entry count identify the post that the cached totals belong to; a
  // different pointer or count forces a rebuild.
  const void *entries = nullptr;
  int n = 0;
  // The line count for the whole post as ndmp_pp_lines returned it, stored with the name and stat
  // totals it was computed from.
  int n_lines = 0;
  long long n_names = 0, n_stats = 0;
  int entry = 0;               // the entry that holds line `first_line`
  long long first_line = 0;    // its header line, counted from 0 after the summary
};

// thread_local, so each thread that prints a body keeps its own position.
thread_local Fh_Post_Position fh_post_position;

}  // namespace

// Clears any earlier position and turns keeping on. pp_fh_post then reuses its walk across the
// lines of one body until ndmp_pp_end_body.
void ndmp_pp_begin_body() {
  fh_post_position = Fh_Post_Position{};
  fh_post_position.kept = true;
}

// Resetting also clears kept, so later calls outside a body walk the post afresh each time.
void ndmp_pp_end_body() { fh_post_position = Fh_Post_Position{}; }

namespace {

// Line `lineno` of a post of `n` files, directories or nodes: line 0 sums
// them up, then every entry takes a header line, its names and its stats.
template <class V, class E>
int pp_fh_post(ndmp_pp_line *line, int lineno, int n, const E *entries) {
  Fh_Post_Position &at = fh_post_position;
  if (!at.kept || lineno == 0 || at.entries != entries || at.n != n) {
    bool kept = at.kept;
    at = Fh_Post_Position{};
    at.kept = kept;
    // The totals need every entry, so a rebuild walks the whole post once.
    for (int i = 0; i < n; ++i) {
      Fh_Entry<V> e = fh_entry<V>(entries[i]);
      at.n_names += e.n_names;
      at.n_stats += e.n_stats;
    }
    at.entries = entries;
    at.n = n;
    // One summary line, one header per entry, and a line per name and per stat. Two files with one
    // name and one stat each give 1 + 2 + 2 + 2 = 7, passed through ndmp_pp_lines.
    at.n_lines = ndmp_pp_lines(1LL + n + at.n_names + at.n_stats);
  }
  int n_lines = at.n_lines;
  if (lineno == 0) pp_fh_summary<V, E>(line, n, at.n_names, at.n_stats);
  if (lineno <= 0) return n_lines;
  // r counts lines after the summary. If the caller asks for a line before the cached entry, the
  // search starts again at entry 0.
  long long r = lineno - 1LL;
  if (r < at.first_line) {
    at.entry = 0;
    at.first_line = 0;
  }
  // From here r is relative to the header of the cached entry.
  r -= at.first_line;
  for (int i = at.entry; i < n; ++i) {
    Fh_Entry<V> e = fh_entry<V>(entries[i]);
    if (r == 0) {
      pp_fh_header(line, i, entries[i], e);
    } else if (r - 1 < e.n_names) {
      pp_fh_name<V>(line, static_cast<int>(r - 1), e.names[r - 1]);
    } else if (r - 1 - e.n_names < e.n_stats) {
      int k = static_cast<int>(r - 1 - e.n_names);
      pp_fh_stat<V>(line, k, e.stats[k]);
    } else {
      // Steps past this entry and records where the next one begins, so the next call starts
      // there.
      r -= 1LL + e.n_names + e.n_stats;
      at.first_line += 1LL + e.n_names + e.n_stats;
      at.entry = i + 1;
      continue;
    }
    return n_lines;
  }
  // Reached only when the line lies past the last entry; the marker goes on the line and -1 is
  // returned.
  ndmp_pp_linef(line, "  YIKES n_line=%d lineno=%lld", n_lines, r);
  return -1;
}

template <class V>
int pp_start_backup(ndmp_pp_line *line, const typename V::data_start_backup_request *p,
                    int lineno) {
  // Version 3 names the backup type bu_type and version 4 butype_name. The heading is handed to
  // ndmp_pp_env_body as a lambda, along with the env array and its count.
  int n_env = NDMP_PP_COUNT(p->env, env);
  return ndmp_pp_env_body(line, lineno, "env", n_env, p->env.env_val, [&] {
    if constexpr (V::version == 3) {
      ndmp_pp_linef(line, "bu_type='%s' n_env=%d", ndmp_pp_str(p->bu_type), n_env);
    } else {
      ndmp_pp_linef(line, "butype_name='%s' n_env=%d", ndmp_pp_str(p->butype_name), n_env);
    }
  });
}

// Four lines for each name of a recover's name list.
template <class V, class Name>
void pp_recover_name(ndmp_pp_line *line, int k, int part, const Name &nl) {
  // part is the line within a name's four: 0 the original path, 1 the destination, 2 the new and
  // other names, 3 node and fh_info. Versions 3 and 4 name the destination and new-name fields
  // differently.
  switch (part) {
    case 0:
      ndmp_pp_linef(line, "nl[%d] original_path='%s'", k, ndmp_pp_str(nl.original_path));
      break;
    case 1:
      if constexpr (V::version == 3) {
        ndmp_pp_linef(line, "..... destination_dir='%s'", ndmp_pp_str(nl.destination_dir));
      } else {
        ndmp_pp_linef(line, "..... destination_path='%s'", ndmp_pp_str(nl.destination_path));
      }
      break;
    case 2:
      if constexpr (V::version == 3) {
        ndmp_pp_linef(line, "..... new_name='%s' other='%s'", ndmp_pp_str(nl.new_name),
                      ndmp_pp_str(nl.other_name));
      } else {
        ndmp_pp_linef(line, "..... name='%s' other='%s'", ndmp_pp_str(nl.name),
                      ndmp_pp_str(nl.other_name));
      }
      break;
    default:
      ndmp_pp_linef(line, "..... node=%lld fh_info=%lld", static_cast<long long>(nl.node),
                    static_cast<long long>(nl.fh_info));
  }
}

template <class V>
int pp_start_recover(ndmp_pp_line *line, const typename V::data_start_recover_request *p,
                     int lineno) {
  int n_env = NDMP_PP_COUNT(p->env, env);
  int n_nlist = NDMP_PP_COUNT(p->nlist, nlist);
  if (lineno == 0) {
    if constexpr (V::version == 3) {
      ndmp_pp_linef(line, "bu_type='%s' n_env=%d n_nlist=%d", ndmp_pp_str(p->bu_type), n_env,
                    n_nlist);
    } else {
      ndmp_pp_linef(line, "butype_name='%s' n_env=%d n_nlist=%d", ndmp_pp_str(p->butype_name),
                    n_env, n_nlist);
    }
  } else if (lineno > 0 && lineno <= n_env) {
    ndmp_pp_env_line(line, "env", lineno - 1, p->env.env_val);
  } else if (lineno > n_env && (lineno - 1LL - n_env) / 4 < n_nlist) {
    int r = lineno - 1 - n_env;
    pp_recover_name<V>(line, r / 4, r % 4, p->nlist.nlist_val[r / 4]);
  }
  return ndmp_pp_lines(1LL + n_env + 4LL * n_nlist);
}

template <class V>
int pp_request(ndmp_pp_line *line, int message, const void *body, int lineno) {
  // Both versions number their messages alike; the version 3 names serve.
  switch (message) {
    // These requests carry no body, so they take no lines.
    case NDMP3_CONFIG_GET_HOST_INFO:
    case NDMP3_CONFIG_GET_CONNECTION_TYPE:
    case NDMP3_CONFIG_GET_BUTYPE_INFO:
    case NDMP3_CONFIG_GET_FS_INFO:
    case NDMP3_CONFIG_GET_TAPE_INFO:
    case NDMP3_CONFIG_GET_SCSI_INFO:
    case NDMP3_CONFIG_GET_SERVER_INFO:
    case NDMP3_SCSI_CLOSE:
    case NDMP3_SCSI_GET_STATE:
    case NDMP3_SCSI_RESET_DEVICE:
    case NDMP3_TAPE_CLOSE:
    case NDMP3_TAPE_GET_STATE:
    case NDMP3_DATA_GET_STATE:
    case NDMP3_DATA_ABORT:
    case NDMP3_DATA_GET_ENV:
    case NDMP3_DATA_STOP:
    case NDMP3_CONNECT_CLOSE:
    case NDMP3_MOVER_GET_STATE:
    case NDMP3_MOVER_CONTINUE:
    case NDMP3_MOVER_ABORT:
    case NDMP3_MOVER_STOP:
    case NDMP3_MOVER_CLOSE:
      return 0;

    case NDMP3_CONFIG_GET_AUTH_ATTR: {
      auto *p = static_cast<const typename V::config_get_auth_attr_request *>(body);
      ndmp_pp_linef(line, "auth_type=%s", V::auth_type(p->auth_type));
      return 1;
    }

    case NDMP3_SCSI_OPEN: {
      auto *p = static_cast<const typename V::scsi_open_request *>(body);
      ndmp_pp_linef(line, "device='%s'", ndmp_pp_str(p->device));
      return 1;
    }
    // Only version 3 has a set-target request and a reset-bus request; in version 4 these break
    // out to the invalid-message line at the end.
    case NDMP3_SCSI_SET_TARGET:
      if constexpr (V::version == 3) {
        auto *p = static_cast<const ndmp3_scsi_set_target_request *>(body);
        ndmp_pp_linef(line, "device='%s' cont=%d sid=%d lun=%d", ndmp_pp_str(p->device),
                      p->target_controller, p->target_id, p->target_lun);
        return 1;
      }
      break;
    case NDMP3_SCSI_RESET_BUS:
      if constexpr (V::version == 3) return 0;
      break;
    // SCSI and tape CDB requests share one body type and one printer, which is given lineno.
    case NDMP3_SCSI_EXECUTE_CDB:
    case NDMP3_TAPE_EXECUTE_CDB:
      return ndmp_pp_execute_cdb_request(
          line, lineno, static_cast<const typename V::execute_cdb_request *>(body));

    case NDMP3_TAPE_OPEN: {
      auto *p = static_cast<const typename V::tape_open_request *>(body);
      ndmp_pp_linef(line, "device='%s' mode=%s", ndmp_pp_str(p->device),
                    V::tape_open_mode(p->mode));
      return 1;
    }
    case NDMP3_TAPE_MTIO: {
      auto *p = static_cast<const typename V::tape_mtio_request *>(body);
      ndmp_pp_linef(line, "op=%s count=%ld", V::tape_mtio_op(p->tape_op),
                    static_cast<long>(p->count));
      return 1;
    }
    case NDMP3_TAPE_WRITE: {
      auto *p = static_cast<const typename V::tape_write_request *>(body);
      // Only the length of the data is shown, never its bytes.
      ndmp_pp_linef(line, "data_out_len=%d", NDMP_PP_COUNT(p->data_out, data_out));
      return 1;
    }
    case NDMP3_TAPE_READ: {
      auto *p = static_cast<const typename V::tape_read_request *>(body);
      ndmp_pp_linef(line, "count=%ld", static_cast<long>(p->count));
      return 1;
    }

    case NDMP3_DATA_START_BACKUP:
      return pp_start_backup<V>(
          line, static_cast<const typename V::data_start_backup_request *>(body), lineno);
    case NDMP3_DATA_START_RECOVER:
    // The file-history recover request shares the recover body and line layout.
    case NDMP3_DATA_START_RECOVER_FILEHIST:
      return pp_start_recover<V>(
          line, static_cast<const typename V::data_start_recover_request *>(body), lineno);
    case NDMP3_DATA_LISTEN: {
      auto *p = static_cast<const typename V::data_listen_request *>(body);
      ndmp_pp_linef(line, "addr_type=%s", V::addr_type(p->addr_type));
      return 1;
    }
    case NDMP3_DATA_CONNECT: {
      auto *p = static_cast<const typename V::data_connect_request *>(body);
      // The address follows on the same line, formatted by the version's pp_addr overload.
      ndmp_pp_linef(line, "addr=");
      pp_addr(line, &p->addr);
      return 1;
    }

    case NDMP3_NOTIFY_DATA_HALTED: {
      auto *p = static_cast<const typename V::notify_data_halted *>(body);
      ndmp_pp_linef(line, "reason=%s", V::data_halt_reason(p->reason));
      // Version 4 halted notifications carry only the reason.
      if constexpr (V::version == 3) {
        ndmp_pp_linef(line, " text_reason='%s'", ndmp_pp_str(p->text_reason));
      }
      return 1;
    }
    case NDMP3_NOTIFY_CONNECTED: {
      auto *p = static_cast<const typename V::notify_connected *>(body);
      ndmp_pp_linef(line, "reason=%s protocol_version=%d text_reason='%s'",
                    V::connect_reason(p->reason), p->protocol_version, ndmp_pp_str(p->text_reason));
      return 1;
    }
    case NDMP3_NOTIFY_MOVER_HALTED: {
      auto *p = static_cast<const typename V::notify_mover_halted *>(body);
      ndmp_pp_linef(line, "reason=%s", V::mover_halt_reason(p->reason));
      if constexpr (V::version == 3) {
        ndmp_pp_linef(line, " text_reason='%s'", ndmp_pp_str(p->text_reason));
      }
      return 1;
    }
    case NDMP3_NOTIFY_MOVER_PAUSED: {
      auto *p = static_cast<const typename V::notify_mover_paused *>(body);
      ndmp_pp_linef(line, "reason=%s seek_position=%lld", V::mover_pause_reason(p->reason),
                    static_cast<long long>(p->seek_position));
      return 1;
    }
    // These three bodies are printed by one offset/length template, instantiated with each
    // version's body type.
    case NDMP3_NOTIFY_DATA_READ:
      return ndmp_pp_offset_length<typename V::notify_data_read>(line, body);
    case NDMP3_MOVER_SET_WINDOW:
      return ndmp_pp_offset_length<typename V::mover_set_window_request>(line, body);
    case NDMP3_MOVER_READ:
      return ndmp_pp_offset_length<typename V::mover_read_request>(line, body);

    case NDMP3_LOG_FILE: {
      auto *p = static_cast<const typename V::log_file *>(body);
      // Version 3 logs a file with an error code; version 4 logs it with a recovery status,
      // printed through the version 4 table.
      if constexpr (V::version == 3) {
        ndmp_pp_linef(line, "file=%s error=%s", ndmp_pp_str(p->name), V::error(p->error));
      } else {
        ndmp_pp_linef(line, "file=%s recovery_status=%s", ndmp_pp_str(p->name),
                      ndmp4_recovery_status_to_str(p->recovery_status));
      }
      return 1;
    }
    case NDMP3_LOG_MESSAGE: {
      auto *p = static_cast<const typename V::log_message *>(body);
      ndmp_pp_linef(line, "log_type=%s id=%lu message='%s'", V::log_type(p->log_type),
                    static_cast<unsigned long>(p->message_id), ndmp_pp_str(p->entry));
      return 1;
    }

    // File-history posts span many lines, so lineno is passed through to pp_fh_post, which returns
    // the total.
    case NDMP3_FH_ADD_FILE: {
      auto *p = static_cast<const typename V::fh_add_file *>(body);
      return pp_fh_post<V>(line, lineno, NDMP_PP_COUNT(p->files, files), p->files.files_val);
    }
    case NDMP3_FH_ADD_DIR: {
      auto *p = static_cast<const typename V::fh_add_dir *>(body);
      return pp_fh_post<V>(line, lineno, NDMP_PP_COUNT(p->dirs, dirs), p->dirs.dirs_val);
    }
    case NDMP3_FH_ADD_NODE: {
      auto *p = static_cast<const typename V::fh_add_node *>(body);
      return pp_fh_post<V>(line, lineno, NDMP_PP_COUNT(p->nodes, nodes), p->nodes.nodes_val);
    }

    case NDMP3_CONNECT_OPEN: {
      auto *p = static_cast<const typename V::connect_open_request *>(body);
      ndmp_pp_linef(line, "version=%d", p->protocol_version);
      return 1;
    }
    case NDMP3_CONNECT_CLIENT_AUTH:
      // The auth data union is reached through the version's arm pointer, and its type is named by
      // the version's auth_type function.
      ndmp_pp_client_auth(
          line, static_cast<const typename V::connect_client_auth_request *>(body)->auth_data,
          V::auth_data_arm, V::auth_type);
      return 1;
    case NDMP3_CONNECT_SERVER_AUTH:
      return ndmp_pp_unimplemented(line);

    case NDMP3_MOVER_LISTEN: {
      auto *p = static_cast<const typename V::mover_listen_request *>(body);
      ndmp_pp_linef(line, "mode=%s addr_type=%s", V::mover_mode(p->mode),
                    V::addr_type(p->addr_type));
      return 1;
    }
    case NDMP3_MOVER_SET_RECORD_SIZE: {
      auto *p = static_cast<const typename V::mover_set_record_size_request *>(body);
      ndmp_pp_linef(line, "len=%lu", static_cast<unsigned long>(p->len));
      return 1;
    }
    case NDMP3_MOVER_CONNECT: {
      auto *p = static_cast<const typename V::mover_connect_request *>(body);
      ndmp_pp_linef(line, "mode=%s addr=", V::mover_mode(p->mode));
      pp_addr(line, &p->addr);
      return 1;
    }
  }
  // Messages without a case, and the version 3 only ones in version 4, get an invalid-message
  // line.
  return ndmp_pp_invalid_msg(line);
}

template <class V>
int pp_reply(ndmp_pp_line *line, int message, const void *body, int lineno) {
  switch (message) {
    // Host info takes two lines; the count is 2 whatever line is asked for, and other lines print
    // nothing.
    case NDMP3_CONFIG_GET_HOST_INFO: {
      auto *p = static_cast<const typename V::config_get_host_info_reply *>(body);
      if (lineno == 0) {
        ndmp_pp_linef(line, "error=%s hostname=%s", V::error(p->error), ndmp_pp_str(p->hostname));
      } else if (lineno == 1) {
        ndmp_pp_linef(line, "os_type=%s os_vers=%s hostid=%s", ndmp_pp_str(p->os_type),
                      ndmp_pp_str(p->os_vers), ndmp_pp_str(p->hostid));
      }
      return 2;
    }
    case NDMP3_CONFIG_GET_CONNECTION_TYPE: {
      auto *p = static_cast<const typename V::config_get_connection_type_reply *>(body);
      int n = NDMP_PP_COUNT(p->addr_types, addr_types);
      // The address types follow the opening brace, each printed by name through the version's
      // addr_type function.
      ndmp_pp_linef(line, "error=%s addr_types[%d]={", V::error(p->error), n);
      ndmp_pp_name_list(line, n, p->addr_types.addr_types_val, V::addr_type);
      return 1;
    }
    case NDMP3_CONFIG_GET_AUTH_ATTR:
    case NDMP3_CONNECT_SERVER_AUTH:
    case NDMP3_CONFIG_GET_BUTYPE_INFO:
    case NDMP3_CONFIG_GET_FS_INFO:
    case NDMP3_CONFIG_GET_TAPE_INFO:
    case NDMP3_CONFIG_GET_SCSI_INFO:
    case NDMP3_CONFIG_GET_SERVER_INFO:
      return ndmp_pp_unimplemented(line);

    case NDMP3_SCSI_SET_TARGET:
    case NDMP3_SCSI_RESET_BUS:
      // In version 4 these two messages break out to the invalid-message line; in version 3 they
      // fall through to the error-only replies.
      if constexpr (V::version == 4) break;
      [[fallthrough]];
    case NDMP3_SCSI_OPEN:
    case NDMP3_SCSI_CLOSE:
    case NDMP3_SCSI_RESET_DEVICE:
    case NDMP3_TAPE_OPEN:
    case NDMP3_TAPE_CLOSE:
    case NDMP3_DATA_START_BACKUP:
    case NDMP3_DATA_START_RECOVER:
    case NDMP3_DATA_ABORT:
    case NDMP3_DATA_STOP:
    case NDMP3_DATA_START_RECOVER_FILEHIST:
    case NDMP3_DATA_CONNECT:
    case NDMP3_CONNECT_OPEN:
    case NDMP3_CONNECT_CLIENT_AUTH:
    case NDMP3_MOVER_CONTINUE:
    case NDMP3_MOVER_ABORT:
    case NDMP3_MOVER_STOP:
    case NDMP3_MOVER_SET_WINDOW:
    case NDMP3_MOVER_READ:
    case NDMP3_MOVER_CLOSE:
    case NDMP3_MOVER_SET_RECORD_SIZE:
    case NDMP3_MOVER_CONNECT:
      // Each of these replies is its error alone.
      return ndmp_pp_error_only(line, V::error(*static_cast<const typename V::error_code *>(body)));

    case NDMP3_SCSI_GET_STATE: {
      auto *p = static_cast<const typename V::scsi_get_state_reply *>(body);
      ndmp_pp_linef(line, "error=%s cont=%d sid=%d lun=%d", V::error(p->error),
                    p->target_controller, p->target_id, p->target_lun);
      return 1;
    }
    case NDMP3_SCSI_EXECUTE_CDB:
    case NDMP3_TAPE_EXECUTE_CDB: {
      auto *p = static_cast<const typename V::execute_cdb_reply *>(body);
      // The error is named here, so the shared CDB printer needs no version.
      return ndmp_pp_execute_cdb_reply(line, lineno, p, V::error(p->error));
    }

    case NDMP3_TAPE_GET_STATE:
      // Tape, data and mover state replies span several lines, so they go to templates given the
      // version traits and the line number.
      return ndmp_pp_tape_get_state<V>(
          line, static_cast<const typename V::tape_get_state_reply *>(body), lineno);
    case NDMP3_TAPE_MTIO: {
      auto *p = static_cast<const typename V::tape_mtio_reply *>(body);
      ndmp_pp_linef(line, "error=%s resid_count=%ld", V::error(p->error),
                    static_cast<long>(p->resid_count));
      return 1;
    }
    case NDMP3_TAPE_WRITE: {
      auto *p = static_cast<const typename V::tape_write_reply *>(body);
      ndmp_pp_linef(line, "error=%s count=%ld", V::error(p->error), static_cast<long>(p->count));
      return 1;
    }
    case NDMP3_TAPE_READ: {
      auto *p = static_cast<const typename V::tape_read_reply *>(body);
      // As with writes, only the data length is shown.
      ndmp_pp_linef(line, "error=%s data_in_len=%d", V::error(p->error),
                    NDMP_PP_COUNT(p->data_in, data_in));
      return 1;
    }

    case NDMP3_DATA_GET_STATE:
      return ndmp_pp_data_get_state<V>(
          line, static_cast<const typename V::data_get_state_reply *>(body), lineno);
    case NDMP3_DATA_GET_ENV: {
      auto *p = static_cast<const typename V::data_get_env_reply *>(body);
      int n_env = NDMP_PP_COUNT(p->env, env);
      // The env reply's heading carries an empty label, unlike the backup request's env.
      return ndmp_pp_env_body(line, lineno, "", n_env, p->env.env_val, [&] {
        ndmp_pp_linef(line, "error=%s n_env=%d", V::error(p->error), n_env);
      });
    }
    case NDMP3_DATA_LISTEN: {
      auto *p = static_cast<const typename V::data_listen_reply *>(body);
      ndmp_pp_linef(line, "error=%s mover_conn_addr=", V::error(p->error));
      // The version 3 reply names the address data_connection_addr and version 4 connect_addr.
      if constexpr (V::version == 3) {
        pp_addr(line, &p->data_connection_addr);
      } else {
        pp_addr(line, &p->connect_addr);
      }
      return 1;
    }

    case NDMP3_NOTIFY_DATA_HALTED:
    case NDMP3_NOTIFY_CONNECTED:
    case NDMP3_NOTIFY_MOVER_HALTED:
    case NDMP3_NOTIFY_MOVER_PAUSED:
    case NDMP3_NOTIFY_DATA_READ:
    case NDMP3_LOG_FILE:
    case NDMP3_LOG_MESSAGE:
    case NDMP3_FH_ADD_FILE:
    case NDMP3_FH_ADD_DIR:
    case NDMP3_FH_ADD_NODE:
      // Notifications, log and file-history messages are never answered, so any reply to them is
      // reported as illegal.
      return ndmp_pp_illegal_reply(line);

    case NDMP3_CONNECT_CLOSE:
      // The close reply has no body and takes no lines.
      return 0;

    case NDMP3_MOVER_GET_STATE:
      return ndmp_pp_mover_get_state<V>(
          line, static_cast<const typename V::mover_get_state_reply *>(body), lineno);
    case NDMP3_MOVER_LISTEN: {
      auto *p = static_cast<const typename V::mover_listen_reply *>(body);
      ndmp_pp_linef(line, "error=%s data_conn_addr=", V::error(p->error));
      if constexpr (V::version == 3) {
        pp_addr(line, &p->data_connection_addr);
      } else {
        pp_addr(line, &p->connect_addr);
      }
      return 1;
    }
  }
  return ndmp_pp_invalid_msg(line);
}

}  // namespace

int ndmp3_pp_request(int message, const void *body, int lineno, char *buf) {
  // ndmp_pp_body drives the version's request printer for one line into buf; the four entry points
  // differ only in the template they pass.
  return ndmp_pp_body(pp_request<Ndmp3>, message, body, lineno, buf);
}

int ndmp3_pp_reply(int message, const void *body, int lineno, char *buf) {
  return ndmp_pp_body(pp_reply<Ndmp3>, message, body, lineno, buf);
}

int ndmp4_pp_request(int message, const void *body, int lineno, char *buf) {
  return ndmp_pp_body(pp_request<Ndmp4>, message, body, lineno, buf);
}

int ndmp4_pp_reply(int message, const void *body, int lineno, char *buf) {
  return ndmp_pp_body(pp_reply<Ndmp4>, message, body, lineno, buf);
}

// Formats into the caller's buffer of the given size and always returns 0.
int ndmp3_pp_addr(char *buf, size_t size, const ndmp3_addr *addr) {
  ndmp_pp_line line;
  // The line must be set up on buf before pp_addr writes into it.
  ndmp_pp_line_init(&line, buf, size);
  pp_addr(&line, addr);
  return 0;
}

int ndmp4_pp_addr(char *buf, size_t size, const ndmp4_addr *addr) {
  ndmp_pp_line line;
  ndmp_pp_line_init(&line, buf, size);
  pp_addr(&line, addr);
  return 0;
}
