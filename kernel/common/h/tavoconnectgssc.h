// Internal interface of the transport library: the connection and listener
// objects, the process-wide error and trace state, the configuration-file
// reader's helpers and the socket helpers shared by connect, transfer, TLS
// and listen. Nothing here is exported from the shared library.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

#include "tavoconnectgss.h"

struct TAVOconnectTokenCodec;

// A byte buffer with the layout of the GSS-API buffer descriptor, so the
// Kerberos module can hand its buffers through unchanged.
struct TAVOconnectBuffer {
  size_t length;
  void* value;
};

// The connection object behind a client or accepted handle (zero-filled at
// creation). Owned by the handle: everything it points at is freed by
// TAVOconnectClose.
struct _connection {
  int sock;                  // -1 when none
  int sock2;                 // listeners only: the second listening socket, -1 when none
  void* context_hdl;         // Kerberos security context, null when none
  void* cred_hdl;            // always null (the default credential is used)
  TAVOconnectBuffer out_buf; // unused
  unsigned long ContextAttributes;
  uint32_t ret_flags;        // flags returned by the context establishment
  int SecurityLevel;         // 0 for TLS connections
  int SecurityType;          // 0 plain, 1 Kerberos, 2 TLS
  char* ServiceName;         // unused
  struct timeval* ptimeout;  // null: wait without limit; else &timeout
  struct timeval timeout;
  int error;                 // last error of this connection
  struct {
    int size;                // capacity of buf
    TAVOconnectBuffer buf;
  } raw_token;               // receive buffer for framed tokens (malloc)
  TAVOconnectBuffer unwrapped_msg;  // last unwrapped message (codec's buffer)
  char* leftover_msg;        // first undelivered byte of unwrapped_msg
  int extra_length;          // bytes left behind leftover_msg
  char* ServicePrincipal;    // heap copy of the principal at levels 0 to 9
  unsigned modes;            // bit 0: variable read
  unsigned rdlen;            // bytes the last receive delivered
  void* ctx;                 // unused
  void* cc;                  // unused
  void* sslddbp;             // TLS block, null when not TLS
  char* ErrorString;         // heap error text, null when none
  char* sslerrortext;        // points into the TLS block
  char hostname[256];        // name the peer certificate must match; empty: none
  PTAVOCONNECTSSLCONFIG sslconfig;  // packed copy of the TLS record, one heap block
  // Library-internal additions.
  const TAVOconnectTokenCodec* codec;  // wrap/unwrap at levels 2 and above
  int skipDump;              // 1: the next message is not hex-dumped
  int isListener;            // 1 for a listener
  int acceptsRunning;        // listeners: accept calls in progress (atomic)
  int closing;               // listeners: set by the close (atomic)
  char* own_rest;            // malloc'd bytes a timed-out fixed read took off the
                             // socket; leftover_msg then points into it
  int readTimedOut;          // 1: the last read_all stopped because its wait ran out
  size_t frame_have;         // bytes of the token frame being read (head included)
  unsigned char frame_head[4];  // its length field
};

// A listener is a connection object whose two sockets (sock, sock2) listen;
// the second socket sits where the connection's padding would be, so the
// error calls work on both kinds of handle.
typedef _connection _server;

// The last error of calls that have no handle to hold it (a failed connect,
// listen or accept): one text and one code per thread, so that threads never
// read or overwrite each other's errors. A caller reads them on the thread
// that made the failing call.
extern thread_local char TAVOconnectErrorArray[2048];
extern thread_local int dwConnectionError;

// Replaces the thread's text with text, followed by
// "\nReason: (err) <system text>" when err is not 0.
void eformat(const char* text, int err);
// Adds text (with err as reason, and as the thread's code when not 0) to the
// text this thread recorded before. Without pc the result stays the
// thread's text; with pc it becomes pc's ErrorString (built in the call's
// own storage) and the thread's text is emptied. Returns the length moved.
int AppendError(const char* text, int ec, _connection* pc);
int s_AppendError(const char* format, ...);
void tavoconnect_clear_error();

// Trace. Levels: 1 detail, 2 configuration, 3 entry of calls, 4 time-outs,
// 5 errors.
void tavoconnect_tracelog(int level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void tavoconnect_tracelog2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Hex dump of message bytes, written only at the finest trace level.
void tavoconnect_trace_data(int length, const void* data);
// One dump line of at most 16 bytes into out (at least 80 bytes); returns
// the line's length.
int hexout_line(unsigned offset, const unsigned char* data, int len, char* out);
void hexout(unsigned offset, const unsigned char* data, int len, FILE* fp);
// Reads the trace variables of the environment once per process.
void tavoconnect_trace_init();
// True when a trace line of this level would be written anywhere.
bool tavoconnect_trace_wanted(int level);
void LOG_opcom(const char* event, const char* text, int severity, int type);
void opcom(const char* text, int severity);

// Texts for trace lines: the value, or the given placeholder for null.
inline const char* tc_text(const char* s, const char* none) { return s ? s : none; }
// Writes a one-line dump of a TLS record (Password as "present") at level.
void tavoconnect_trace_sslconfig(int level, const char* head, const TAVOconnectSSLconfig* c,
                                 bool roleFirst);
// Environment variable read with secure_getenv.
const char* tavoconnect_getenv(const char* name);

// Configuration files: the next entry of a section, split at its first '='
// into the key (returned, in line) and *value; null at the next section's
// head or the end of the file. Empty lines, comments and lines without '='
// are skipped (the last traced without their text). Callers skip keys they
// do not know.
char* tavoconnect_next_entry(FILE* fp, char* line, size_t size, char** value);
// key as a trace may show it: a key that contains "password" (any case) and
// is not exactly known is replaced by a placeholder. Values are never traced.
const char* tavoconnect_traceable_key(const char* key, const char* known);
// Reads section name of the file named by KVQ_SSLconfigurations into a new
// record (freed with freeTAVOconnectSSLconfig); null with the error recorded,
// its texts behind prefix.
PTAVOCONNECTSSLCONFIG tavoconnect_read_ssl_section(const char* name, const char* prefix,
                                                   bool roleFirst);

// Configuration records.
PTAVOCONNECTSSLCONFIG tavoconnect_pack_sslconfig(const TAVOconnectSSLconfig* src);
void tavoconnect_free_packed(PTAVOCONNECTSSLCONFIG packed);
int tavoconnect_config_int(const char* text, int dflt);
// A security level written in a configuration file: a decimal number from 0
// to 11 or one of the level names ("none", "auth", "auth_encap",
// "auth_encrypt", "ssl", "ssl_immediate", any case). False for anything else.
bool tavoconnect_parse_level(const char* text, int* level);
// Warns (process-wide text, code errno) for each file of the record that
// cannot be opened.
void tavoconnect_check_files(const TAVOconnectSSLconfig* packed);

// A zeroed connection object with no sockets (code 12 and null when it
// cannot be allocated).
_connection* tavoconnect_new_connection();
// Records a TLS set-up failure: text with err as reason and code, traced.
void tavoconnect_record_config_error(const char* text, int err);
// Loads the Kerberos module's GSS-API table through the seam; 1, or 0 with
// the loader's reason as the process-wide text (code 0).
int tavoconnect_load_kerberos();
// TLS set-up steps shared by client connections and listeners. keep: a
// packed copy of record (the caller's, only read) becomes pc->sslconfig,
// traced and its files checked; false with code 12. start: marks pc as a
// TLS connection and gives it its TLS block named name; false with code 12.
// set_verify_host: address becomes the name the peer certificate must
// match; false with tooLong recorded (code 22) when it does not fit.
bool tavoconnect_keep_sslconfig(_connection* pc, const TAVOconnectSSLconfig* record, bool roleFirst);
bool tavoconnect_start_tls(_connection* pc, const char* name);
bool tavoconnect_set_verify_host(_connection* pc, const char* address, const char* tooLong);

// Sockets.
struct addrinfo* s_getaddrinfo(const char* NameOrAddress, const char* port, int family, int flags);
int s_bindto(int sockfd, int family);
// Binds sockfd to address/port resolved in family (null address: loopback
// of that family); 0 or errno / resolver code. Shared by s_bindto and the
// listener.
int tavoconnect_bind(int sockfd, int family, const char* address, const char* port);
// Waits for one descriptor; events as for poll. Returns poll's result and
// the events seen in *revents. tv null: no limit.
int tavoconnect_poll(int fd, short events, const struct timeval* tv, short* revents);
int tavoconnect_poll_ms(int fd, short events, int ms, short* revents);
void tavoconnect_close_fd(int fd);
// Applies the process-wide socket buffer sizes; 0, or -1 with the error
// recorded (what names the socket in the message).
int tavoconnect_apply_bufsizes(int fd, const char* what);
void tavoconnect_store_timeout(_connection* pc, const struct timeval* timeout);
void tavoconnect_free_connection_parts(_connection* pc);

// Transfer (internal).
int write_all(_connection* pc, const char* buf, int nbyte);
// The number of bytes read: all nbyte, fewer when the peer closed or the
// wait ran out (then pc->readTimedOut is 1), or -1. Bytes read before a
// time-out are in buf; callers keep them.
int read_all(_connection* pc, char* buf, int nbyte, int vread);
int send_token(_connection* pc, const TAVOconnectBuffer* token);
// Reads one token frame into pc's token buffer, which grows in steps of at
// most TAVOCONNECT_TOKEN_STEP bytes as the payload arrives, so a length from
// the wire reserves nothing before its bytes come. A frame whose reading
// timed out is resumed by the next call. Token lengths above maxlen are
// refused; INT_MAX is the ceiling for messages, TAVOCONNECT_MAX_SETUP_TOKEN
// for context set-up. 0, or -1.
int recv_token(_connection* pc, TAVOconnectBuffer* tok, size_t maxlen = 0x7fffffff);
constexpr size_t TAVOCONNECT_MAX_SETUP_TOKEN = 1 << 20;
constexpr size_t TAVOCONNECT_TOKEN_STEP = 1 << 16;
