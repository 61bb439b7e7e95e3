/*
 * One NDMP connection: a channel on a TCP socket, XDR records with record
 * marking over it, a request/reply pair for the connection's own exchanges,
 * the negotiated version and three hooks that the session layer may
 * replace. Used by one thread at a time; nothing is locked.
 */
#ifndef NDMCONN_H
#define NDMCONN_H

#include <netinet/in.h>
#include <rpc/rpc.h>
#include <sys/socket.h>

#include "ndmp/core/ndmchan.h"
#include "ndmp/core/ndmlog.h"
#include "ndmp/core/ndmp_msg_buf.h"

enum {
  NDMCONN_TYPE_NONE = 0,
  NDMCONN_TYPE_RESIDENT = 1, /* the agent runs in this process, no socket */
  NDMCONN_TYPE_REMOTE = 2
};

enum {
  NDMCONN_DEFAULT_PORT = 10000,
  /* A larger record fails the connection instead of being allocated. */
  NDMCONN_MAX_RECORD = 16 * 1024 * 1024,
  /* How long a message that has begun to arrive, or to leave, may wait for
   * its next bytes. */
  NDMCONN_STALL_LIMIT_MS = 120 * 1000,
  /* How long a whole received record may take once it has begun. */
  NDMCONN_RECORD_LIMIT_MS = 4 * NDMCONN_STALL_LIMIT_MS
};

/* The agent a connection is made to; zeroed before use. */
struct ndmagent {
  char conn_type;        /* NDMCONN_TYPE_... */
  char protocol_version; /* wanted; 0 takes the highest both sides speak */
  char host[64];         /* name or dotted IPv4 address */
  int port;              /* 0 is the default port, written back on connect */
  char account[16];
  char password[33];
  int auth_type;         /* 't' text, 'm' MD5, 'n' none, 'v' no exchange */
};

/* Follows the record marks of one direction of a connection so that a hex
 * dump can tell which bytes belong to the body of a message that carries
 * credentials. */
struct ndmconn_dump_track {
  unsigned char mark[4];
  unsigned mark_have;       /* bytes of the current mark seen */
  unsigned long frag_left;  /* bytes of the current fragment not yet seen */
  bool frag_more;           /* another fragment of the record follows */
  unsigned long rec_off;    /* bytes of the record seen */
  unsigned char head[16];   /* the record's first header words */
};

struct ndmconn {
  struct sockaddr sa; /* not filled by the connection functions */
  struct ndmchan chan;
  char conn_type;
  char protocol_version;
  bool was_allocated;
  void *context;

  XDR xdrs;
  bool xdrs_initialized;
  unsigned char frag_hdr_buf[4]; /* record mark of the fragment being read */
  unsigned fhb_off;              /* mark bytes already handed to the stream */
  unsigned long frag_resid;      /* bytes of the fragment still to read */

  unsigned long next_sequence;
  void (*unexpected)(struct ndmconn *conn, struct ndmp_msg_buf *msg);

  int snoop_level;
  struct ndmlog *snoop_log;
  const char *last_err_msg; /* static text */

  int (*call)(struct ndmconn *conn, struct ndmp_xa_buf *xa);
  struct ndmp_xa_buf call_xa_buf;
  int last_message;
  int last_call_status;
  ndmp9_error last_header_error;
  ndmp9_error last_reply_error;
  /* Monotonic milliseconds: a call went out and its reply came; on a
   * served connection, the last request came. */
  long long sent_ms;
  long long received_ms;
  long time_limit; /* reply time limit of the session's call hook */

  bool frag_more;           /* the fragment being read is not the record's last */
  unsigned long rec_bytes;  /* bytes the read record's fragments announced */
  int stall_limit_ms;       /* NDMCONN_STALL_LIMIT_MS unless changed */
  int record_limit_ms;      /* NDMCONN_RECORD_LIMIT_MS unless changed; negative: none */
  long long record_deadline_ms; /* monotonic end of the record being read */
  /* How long a read may wait for the next message to begin (a reply, or
   * the server's greeting), and how long a connect may take. Negative, as
   * set at initialisation: no limit. */
  int reply_limit_ms;
  int connect_limit_ms;
  /* A descriptor that, once readable, ends every wait of the connection
   * (connect, read, write) with ECANCELED: how another thread cuts a call
   * short without touching the socket. Negative, as set at
   * initialisation: none. */
  int cancel_fd;
  struct ndmconn_dump_track dump_in;
  struct ndmconn_dump_track dump_out;
  /* Header of the last received message that has no codec in the
   * connection's version, or whose body did not decode (see
   * ndmconn_recv_nmb). */
  ndmp0_header unknown_header;
  /* The heap budget of the last received record; its decode is charged
   * already. Translate what was received within it (ndmp_translate_within
   * in ndmp_translate.h), so that decode and translation together stay
   * within a bound set by the record's size. */
  struct ndmp_alloc_budget recv_budget;
};

/* Life of a connection. */
struct ndmconn *ndmconn_initialize(struct ndmconn *aconn, const char *name);
void ndmconn_destruct(struct ndmconn *conn);
int ndmconn_connect_agent(struct ndmconn *conn, struct ndmagent *agent);
int ndmconn_connect_host_port(struct ndmconn *conn, const char *hostname, int port,
                              unsigned want_protocol_version);
int ndmconn_connect_sockaddr_in(struct ndmconn *conn, struct sockaddr_in *sin,
                                unsigned want_protocol_version);
int ndmconn_try_open(struct ndmconn *conn, unsigned protocol_version);
int ndmconn_accept(struct ndmconn *conn, int sock);
/* Adopts an accepted socket only to greet the peer with REFUSED and the
 * reason `why`: a server that cannot serve it now says so at once, and the
 * peer may try again later. 0 once the greeting went out. */
int ndmconn_refuse(struct ndmconn *conn, int sock, const char *why);
int ndmconn_abort(struct ndmconn *conn);
int ndmconn_close(struct ndmconn *conn);
int ndmconn_fileno(struct ndmconn *conn);

/* Authentication by the agent's method; 0 or -1 with the reason kept. */
int ndmconn_auth_agent(struct ndmconn *conn, struct ndmagent *agent);
int ndmconn_auth_none(struct ndmconn *conn);
int ndmconn_auth_text(struct ndmconn *conn, const char *id, const char *pw);
int ndmconn_auth_md5(struct ndmconn *conn, const char *id, const char *pw);

/* Messages. A call returns 0, -1 (the exchange failed), -2 (the reply
 * header carries an error) or 1 (the reply body does); the reply stays
 * decoded for the caller to free. */
int ndmconn_call(struct ndmconn *conn, struct ndmp_xa_buf *xa);
int ndmconn_exchange_nmb(struct ndmconn *conn, struct ndmp_msg_buf *request_nmb,
                         struct ndmp_msg_buf *reply_nmb);
int ndmconn_send_nmb(struct ndmconn *conn, struct ndmp_msg_buf *nmb);
/* Receiving returns 0, -1 (the connection failed), 1: the record held a
 * message without a body codec in the connection's version ("unknown-body"),
 * or 2: its body did not decode ("xdr-body") while the connection stayed
 * whole. For 1 and 2 the header is kept in `unknown_header`, so that a server
 * can answer it (reply_sequence = unknown_header.sequence, message =
 * unknown_header.message) with NOT_SUPPORTED or XDR_DECODE_ERR; `nmb` is
 * left zeroed, freeing it does nothing, and the next receive skips the rest
 * of the record, so the connection stays usable. */
int ndmconn_recv_nmb(struct ndmconn *conn, struct ndmp_msg_buf *nmb);
int ndmconn_xdr_nmb(struct ndmconn *conn, struct ndmp_msg_buf *nmb, enum xdr_op x_op);
void ndmconn_unexpected(struct ndmconn *conn, struct ndmp_msg_buf *nmb);

/* The record stream's callbacks; the handle is the connection. */
int ndmconn_readit(void *a_conn, void *buf, int len);
int ndmconn_writeit(void *a_conn, void *buf, int len);

/* Errors and tracing: level 4 error tokens, 5 message headers, 6 bodies,
 * 8 read and write counts, 9 every read and write with a hex dump. */
int ndmconn_set_err_msg(struct ndmconn *conn, const char *err_msg);
const char *ndmconn_get_err_msg(struct ndmconn *conn);
int ndmconn_set_snoop(struct ndmconn *conn, struct ndmlog *log, int level);
void ndmconn_clear_snoop(struct ndmconn *conn);
void ndmconn_snoop(struct ndmconn *conn, int level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void ndmconn_snoop_nmb(struct ndmconn *conn, struct ndmp_msg_buf *nmb, const char *whence);
void ndmconn_hex_dump(struct ndmconn *conn, const char *data, unsigned len);
/* The hex dump of bytes that travel in direction `track`: the body of a
 * message that carries credentials shows as "**". */
void ndmconn_dump_stream(struct ndmconn *conn, struct ndmconn_dump_track *track,
                         const char *data, unsigned len);
void ndmnmb_snoop(struct ndmlog *log, const char *tag, int level, struct ndmp_msg_buf *nmb,
                  const char *whence);

/* Host names. -1 when the name does not resolve. */
int ndmhost_lookup(const char *hostname, struct sockaddr_in *sin);
int ndmagent_to_sockaddr_in(struct ndmagent *agent, struct sockaddr_in *sin);

#endif
