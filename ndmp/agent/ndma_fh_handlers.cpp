// Handlers of a filer's file-history posts: each entry becomes a line of
// the job's index log. None of them is answered.
#include <string.h>

#include "ndmp/agent/ndma_comm_dispatch.h"
#include "ndmp/agent/ndma_post_text.h"
#include "ndmp/core/ndmfhdb.h"

namespace {

// The job's index log, or null when the session keeps no index (the tape
// server's own sessions): the post is dropped unread.
ndmlog *index_log_of(struct ndm_session *sess) {
  ndmlog *log = &sess->control_acb.job.index_log;
  // A log without a deliver hook counts as no index at all.
  return log->deliver ? log : nullptr;
}

}  // namespace

int ndmp_sxa_fh_add_file(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  ndmlog *log = index_log_of(sess);
  // A dropped post still ends through ndma_post_unanswered, just as a logged one does.
  if (log == nullptr) return ndma_post_unanswered(xa);
  ndmp9_fh_add_file_request *request = &xa->request.body.ndmp9_fh_add_file_request_body;
  // The tag character comes from the connection the post arrived on and marks each line written
  // for it.
  const int tagc = ndma_post_tag_char(conn);
  for (u_int i = 0; i < request->files.files_len; i++) {
    ndmp9_file *file = &request->files.files_val[i];
    ndmfhdb_add_file(log, tagc, file->unix_path, &file->fstat);
  }
  return ndma_post_unanswered(xa);
}

int ndmp_sxa_fh_add_node(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  ndmlog *log = index_log_of(sess);
  if (log == nullptr) return ndma_post_unanswered(xa);
  ndmp9_fh_add_node_request *request = &xa->request.body.ndmp9_fh_add_node_request_body;
  const int tagc = ndma_post_tag_char(conn);
  for (u_int i = 0; i < request->nodes.nodes_len; i++) {
    ndmp9_node *node = &request->nodes.nodes_val[i];
    // The node number is read from the entry's fstat.
    ndmfhdb_add_node(log, tagc, node->fstat.node.value, &node->fstat);
  }
  return ndma_post_unanswered(xa);
}

int ndmp_sxa_fh_add_dir(struct ndm_session *sess, struct ndmp_xa_buf *xa, struct ndmconn *conn) {
  ndmlog *log = index_log_of(sess);
  if (log == nullptr) return ndma_post_unanswered(xa);
  ndmp9_fh_add_dir_request *request = &xa->request.body.ndmp9_fh_add_dir_request_body;
  ndm_job_param *job = &sess->control_acb.job;
  const int tagc = ndma_post_tag_char(conn);
  for (u_int i = 0; i < request->dirs.dirs_len; i++) {
    ndmp9_dir *dir = &request->dirs.dirs_val[i];
    // A null name is treated as an empty one, which cannot pass the "." or ".." checks.
    const char *name = dir->unix_name ? dir->unix_name : "";
    // n_dir_entry counts entries across all posts of the job, so these checks apply to the first
    // two entries of the whole job: the first must be "." (its node becomes the root) and the
    // second ".." naming the root as both its parent and itself.
    if (job->n_dir_entry == 0) {
      if (strcmp(name, ".") == 0) {
        ndmfhdb_add_dir_node_root(log, tagc, dir->node);
        job->root_node = dir->node;
      } else {
        ndm_ace_logf(&sess->param.log, ndma_session_tag(sess), LM_WARNING,
                     "WARNING: First add_dir entry is non-conforming");
      }
    } else if (job->n_dir_entry == 1) {
      if (strcmp(name, "..") != 0 || dir->parent != dir->node || dir->node != job->root_node) {
        ndm_ace_logf(&sess->param.log, ndma_session_tag(sess), LM_WARNING,
                     "WARNING: Second add_dir entry is non-conforming");
      }
    }
    // Every entry is written and counted, conforming or not; a non-conforming first entry leaves
    // root_node unset for the second check.
    ndmfhdb_add_dir(log, tagc, name, dir->parent, dir->node);
    job->n_dir_entry++;
  }
  return ndma_post_unanswered(xa);
}
