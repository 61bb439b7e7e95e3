/*
 * Checks the session and job records as plain values. A new session starts with every connection
 * and flag cleared. A job copy carries every name-list entry, and its string members point at the
 * same buffers. Releasing connections frees a connection held in two members once. A session is
 * small enough to build on a thread with a 256 KiB stack. The tests share no state: each builds
 * its own session with std::make_unique or on a thread's stack.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "ndmp/agent/ndmagents.h"

namespace {

TEST(SessionRecords, FreshSessionIsEmptyAndClosed) {
  auto sess = std::make_unique<ndm_session>();
  EXPECT_EQ(sess->plumb.control, nullptr);
  EXPECT_EQ(sess->plumb.data, nullptr);
  EXPECT_EQ(sess->plumb.tape, nullptr);
  EXPECT_EQ(sess->notifier, nullptr);
  EXPECT_EQ(sess->conn_open, 0u);
  EXPECT_EQ(sess->conn_authorized, 0u);
  EXPECT_EQ(sess->md5_challenge_valid, 0u);
  // The session's record is compared byte for byte against a value-initialized one, so every
  // field, named here or not, must start zeroed.
  ndmp9_config_info zero{};
  EXPECT_EQ(memcmp(&sess->config_info, &zero, sizeof zero), 0);
  EXPECT_EQ(sess->param.log_tag, nullptr);
  EXPECT_EQ(sess->control_acb.job.nlist_tab.n_nlist, 0);
  // A new mover is already idle, and its record size is 10240 rather than a cleared zero.
  EXPECT_TRUE(sess->tape_acb.is_mover_idle());
  EXPECT_EQ(sess->tape_acb.mover_state()->record_size, 10240u);
}

TEST(SessionRecords, JobCopyTakesEveryNameAndSharesStrings) {
  // The arrays are static so the pointers the job copies share stay valid for the whole test.
  static char bu_type[] = "dump";
  static char device[] = "/tmp/x.json";
  static char path[] = "/a/b";
  auto src = std::make_unique<ndm_job_param>();
  src->operation = NDM_JOB_OP_EXTRACT;
  src->bu_type = bu_type;
  src->tape_device = device;
  src->env_tab["FILESYSTEM"] = "/vol";
  // The table is filled to NDM_MAX_NLIST and the last entry is checked, which shows the copy takes
  // the whole fixed array and not just a prefix.
  src->nlist_tab.n_nlist = NDM_MAX_NLIST;
  for (int i = 0; i < NDM_MAX_NLIST; i++) {
    src->nlist_tab.nlist[i].original_path = path;
    src->nlist_tab.nlist[i].fh_info.value = i;
    src->nlist_tab.result_count[i] = i + 1;
  }
  auto dst = std::make_unique<ndm_job_param>();
  *dst = *src;
  // Changing the source after the copy shows env_tab is copied by value. EXPECT_EQ on char
  // pointers compares addresses, so the next two checks show bu_type and tape_device share the
  // same buffers.
  src->env_tab["FILESYSTEM"] = "/other";
  EXPECT_EQ(dst->env_tab["FILESYSTEM"], "/vol");
  EXPECT_EQ(dst->bu_type, bu_type);
  EXPECT_EQ(dst->tape_device, device);
  ASSERT_EQ(dst->nlist_tab.n_nlist, NDM_MAX_NLIST);
  EXPECT_EQ(dst->nlist_tab.nlist[NDM_MAX_NLIST - 1].original_path, path);
  EXPECT_EQ(dst->nlist_tab.nlist[NDM_MAX_NLIST - 1].fh_info.value, (uint64_t)NDM_MAX_NLIST - 1);
  EXPECT_EQ(dst->nlist_tab.result_count[NDM_MAX_NLIST - 1], (uint32_t)NDM_MAX_NLIST);
}

// Whether the other end of `fd` has been closed: a read sees the end.
bool peer_closed(int fd) {
  char byte;
  // MSG_DONTWAIT keeps the probe from blocking. With the peer open and no data waiting, recv fails
  // with EAGAIN instead of returning 0, so only a closed end reads as true.
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// A connection standing in two members is released, and released once (a
// second release would free it twice).
TEST(SessionRecords, SharedConnectionReleasedOnce) {
  // Each connection gets one end of a socket pair, and the test keeps the other end to see when
  // the connection's descriptor is closed.
  int shared_fds[2], tape_fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, shared_fds), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, tape_fds), 0);
  auto sess = std::make_unique<ndm_session>();
  struct ndmconn *conn = ndmconn_initialize(nullptr, "#C");
  ASSERT_NE(conn, nullptr);
  conn->chan.fd = shared_fds[0];
  sess->plumb.control = conn;
  // control and data hold the very same pointer, so a release must free it just once.
  sess->plumb.data = conn;
  sess->plumb.tape = ndmconn_initialize(nullptr, "#T");
  ASSERT_NE(sess->plumb.tape, nullptr);
  sess->plumb.tape->chan.fd = tape_fds[0];
  EXPECT_FALSE(peer_closed(shared_fds[1]));

  sess->plumb.release_connections();
  EXPECT_EQ(sess->plumb.control, nullptr);
  EXPECT_EQ(sess->plumb.data, nullptr);
  EXPECT_EQ(sess->plumb.tape, nullptr);
  EXPECT_TRUE(peer_closed(shared_fds[1])) << "the shared connection was not released";
  EXPECT_TRUE(peer_closed(tape_fds[1])) << "the tape connection was not released";
  // Nothing is left for the destructor to release again.
  sess.reset();
  close(shared_fds[1]);
  close(tape_fds[1]);
}

}  // namespace

namespace {

// The fixed-size arrays live on the heap: a session fits the stack of a
// thread with a small one.
TEST(SessionRecords, FitsASmallThreadStack) {
  // sizeof bounds only the session's inline part. The thread body then builds a session on its own
  // 256 KiB stack and writes the last name-list entry, so the storage is really touched.
  EXPECT_LT(sizeof(ndm_session), 64u * 1024);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // built is static because the lambda captures nothing, which lets it convert to the plain
  // function pointer pthread_create takes.
  static int built;
  built = 0;
  auto body = [](void*) -> void* {
    ndm_session sess;
    sess.control_acb.job.nlist_tab.nlist[NDM_MAX_NLIST - 1].fh_info.value = 1;
    built = 1;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, nullptr), 0);
  // The join comes before built is read, so the thread's write is seen.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(built, 1);
}

}  // namespace
