// The host glue of the tape server: configuration information, the fixed
// account, MD5 challenges and socket conditioning.
#include "ndmp/agent/ndmos_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "ndmp/core/ndm_md5.h"

const char NDMOS_ACCOUNT_WORD[] = "tape";

namespace {

const char VENDOR_NAME[] = "brenvik";
const char PRODUCT_NAME[] = "vellisk3";
const char REVISION_NUMBER[] = "2r5821o";

// Shared by every session of the process; the tape server runs one.
struct utsname host_uname;
char host_os_type[100];
char host_id[30];

}  // namespace

// Fills the configuration once: a set hostname means it is done. Every string points into the
// process-wide buffers or constant arrays, so it stays valid for the process and is shared by all
// sessions.
void ndmos_sync_config_info(struct ndm_session *sess) {
  ndmp9_config_info *info = &sess->config_info;
  if (info->hostname) return;

  uname(&host_uname);
  // The host id as an unsigned decimal, at most 20 digits for a 64-bit value, fits the 30-byte
  // buffer.
  snprintf(host_id, sizeof host_id, "%lu", static_cast<unsigned long>(gethostid()));
  snprintf(host_os_type, sizeof host_os_type, "%s (running %s from %s)", host_uname.sysname,
           PRODUCT_NAME, VENDOR_NAME);

  info->hostname = host_uname.nodename;
  info->os_type = host_os_type;
  info->os_vers = host_uname.release;
  info->hostid = host_id;
  info->vendor_name = const_cast<char *>(VENDOR_NAME);
  info->product_name = const_cast<char *>(PRODUCT_NAME);
  info->revision_number = const_cast<char *>(REVISION_NUMBER);
}

// Both name and password must equal the account word; a null for either is refused before strcmp.
int ndmos_ok_name_password(struct ndm_session *, char *name, char *pass) {
  return name && pass && strcmp(name, NDMOS_ACCOUNT_WORD) == 0 &&
         strcmp(pass, NDMOS_ACCOUNT_WORD) == 0;
}

int ndmos_get_md5_challenge(struct ndm_session *sess) {
  // Records whether generation succeeded and returns 0 either way.
  sess->md5_challenge_valid = ndm_md5_generate_challenge(sess->md5_challenge) == 0;
  return 0;
}

int ndmos_ok_name_md5_digest(struct ndm_session *sess, char *name, char *digest) {
  if (!name || strcmp(name, NDMOS_ACCOUNT_WORD) != 0) return 0;
  return ndm_md5_ok_digest(sess->md5_challenge, NDMOS_ACCOUNT_WORD, digest);
}

int ndmos_condition_listen_socket(int fd) {
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void ndmos_condition_image_stream_socket(int fd) {
  // F_SETFL sets O_NONBLOCK as the only status flag, and ignoring SIGPIPE holds for the whole
  // process.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
}
