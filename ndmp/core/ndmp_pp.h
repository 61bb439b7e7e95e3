/*
 * Snoop-log printers: one NDMP message of version 0, 2, 3 or 4 as text, a
 * header line and, numbered from 0, the lines of its decoded body. Each call
 * writes one NUL-terminated line into a buffer of NDMP_PP_LINE_SIZE bytes,
 * cutting a longer line, and keeps nothing between calls outside a body
 * bracketed by ndmp_pp_begin_body and ndmp_pp_end_body.
 */
#ifndef NDMP_PP_H
#define NDMP_PP_H

#include <stddef.h>

#include "ndmp/core/ndmp0_xdr.h"
#include "ndmp/core/ndmp2_xdr.h"
#include "ndmp/core/ndmp3_xdr.h"
#include "ndmp/core/ndmp4_xdr.h"

enum { NDMP_PP_LINE_SIZE = 2048 };

/* Header line, "C <message> <sequence>" or "R <message> <reply sequence>
 * (<sequence>)" with the error's name behind a reply that carries one.
 * 1: body lines may follow; 0: a reply with an error, no body; -1: neither
 * request nor reply. Another version is printed as "V<n>? " and the
 * version 0 line. */
int ndmp_pp_header(int vers, const ndmp0_header *header, char *buf);

/* Line `lineno` of a request or reply body. Returns the number of lines of
 * the body (the same on every call), 0 when there is nothing to print, -1
 * for a message or version without a printer (the line is a marker). */
int ndmp_pp_request(int vers, int message, const void *body, int lineno, char *buf);
int ndmp_pp_reply(int vers, int message, const void *body, int lineno, char *buf);

/* A caller that prints one unchanged body line by line from line 0 brackets
 * the loop with these: in between, the file-history printers keep where the
 * last line was found, so a post prints in time linear in its entries. */
void ndmp_pp_begin_body(void);
void ndmp_pp_end_body(void);

int ndmp0_pp_header(const ndmp0_header *header, char *buf);
int ndmp2_pp_header(const ndmp0_header *header, char *buf);
int ndmp3_pp_header(const ndmp0_header *header, char *buf);
int ndmp4_pp_header(const ndmp0_header *header, char *buf);

int ndmp0_pp_request(int message, const void *body, int lineno, char *buf);
int ndmp2_pp_request(int message, const void *body, int lineno, char *buf);
int ndmp3_pp_request(int message, const void *body, int lineno, char *buf);
int ndmp4_pp_request(int message, const void *body, int lineno, char *buf);

int ndmp0_pp_reply(int message, const void *body, int lineno, char *buf);
int ndmp2_pp_reply(int message, const void *body, int lineno, char *buf);
int ndmp3_pp_reply(int message, const void *body, int lineno, char *buf);
int ndmp4_pp_reply(int message, const void *body, int lineno, char *buf);

/* An address at `buf`, within `size` bytes: the type's name and, for TCP,
 * its address and port. Return 0. */
int ndmp2_pp_mover_addr(char *buf, size_t size, const ndmp2_mover_addr *addr);
int ndmp3_pp_addr(char *buf, size_t size, const ndmp3_addr *addr);
int ndmp4_pp_addr(char *buf, size_t size, const ndmp4_addr *addr);

#endif
