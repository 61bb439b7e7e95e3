/*
 * Fills the daemon session's parameters from a loaded Server_Config.
 */
#include "ndmp/cmd/server_session.h"

#include <ace/ACE.h>
#include <string.h>

#include "ndmp/core/ndmlog.h"

void init_server_session(ndm_session& sess, const ndmp::Server_Config& config) {
  ndm_session_param& param = sess.param;
  // Every field not set below stays zero.
  memset(&param, 0, sizeof param);
  init_ndmlog(&param.log);
  param.log_level = ACE::debug() ? 9 : 1;
  param.log_tag = "SERVER_SESS";
  param.bind_addr = config.bind_addr();
  param.monitor_max_count = 0;
  sess.tape_acb.set_param(&config.ta_param);
}
