// The TLS layer of the transport library: the TLS block a connection or
// listener carries, built into an OpenSSL context and connection object at
// the first send or receive, with the handshake, host check, reads and
// writes with time-outs, and the error texts. Used by connect, transfer and
// listen.
#pragma once

#include <stddef.h>
#include <time.h>

#include <openssl/ssl.h>

#include "tavoconnectgssc.h"

// One heap block per connection or listener, the configuration name stored
// right behind it. Freed by SSLcloseTAVOconnect. The pointers into the
// connection (lun, ioerror, extSSLdefs, hostname) borrow its fields, so the
// block never outlives its connection.
struct _sslddb {
  int sslconflen;
  char* sslconfig;
  SSL_CTX* ctx;
  SSL* ssl;
  _connection* lun;
  int sslrole;
  int connected;
  void* conf;
  int* ioerror;
  PTAVOCONNECTSSLCONFIG extSSLdefs;
  char* hostname;
  size_t errorlen;
  char errortext[257];
};
typedef _sslddb SSLDDB;
typedef _sslddb* SSLDDBP;

// Error codes left in the connection's error field.
enum {
  TAVOCONNECT_SSL_TIMEOUT = -1,
  TAVOCONNECT_SSL_FAILED = -6,
  TAVOCONNECT_SSL_HANDSHAKE_TIMEOUT = -7
};

int SSLTAVOconnectInit(void* pc, const char* name, size_t namelen);
extern "C" TAVOCONNECT_API void TAVOconnectInitSSLcb(void* vpc, void** lun, void** ioerror,
                                                     void** extSSLdefs, void** hostname,
                                                     char* errortext, void* sslddbp);
// timeout: seconds, negative for no limit; ftimeout: hundredths of a second.
int SSLrecvTAVOconnect(void* block, char* buffer, int rmaxlen, int timeout, int waitflag,
                       int ftimeout);
int SSLsendTAVOconnect(void* block, const char* buffer, unsigned len);
// The write of SSLsendTAVOconnect with tv as the time limit of the handshake
// (servers) and the write (null: none) instead of the connection's.
int tavoconnect_tls_send(SSLDDBP b, const char* buffer, unsigned len, const struct timeval* tv);
// A receive time-out as the TLS reads take it: seconds (-64 for none) and
// hundredths.
void tavoconnect_tls_wait(const struct timeval* tv, int* seconds, int* hundredths);
void SSLcloseTAVOconnect(void* block);
void SSLclose(SSLDDBP block, int OnError);
int SSLconfig(SSLDDBP block);
int SSLconnect(SSLDDBP block, int timeout, int ftimeout);
int SSLaccept(SSLDDBP block, int timeout, int ftimeout);
int SSLVerifyHost(SSLDDBP block);
void SSLerror(int ret, const char* func, SSLDDBP block);
void SSLselect(int reading, unsigned waitsec, unsigned waitusec, SSLDDBP block);
int pem_passwd_cb(char* buf, int size, int rwflag, void* password);
int verify_cb(int ok, X509_STORE_CTX* store);
int tavo_clock_gettime_monotonic(struct timespec* ts);
time_t tavo_clock_gettime_monotonic_100(struct timespec* ts);
// Lowest and highest protocol bit (4, 8, 16, 32) enabled by a record's
// Protocols or min/max fields; 0 when the range is invalid.
int tavoconnect_tls_range(int protocols, int minVersion, int maxVersion, int* lowest,
                          int* highest);
