// Body lines of version 2 messages.
#include "ndmp/core/ndmp_enum_str.h"
#include "ndmp/core/ndmp_pp.h"
#include "ndmp/core/ndmp_pp_line.h"
#include "ndmp/core/ndmp_pp_state.h"

namespace {

// Prints the address type name, and for TCP continues the same line with the IP in hex and the
// port: ip 0x0A000001 with port 10000 adds "(a000001,10000)".
void pp_mover_addr(ndmp_pp_line *line, const ndmp2_mover_addr *addr) {
  ndmp_pp_linef(line, "%s", ndmp2_mover_addr_type_to_str(addr->addr_type));
  // Any other address type prints its name alone.
  if (addr->addr_type == NDMP2_ADDR_TCP) {
    const ndmp2_mover_tcp_addr &tcp = addr->ndmp2_mover_addr_u.addr;
    ndmp_pp_linef(line, "(%lx,%d)", static_cast<unsigned long>(tcp.ip_addr), tcp.port);
  }
}

// What the printers shared with versions 3 and 4 need of version 2.
struct Ndmp2 {
  // The protocol version the shared templates read from this trait set.
  static constexpr int version = 2;
  static constexpr auto error = ndmp2_error_to_str;
  static constexpr auto mover_state = ndmp2_mover_state_to_str;
  static constexpr auto mover_pause_reason = ndmp2_mover_pause_reason_to_str;
  static constexpr auto mover_halt_reason = ndmp2_mover_halt_reason_to_str;
  static constexpr auto data_operation = ndmp2_data_operation_to_str;
  static constexpr auto data_state = ndmp2_data_state_to_str;
  static constexpr auto data_halt_reason = ndmp2_data_halt_reason_to_str;
  // Shared printers show addresses in this file's format.
  static constexpr auto print_addr = pp_mover_addr;
};

int pp_start_recover(ndmp_pp_line *line, const ndmp2_data_start_recover_request *p, int lineno) {
  int n_env = NDMP_PP_COUNT(p->env, env);
  int n_nlist = NDMP_PP_COUNT(p->nlist, nlist);
  if (lineno == 0) {
    ndmp_pp_linef(line, "bu_type='%s' n_env=%d n_nlist=%d mover=", ndmp_pp_str(p->bu_type), n_env,
                  n_nlist);
    pp_mover_addr(line, &p->mover);
  } else if (lineno > 0 && lineno <= n_env) {
    ndmp_pp_env_line(line, "env", lineno - 1, p->env.env_val);
  } else if (lineno > n_env && lineno - 1 - n_env < n_nlist) {
    int k = lineno - 1 - n_env;
    const ndmp2_name &nl = p->nlist.nlist_val[k];
    ndmp_pp_linef(line, "nl[%d] name='%s' fhi=%lld dest='%s'", k, ndmp_pp_str(nl.name),
                  static_cast<long long>(nl.fh_info), ndmp_pp_str(nl.dest));
  }
  // The sum is taken in long long so it cannot overflow int before ndmp_pp_lines sees it; a line
  // number out of range writes nothing but still gets the count.
  return ndmp_pp_lines(1LL + n_env + n_nlist);
}

// The file-history lines of a UNIX path, directory or node post.
int pp_fh_add_unix_path(ndmp_pp_line *line, const ndmp2_fh_add_unix_path_request *p, int lineno) {
  int n = NDMP_PP_COUNT(p->paths, paths);
  if (lineno == 0) {
    ndmp_pp_linef(line, "n_paths=%d", n);
  } else if (lineno > 0 && lineno <= n) {
    const ndmp2_fh_unix_path &e = p->paths.paths_val[lineno - 1];
    // Index, type name padded to 15 columns, size right-aligned in 7, the name, then fh_info in
    // brackets.
    ndmp_pp_linef(line, "[%d] %-15s %7llu %s [%lld]", lineno - 1,
                  ndmp2_unix_file_type_to_str(e.fstat.ftype),
                  static_cast<unsigned long long>(e.fstat.size), ndmp_pp_str(e.name),
                  static_cast<long long>(e.fstat.fh_info));
  }
  return ndmp_pp_lines(1LL + n);
}

int pp_fh_add_unix_dir(ndmp_pp_line *line, const ndmp2_fh_add_unix_dir_request *p, int lineno) {
  int n = NDMP_PP_COUNT(p->dirs, dirs);
  if (lineno == 0) {
    ndmp_pp_linef(line, "n_dirs=%d", n);
  } else if (lineno > 0 && lineno <= n) {
    const ndmp2_fh_unix_dir &e = p->dirs.dirs_val[lineno - 1];
    // The entry's node number, its parent's node number, then its name.
    ndmp_pp_linef(line, "[%d] %lu %lu %s", lineno - 1, static_cast<unsigned long>(e.node),
                  static_cast<unsigned long>(e.parent), ndmp_pp_str(e.name));
  }
  return ndmp_pp_lines(1LL + n);
}

int pp_fh_add_unix_node(ndmp_pp_line *line, const ndmp2_fh_add_unix_node_request *p, int lineno) {
  // Same layout again, with node numbers in place of names.
  int n = NDMP_PP_COUNT(p->nodes, nodes);
  if (lineno == 0) {
    ndmp_pp_linef(line, "n_nodes=%d", n);
  } else if (lineno > 0 && lineno <= n) {
    const ndmp2_fh_unix_node &e = p->nodes.nodes_val[lineno - 1];
    ndmp_pp_linef(line, "[%d] %-15s %7llu %lu [%lld]", lineno - 1,
                  ndmp2_unix_file_type_to_str(e.fstat.ftype),
                  static_cast<unsigned long long>(e.fstat.size), static_cast<unsigned long>(e.node),
                  static_cast<long long>(e.fstat.fh_info));
  }
  return ndmp_pp_lines(1LL + n);
}

// Writes line `lineno` of a version 2 request body into `line` and returns how many lines the body
// has.
int pp_request(ndmp_pp_line *line, int message, const void *body, int lineno) {
  switch (message) {
    // These requests carry no body, so they report zero lines and write nothing.
    case NDMP2_CONFIG_GET_HOST_INFO:
    case NDMP2_CONFIG_GET_MOVER_TYPE:
    case NDMP2_SCSI_CLOSE:
    case NDMP2_SCSI_GET_STATE:
    case NDMP2_SCSI_RESET_DEVICE:
    case NDMP2_SCSI_RESET_BUS:
    case NDMP2_TAPE_CLOSE:
    case NDMP2_TAPE_GET_STATE:
    case NDMP2_DATA_GET_STATE:
    case NDMP2_DATA_ABORT:
    case NDMP2_DATA_GET_ENV:
    case NDMP2_DATA_STOP:
    case NDMP2_CONNECT_CLOSE:
    case NDMP2_MOVER_GET_STATE:
    case NDMP2_MOVER_CONTINUE:
    case NDMP2_MOVER_ABORT:
    case NDMP2_MOVER_STOP:
    case NDMP2_MOVER_CLOSE:
      return 0;

    case NDMP2_CONFIG_GET_BUTYPE_ATTR: {
      auto *p = static_cast<const ndmp2_config_get_butype_attr_request *>(body);
      ndmp_pp_linef(line, "bu_type='%s'", ndmp_pp_str(p->name));
      return 1;
    }
    case NDMP2_CONFIG_GET_AUTH_ATTR: {
      auto *p = static_cast<const ndmp2_config_get_auth_attr_request *>(body);
      ndmp_pp_linef(line, "auth_type=%s", ndmp2_auth_type_to_str(p->auth_type));
      return 1;
    }
    case NDMP2_SCSI_OPEN: {
      auto *p = static_cast<const ndmp2_scsi_open_request *>(body);
      ndmp_pp_linef(line, "device='%s'", ndmp_pp_str(p->device.name));
      return 1;
    }
    case NDMP2_SCSI_SET_TARGET: {
      auto *p = static_cast<const ndmp2_scsi_set_target_request *>(body);
      ndmp_pp_linef(line, "device='%s' cont=%d sid=%d lun=%d", ndmp_pp_str(p->device.name),
                    p->target_controller, p->target_id, p->target_lun);
      return 1;
    }
    // SCSI and tape CDB requests share one body type, so one shared printer serves both.
    case NDMP2_SCSI_EXECUTE_CDB:
    case NDMP2_TAPE_EXECUTE_CDB:
      return ndmp_pp_execute_cdb_request(line, lineno,
                                         static_cast<const ndmp2_execute_cdb_request *>(body));

    case NDMP2_TAPE_OPEN: {
      auto *p = static_cast<const ndmp2_tape_open_request *>(body);
      ndmp_pp_linef(line, "device='%s' mode=%s", ndmp_pp_str(p->device.name),
                    ndmp2_tape_open_mode_to_str(p->mode));
      return 1;
    }
    case NDMP2_TAPE_MTIO: {
      auto *p = static_cast<const ndmp2_tape_mtio_request *>(body);
      ndmp_pp_linef(line, "op=%s count=%ld", ndmp2_tape_mtio_op_to_str(p->tape_op),
                    static_cast<long>(p->count));
      return 1;
    }
    case NDMP2_TAPE_WRITE: {
      auto *p = static_cast<const ndmp2_tape_write_request *>(body);
      ndmp_pp_linef(line, "data_out_len=%d", NDMP_PP_COUNT(p->data_out, data_out));
      return 1;
    }
    case NDMP2_TAPE_READ: {
      auto *p = static_cast<const ndmp2_tape_read_request *>(body);
      ndmp_pp_linef(line, "count=%ld", static_cast<long>(p->count));
      return 1;
    }

    case NDMP2_DATA_START_BACKUP: {
      auto *p = static_cast<const ndmp2_data_start_backup_request *>(body);
      int n_env = NDMP_PP_COUNT(p->env, env);
      // The lambda supplies the header line with the env count and mover address; the shared
      // helper handles the env entries under the label "env".
      return ndmp_pp_env_body(line, lineno, "env", n_env, p->env.env_val, [&] {
        ndmp_pp_linef(line, "bu_type='%s' n_env=%d mover=", ndmp_pp_str(p->bu_type), n_env);
        pp_mover_addr(line, &p->mover);
      });
    }
    // Both recover requests share one body type and layout.
    case NDMP2_DATA_START_RECOVER:
    case NDMP2_DATA_START_RECOVER_FILEHIST:
      return pp_start_recover(line, static_cast<const ndmp2_data_start_recover_request *>(body),
                              lineno);

    case NDMP2_NOTIFY_DATA_HALTED: {
      auto *p = static_cast<const ndmp2_notify_data_halted_request *>(body);
      ndmp_pp_linef(line, "reason=%s text_reason='%s'", ndmp2_data_halt_reason_to_str(p->reason),
                    ndmp_pp_str(p->text_reason));
      return 1;
    }
    case NDMP2_NOTIFY_CONNECTED: {
      auto *p = static_cast<const ndmp2_notify_connected_request *>(body);
      ndmp_pp_linef(line, "reason=%s protocol_version=%d text_reason='%s'",
                    ndmp2_connect_reason_to_str(p->reason), p->protocol_version,
                    ndmp_pp_str(p->text_reason));
      return 1;
    }
    case NDMP2_NOTIFY_MOVER_HALTED: {
      auto *p = static_cast<const ndmp2_notify_mover_halted_request *>(body);
      ndmp_pp_linef(line, "reason=%s text_reason='%s'", ndmp2_mover_halt_reason_to_str(p->reason),
                    ndmp_pp_str(p->text_reason));
      return 1;
    }
    case NDMP2_NOTIFY_MOVER_PAUSED: {
      auto *p = static_cast<const ndmp2_notify_mover_paused_request *>(body);
      ndmp_pp_linef(line, "reason=%s seek_position=%lld",
                    ndmp2_mover_pause_reason_to_str(p->reason),
                    static_cast<long long>(p->seek_position));
      return 1;
    }
    // These three bodies are printed by the same offset-and-length template, instantiated per
    // request type.
    case NDMP2_NOTIFY_DATA_READ:
      return ndmp_pp_offset_length<ndmp2_notify_data_read_request>(line, body);
    case NDMP2_MOVER_SET_WINDOW:
      return ndmp_pp_offset_length<ndmp2_mover_set_window_request>(line, body);
    case NDMP2_MOVER_READ:
      return ndmp_pp_offset_length<ndmp2_mover_read_request>(line, body);

    case NDMP2_LOG_LOG: {
      auto *p = static_cast<const ndmp2_log_log_request *>(body);
      ndmp_pp_linef(line, "entry='%s'", ndmp_pp_str(p->entry));
      return 1;
    }
    case NDMP2_LOG_DEBUG: {
      auto *p = static_cast<const ndmp2_log_debug_request *>(body);
      ndmp_pp_linef(line, "level=%s message='%s'", ndmp2_debug_level_to_str(p->level),
                    ndmp_pp_str(p->message));
      return 1;
    }
    case NDMP2_LOG_FILE: {
      auto *p = static_cast<const ndmp2_log_file_request *>(body);
      ndmp_pp_linef(line, "file=%s error=%s", ndmp_pp_str(p->name), ndmp2_error_to_str(p->error));
      return 1;
    }

    case NDMP2_FH_ADD_UNIX_PATH:
      return pp_fh_add_unix_path(line, static_cast<const ndmp2_fh_add_unix_path_request *>(body),
                                 lineno);
    case NDMP2_FH_ADD_UNIX_DIR:
      return pp_fh_add_unix_dir(line, static_cast<const ndmp2_fh_add_unix_dir_request *>(body),
                                lineno);
    case NDMP2_FH_ADD_UNIX_NODE:
      return pp_fh_add_unix_node(line, static_cast<const ndmp2_fh_add_unix_node_request *>(body),
                                 lineno);

    case NDMP2_CONNECT_OPEN: {
      auto *p = static_cast<const ndmp2_connect_open_request *>(body);
      ndmp_pp_linef(line, "version=%d", p->protocol_version);
      return 1;
    }
    // The helper gets the union member and the type-name function, so it can print whichever
    // variant the auth type selects; it always counts as one line.
    case NDMP2_CONNECT_CLIENT_AUTH:
      ndmp_pp_client_auth(line,
                          static_cast<const ndmp2_connect_client_auth_request *>(body)->auth_data,
                          &ndmp2_auth_data::ndmp2_auth_data_u, ndmp2_auth_type_to_str);
      return 1;
    case NDMP2_CONNECT_SERVER_AUTH:
      // Server auth bodies are not printed field by field.
      return ndmp_pp_unimplemented(line);

    case NDMP2_MOVER_LISTEN: {
      auto *p = static_cast<const ndmp2_mover_listen_request *>(body);
      ndmp_pp_linef(line, "mode=%s addr_type=%s", ndmp2_mover_mode_to_str(p->mode),
                    ndmp2_mover_addr_type_to_str(p->addr_type));
      return 1;
    }
    case NDMP2_MOVER_SET_RECORD_SIZE: {
      auto *p = static_cast<const ndmp2_mover_set_record_size_request *>(body);
      ndmp_pp_linef(line, "len=%lu", static_cast<unsigned long>(p->len));
      return 1;
    }
  }
  return ndmp_pp_invalid_msg(line);
}

// Always three lines: error and host name, then OS fields, then the auth type list. Any other line
// number writes nothing but still returns 3.
int pp_host_info(ndmp_pp_line *line, const ndmp2_config_get_host_info_reply *p, int lineno) {
  switch (lineno) {
    case 0:
      ndmp_pp_linef(line, "error=%s hostname=%s", ndmp2_error_to_str(p->error),
                    ndmp_pp_str(p->hostname));
      break;
    case 1:
      ndmp_pp_linef(line, "os_type=%s os_vers=%s hostid=%s", ndmp_pp_str(p->os_type),
                    ndmp_pp_str(p->os_vers), ndmp_pp_str(p->hostid));
      break;
    case 2: {
      int n = NDMP_PP_COUNT(p->auth_type, auth_type);
      ndmp_pp_linef(line, "auth_type[%d]={", n);
      // The list helper continues the line opened with "{".
      ndmp_pp_name_list(line, n, p->auth_type.auth_type_val, ndmp2_auth_type_to_str);
      break;
    }
  }
  return 3;
}

// Writes line `lineno` of a version 2 reply body into `line` and returns its line count, with the
// same conventions as pp_request.
int pp_reply(ndmp_pp_line *line, int message, const void *body, int lineno) {
  switch (message) {
    case NDMP2_CONFIG_GET_HOST_INFO:
      return pp_host_info(line, static_cast<const ndmp2_config_get_host_info_reply *>(body),
                          lineno);
    case NDMP2_CONFIG_GET_BUTYPE_ATTR: {
      auto *p = static_cast<const ndmp2_config_get_butype_attr_reply *>(body);
      ndmp_pp_linef(line, "error=%s attrs=0x%lx", ndmp2_error_to_str(p->error),
                    static_cast<unsigned long>(p->attrs));
      return 1;
    }
    case NDMP2_CONFIG_GET_MOVER_TYPE: {
      auto *p = static_cast<const ndmp2_config_get_mover_type_reply *>(body);
      int n = NDMP_PP_COUNT(p->methods, methods);
      ndmp_pp_linef(line, "error=%s methods[%d]={", ndmp2_error_to_str(p->error), n);
      // The method names continue the line opened with "{", so the reply stays one line.
      ndmp_pp_name_list(line, n, p->methods.methods_val, ndmp2_mover_addr_type_to_str);
      return 1;
    }
    // These replies are not printed field by field.
    case NDMP2_CONFIG_GET_AUTH_ATTR:
    case NDMP2_CONNECT_SERVER_AUTH:
      return ndmp_pp_unimplemented(line);

    case NDMP2_SCSI_OPEN:
    case NDMP2_SCSI_CLOSE:
    case NDMP2_SCSI_SET_TARGET:
    case NDMP2_SCSI_RESET_DEVICE:
    case NDMP2_SCSI_RESET_BUS:
    case NDMP2_TAPE_OPEN:
    case NDMP2_TAPE_CLOSE:
    case NDMP2_DATA_START_BACKUP:
    case NDMP2_DATA_START_RECOVER:
    case NDMP2_DATA_ABORT:
    case NDMP2_DATA_STOP:
    case NDMP2_DATA_START_RECOVER_FILEHIST:
    case NDMP2_CONNECT_OPEN:
    case NDMP2_CONNECT_CLIENT_AUTH:
    case NDMP2_MOVER_CONTINUE:
    case NDMP2_MOVER_ABORT:
    case NDMP2_MOVER_STOP:
    case NDMP2_MOVER_SET_WINDOW:
    case NDMP2_MOVER_READ:
    case NDMP2_MOVER_CLOSE:
    case NDMP2_MOVER_SET_RECORD_SIZE:
      // Each of these replies is its error alone.
      return ndmp_pp_error_only(line, ndmp2_error_to_str(*static_cast<const ndmp2_error *>(body)));

    case NDMP2_SCSI_GET_STATE: {
      auto *p = static_cast<const ndmp2_scsi_get_state_reply *>(body);
      ndmp_pp_linef(line, "error=%s cont=%d sid=%d lun=%d", ndmp2_error_to_str(p->error),
                    p->target_controller, p->target_id, p->target_lun);
      return 1;
    }
    case NDMP2_SCSI_EXECUTE_CDB:
    case NDMP2_TAPE_EXECUTE_CDB: {
      auto *p = static_cast<const ndmp2_execute_cdb_reply *>(body);
      // The error text is formed here so the shared CDB printer needs no version 2 names.
      return ndmp_pp_execute_cdb_reply(line, lineno, p, ndmp2_error_to_str(p->error));
    }

    // The shared state printers take their naming functions and address printer from Ndmp2.
    case NDMP2_TAPE_GET_STATE:
      return ndmp_pp_tape_get_state<Ndmp2>(
          line, static_cast<const ndmp2_tape_get_state_reply *>(body), lineno);
    case NDMP2_TAPE_MTIO: {
      auto *p = static_cast<const ndmp2_tape_mtio_reply *>(body);
      ndmp_pp_linef(line, "error=%s resid_count=%ld", ndmp2_error_to_str(p->error),
                    static_cast<long>(p->resid_count));
      return 1;
    }
    case NDMP2_TAPE_WRITE: {
      auto *p = static_cast<const ndmp2_tape_write_reply *>(body);
      ndmp_pp_linef(line, "error=%s count=%ld", ndmp2_error_to_str(p->error),
                    static_cast<long>(p->count));
      return 1;
    }
    case NDMP2_TAPE_READ: {
      auto *p = static_cast<const ndmp2_tape_read_reply *>(body);
      ndmp_pp_linef(line, "error=%s data_in_len=%d", ndmp2_error_to_str(p->error),
                    NDMP_PP_COUNT(p->data_in, data_in));
      return 1;
    }

    case NDMP2_DATA_GET_STATE:
      return ndmp_pp_data_get_state<Ndmp2>(
          line, static_cast<const ndmp2_data_get_state_reply *>(body), lineno);
    case NDMP2_DATA_GET_ENV: {
      auto *p = static_cast<const ndmp2_data_get_env_reply *>(body);
      int n_env = NDMP_PP_COUNT(p->env, env);
      // An empty label is passed for the env entries, unlike the backup request's "env".
      return ndmp_pp_env_body(line, lineno, "", n_env, p->env.env_val, [&] {
        ndmp_pp_linef(line, "error=%s n_env=%d", ndmp2_error_to_str(p->error), n_env);
      });
    }

    // Notifications, log posts and file-history posts get no reply, so any reply to them prints as
    // illegal.
    case NDMP2_NOTIFY_DATA_HALTED:
    case NDMP2_NOTIFY_CONNECTED:
    case NDMP2_NOTIFY_MOVER_HALTED:
    case NDMP2_NOTIFY_MOVER_PAUSED:
    case NDMP2_NOTIFY_DATA_READ:
    case NDMP2_LOG_LOG:
    case NDMP2_LOG_DEBUG:
    case NDMP2_LOG_FILE:
    case NDMP2_FH_ADD_UNIX_PATH:
    case NDMP2_FH_ADD_UNIX_DIR:
    case NDMP2_FH_ADD_UNIX_NODE:
      return ndmp_pp_illegal_reply(line);

    // Close has no reply body, so it has zero lines.
    case NDMP2_CONNECT_CLOSE:
      return 0;

    case NDMP2_MOVER_GET_STATE:
      return ndmp_pp_mover_get_state<Ndmp2>(
          line, static_cast<const ndmp2_mover_get_state_reply *>(body), lineno);
    case NDMP2_MOVER_LISTEN: {
      auto *p = static_cast<const ndmp2_mover_listen_reply *>(body);
      // The address follows "mover=" on the same line.
      ndmp_pp_linef(line, "error=%s mover=", ndmp2_error_to_str(p->error));
      pp_mover_addr(line, &p->mover);
      return 1;
    }
  }
  return ndmp_pp_invalid_msg(line);
}

}  // namespace

// Both entry points run this file's printers through ndmp_pp_body with the caller's line number
// and buffer.
int ndmp2_pp_request(int message, const void *body, int lineno, char *buf) {
  return ndmp_pp_body(pp_request, message, body, lineno, buf);
}

int ndmp2_pp_reply(int message, const void *body, int lineno, char *buf) {
  return ndmp_pp_body(pp_reply, message, body, lineno, buf);
}

// Prints one address into a caller buffer of `size` bytes through a line set up over it; the
// result is 0 in every case.
int ndmp2_pp_mover_addr(char *buf, size_t size, const ndmp2_mover_addr *addr) {
  ndmp_pp_line line;
  ndmp_pp_line_init(&line, buf, size);
  pp_mover_addr(&line, addr);
  return 0;
}
