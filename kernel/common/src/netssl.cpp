// The TLS layer: turns a connection's packed TLS configuration into an
// OpenSSL context and connection object at its first send or receive, runs
// the handshake and host check, reads and writes with time-outs and words the
// TLS errors. Used by the transfer calls and by accepted connections.

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <mutex>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "netssl.h"

namespace {

std::mutex sslInitLock;
int SSL_init = 0;
BIO_METHOD* noSignalSocketMethod = nullptr;

// Writes of OpenSSL's socket BIO use write(), which raises SIGPIPE on a dead
// peer; this one sends with MSG_NOSIGNAL and keeps the rest of the socket BIO.
int noSignalWrite(BIO* b, const char* data, int len) {
  int fd = -1;
  BIO_get_fd(b, &fd);
  // BIO_sock_should_retry consults errno when n is 0 or -1. An EAGAIN left from an earlier call
  // would otherwise turn a send that returned 0 into a retry.
  errno = 0;
  int n = (int)send(fd, data, (size_t)len, MSG_NOSIGNAL);
  BIO_clear_retry_flags(b);
  // This flag is what makes SSL_get_error report SSL_ERROR_WANT_WRITE, on which the handshake,
  // read and write loops wait and try again.
  if (n <= 0 && BIO_sock_should_retry(n)) BIO_set_retry_write(b);
  return n;
}

void initOnce() {
  // The flag is tested under the lock, so a thread arriving during the set-up waits for it to
  // finish instead of seeing a half-filled method table.
  std::lock_guard<std::mutex> guard(sslInitLock);
  if (SSL_init) return;
  tavoconnect_tracelog2("Locking thread access for SSL_Init.");
  OPENSSL_init_ssl(0, nullptr);
  const BIO_METHOD* socketMethod = BIO_s_socket();
  BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                               "tavoconnect socket");
  if (m) {
    BIO_meth_set_write(m, noSignalWrite);
    BIO_meth_set_read(m, BIO_meth_get_read(socketMethod));
    BIO_meth_set_puts(m, BIO_meth_get_puts(socketMethod));
    // With the socket BIO's own control and create functions, BIO_set_fd and BIO_get_fd work on
    // this type just as on a plain socket BIO.
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(socketMethod));
    BIO_meth_set_create(m, BIO_meth_get_create(socketMethod));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(socketMethod));
  }
  // Stays null if the method could not be made; SSLconfig then has no write BIO and reports a
  // configuration failure.
  noSignalSocketMethod = m;
  SSL_init = 1;
  tavoconnect_tracelog2("Unlocking thread access for SSL_Init.");
}

// Accepts a single version bit. Zero, a combination such as 48, or any other number gives 0, which
// tavoconnect_tls_range uses as its test for an invalid bound.
int versionOf(int bit) {
  switch (bit) {
    case 4: return TLS1_VERSION;
    case 8: return TLS1_1_VERSION;
    case 16: return TLS1_2_VERSION;
    case 32: return TLS1_3_VERSION;
    default: return 0;
  }
}

// Appends the queued OpenSSL errors to errortext, while it stays within
// 255 characters.
void appendQueuedErrors(SSLDDBP b, int savedErrno) {
  unsigned long code;
  // ERR_get_error removes the entry it returns, so the loop empties the queue even when some texts
  // do not fit.
  while ((code = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    char item[300];
    if (ERR_GET_LIB(code) == ERR_LIB_SYS) snprintf(item, sizeof item, "%s (%d)", text, savedErrno);
    else snprintf(item, sizeof item, "%s", text);
    tavoconnect_tracelog2("\r\n%s", item);
    size_t used = strlen(b->errortext);
    // The 2 is for the ", " separator. With 100 characters used, an item of 60 makes 162 and is
    // added; with 200 used it would make 262 and is left out, though a shorter one after it may
    // still fit.
    size_t add = strlen(item) + (used ? 2 : 0);
    if (used + add <= 255) {
      if (used) memcpy(b->errortext + used, ", ", 2);
      memcpy(b->errortext + used + (used ? 2 : 0), item, strlen(item) + 1);
    }
  }
  b->errorlen = strlen(b->errortext);
}

// Configuration failure: the text from OpenSSL's error queue.
int configFailed(SSLDDBP b, SSL_CTX* ctx) {
  b->errortext[0] = '\0';
  appendQueuedErrors(b, errno);
  tavoconnect_tracelog2("\r\nError in SSLconfig():  %s", b->errortext);
  // ctx may be null, when SSL_CTX_new itself failed; SSL_CTX_free accepts that.
  SSL_CTX_free(ctx);
  return -1;
}

time_t now100() {
  struct timespec ts;
  return tavo_clock_gettime_monotonic_100(&ts);
}

// Milliseconds to wait: at most one step, never past the deadline (0: none).
int waitStep(time_t deadline, int stepHundredths) {
  if (deadline == 0) return stepHundredths * 10;
  // All times are in hundredths of a second and the result is in milliseconds. With 30 hundredths
  // left and a step of 100 the wait is 300 ms; with no deadline the same step gives 1000 ms.
  time_t left = deadline - now100();
  if (left <= 0) return 0;
  return (int)((left < stepHundredths ? left : stepHundredths) * 10);
}

// The handshake loop shared by client and server. deadline 0: none.
int handshake(SSLDDBP b, bool server, time_t deadline, int firstWait, bool immediateOnly) {
  const char* func = server ? "SSL_accept()" : "SSL_connect()";
  // The first wait can be shorter than the later ones, which are one second (100 hundredths)
  // unless the deadline is nearer.
  int wait = firstWait;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an old entry could make a mere wait
    // look like a protocol failure.
    ERR_clear_error();
    int rc = server ? SSL_accept(b->ssl) : SSL_connect(b->ssl);
    if (rc == 1) return 1;
    int kind = SSL_get_error(b->ssl, rc);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
      // The error text has to be made before SSLclose, because SSLerror still asks the connection
      // object for the kind of error.
      SSLerror(rc, func, b);
      SSLclose(b, 1);
      return 0;
    }
    if (immediateOnly || (deadline != 0 && now100() >= deadline)) {
      SSLerror(rc, func, b);
      // Unlike a failure, running out of time keeps the connection object, so a later call can
      // carry on with the same handshake.
      return -1;
    }
    int ms = waitStep(deadline, wait);
    wait = 100;
    if (ms > 0) SSLselect(kind == SSL_ERROR_WANT_READ, ms / 1000, (ms % 1000) * 1000, b);
  }
}

// Configures (when needed), shakes hands and checks the host; 1 when the
// block is connected, else 0 with the error code in *ioerror.
// timeout/ftimeout: the handshake's time limit as for SSLaccept.
int ensureConnected(SSLDDBP b, int timeout, int ftimeout, int timeoutCode) {
  // The object is missing at first use and also after SSLclose, so a block whose handshake failed
  // is configured afresh at the next call.
  if (!b->ssl && SSLconfig(b) == -1) {
    *b->ioerror = TAVOCONNECT_SSL_FAILED;
    return 0;
  }
  if (b->connected) return 1;
  int rc = 1;
  if (b->sslrole == 0) rc = SSLconnect(b, timeout, ftimeout);
  else if (b->sslrole == 1) rc = SSLaccept(b, timeout, ftimeout);
  if (rc == 0) {
    *b->ioerror = TAVOCONNECT_SSL_FAILED;
    return 0;
  }
  if (rc == -1) {
    *b->ioerror = timeoutCode;
    return 0;
  }
  // The host check comes before connected is set, so no data passes until it succeeds. If it
  // fails, the next call finds the handshake already finished and repeats the check.
  if (SSLVerifyHost(b) != 1) {
    *b->ioerror = TAVOCONNECT_SSL_FAILED;
    return 0;
  }
  b->connected = 1;
  return 1;
}

}  // namespace

int tavo_clock_gettime_monotonic(struct timespec* ts) { return clock_gettime(CLOCK_MONOTONIC, ts); }

time_t tavo_clock_gettime_monotonic_100(struct timespec* ts) {
  if (tavo_clock_gettime_monotonic(ts) != 0) return 60000;
  // Gives hundredths of a second: 12 s and 345,678,901 ns become 1200 + 34 = 1234.
  return ts->tv_sec * 100 + ts->tv_nsec / 10000000;
}

int tavoconnect_tls_range(int protocols, int minVersion, int maxVersion, int* lowest,
                          int* highest) {
  int lo = minVersion, hi = maxVersion;
  // Any version bit in protocols overrides both minVersion and maxVersion; these two count only
  // when none of the four bits is set.
  if (protocols & (4 | 8 | 16 | 32)) {
    lo = 4;
    while (!(protocols & lo)) lo <<= 1;
    // Only the unbroken run from the lowest bit is used. 48 (16 and 32) gives 16 to 32, while 52
    // (4, 16 and 32) stops at the missing 8 and gives 4 to 4.
    hi = lo;
    while (hi < 32 && (protocols & (hi << 1))) hi <<= 1;
  }
  *lowest = lo;
  *highest = hi;
  // Each bound must name exactly one version.
  return versionOf(lo) != 0 && versionOf(hi) != 0 && hi >= lo;
}

extern "C" TAVOCONNECT_API void TAVOconnectInitSSLcb(void* vpc, void** lun, void** ioerror,
                                                     void** extSSLdefs, void** hostname,
                                                     char* errortext, void* sslddbp) {
  // Ties the two sides together: the connection learns where the block and its error text are, and
  // the block gets the addresses of the connection and its error code. Writing *ioerror in the
  // functions below therefore sets the connection's own error.
  auto pc = static_cast<_connection*>(vpc);
  pc->sslerrortext = errortext;
  pc->sslddbp = sslddbp;
  *lun = pc;
  *ioerror = &pc->error;
  *extSSLdefs = pc->sslconfig;
  *hostname = pc->hostname;
}

int SSLTAVOconnectInit(void* pc, const char* name, size_t namelen) {
  // One allocation holds the block and, right behind it, the configuration name, so a single free
  // releases both. The zeroed ssl and connected fields are what make the first send or receive
  // configure the block and shake hands.
  auto b = static_cast<SSLDDBP>(calloc(1, sizeof(SSLDDB) + namelen + 1));
  if (!b) return 0;
  b->sslconflen = (int)namelen;
  b->sslconfig = reinterpret_cast<char*>(b + 1);
  // The name is taken by length and need not be terminated, so the terminator is added separately.
  memcpy(b->sslconfig, name, namelen);
  b->sslconfig[namelen] = '\0';
  TAVOconnectInitSSLcb(pc, reinterpret_cast<void**>(&b->lun), reinterpret_cast<void**>(&b->ioerror),
                       reinterpret_cast<void**>(&b->extSSLdefs),
                       reinterpret_cast<void**>(&b->hostname), b->errortext, b);
  return 1;
}

int pem_passwd_cb(char* buf, int size, int rwflag, void* password) {
  // A non-zero rwflag asks for a pass phrase to encrypt with, which is not supplied. Returning 0
  // tells OpenSSL that there is none.
  if (!password || rwflag != 0 || size <= 0) return 0;
  size_t n = strlen(static_cast<const char*>(password));
  // Leaves room for the terminator: with size 8, at most 7 characters are copied and 7 is
  // returned.
  if (n > (size_t)size - 1) n = (size_t)size - 1;
  memcpy(buf, password, n);
  buf[n] = '\0';
  return (int)n;
}

// Only traces the problem. ok is returned unchanged, so OpenSSL's verdict on the certificate
// stands.
int verify_cb(int ok, X509_STORE_CTX* store) {
  if (ok) return ok;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  int err = X509_STORE_CTX_get_error(store);
  char subject[256] = "", issuer[256] = "";
  // Some verification errors have no current certificate; both names then stay empty.
  if (cert) {
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
  }
  tavoconnect_tracelog2("\r\nVerify error with X.509 certificate at depth %d",
                        X509_STORE_CTX_get_error_depth(store));
  tavoconnect_tracelog2("\r\nSubject: %s", subject);
  tavoconnect_tracelog2("\r\nIssuer: %s", issuer);
  tavoconnect_tracelog2("\r\nError: %d, %s", err, X509_verify_cert_error_string(err));
  return ok;
}

// Returns the role, or -1 with the reason in errortext. The context and connection object are
// stored in the block only after everything has succeeded, so a failed attempt leaves ssl null and
// the next call starts again from the beginning.
int SSLconfig(SSLDDBP b) {
  tavoconnect_tracelog2("SSLconfig called - SSL_init = %d", SSL_init);
  initOnce();
  const TAVOconnectSSLconfig* r = b->extSSLdefs;
  if (!r) {
    snprintf(b->errortext, sizeof b->errortext, "SSL/TLS configuration '%.200s' is not activated.",
             b->sslconfig);
    b->errorlen = strlen(b->errortext);
    return -1;
  }
  int role = tavoconnect_config_int(r->Role, 0);
  int protocols = tavoconnect_config_int(r->Protocols, 0);
  int minVersion = tavoconnect_config_int(r->TLSMinVersion, 0);
  int maxVersion = tavoconnect_config_int(r->TLSMaxVersion, 0);
  int keyType = tavoconnect_config_int(r->KeyType, 2);
  int verifyPeer = tavoconnect_config_int(r->VerifyPeer, 1);
  int verifyDepth = tavoconnect_config_int(r->VerifyDepth, 9);
  // The record's texts are used whole: a cipher list or a path cut short
  // would silently configure something else.
  const auto text = [](const char* value, const char* dflt) { return value && *value ? value : dflt; };
  const char* cipherList = text(r->CipherList, "ALL:!aNULL:!eNULL:!EXP:!SSLv2");
  const char* suites =
      text(r->Ciphersuites, "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256");
  const char* certFile = text(r->CertFile, "");
  const char* keyFile = text(r->KeyFile, "");
  const char* caFile = text(r->CAfile, "");
  const char* caPath = text(r->CApath, "");
  const char* password = r->Password && *r->Password ? r->Password : nullptr;
  tavoconnect_tracelog2("\r\nSSL/TLS configuration: %.*s", 21, "_External Definition_");

  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(role ? TLS_server_method() : TLS_client_method());
  if (!ctx) return configFailed(b, nullptr);

  int lowest = 0, highest = 0;
  if (!tavoconnect_tls_range(protocols, minVersion, maxVersion, &lowest, &highest)) {
    tavoconnect_tracelog2("\r\nNo valid TLS versions enabled");
    snprintf(b->errortext, sizeof b->errortext, "No valid TLS versions enabled");
    b->errorlen = strlen(b->errortext);
    SSL_CTX_free(ctx);
    return -1;
  }
  tavoconnect_tracelog2("\r\nTLS enabled versions, minimum: %d, maximum: %d", lowest, highest);
  if (!SSL_CTX_set_min_proto_version(ctx, versionOf(lowest)) ||
      !SSL_CTX_set_max_proto_version(ctx, versionOf(highest)))
    return configFailed(b, ctx);
  // OpenSSL keeps separate lists for TLS 1.3 and the older versions, and each is set only if the
  // range reaches it. A range of 16 to 32 sets both, 32 to 32 just the second.
  if (lowest < 32 && *cipherList) {
    tavoconnect_tracelog2("\r\nCipher list for TLSv1.2 and below: %s", cipherList);
    if (!SSL_CTX_set_cipher_list(ctx, cipherList)) return configFailed(b, ctx);
  }
  if (highest == 32 && *suites) {
    tavoconnect_tracelog2("\r\nCiphersuites for TLSv1.3: %s", suites);
    if (!SSL_CTX_set_ciphersuites(ctx, suites)) return configFailed(b, ctx);
  }
  if (*certFile) {
    tavoconnect_tracelog2("\r\nCertificate file: %s", certFile);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile) != 1) return configFailed(b, ctx);
    // Keeps a server from sending TLS 1.3 session tickets after the handshake.
    SSL_CTX_set_num_tickets(ctx, 0);
  }
  // The pass phrase stays in the connection's packed record, which outlives
  // the context.
  SSL_CTX_set_default_passwd_cb(ctx, pem_passwd_cb);
  // The callback and its data must be in place before the key file is read below. Without a
  // password the callback gets null and returns 0, so an encrypted key fails to load instead of
  // prompting on the terminal.
  if (password) {
    tavoconnect_tracelog2("\r\nSetting private key file encryption password");
    SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(password));
  }
  if (*keyFile) {
    tavoconnect_tracelog2("\r\nPrivate key file: %s", keyFile);
    // Another key type skips the loading, and the check that follows then fails because the
    // context has no key.
    if (keyType >= 1 && keyType <= 3 &&
        SSL_CTX_use_PrivateKey_file(ctx, keyFile, SSL_FILETYPE_PEM) != 1)
      return configFailed(b, ctx);
    // Compares the key with the certificate loaded above, so a key file without a certificate file
    // is a configuration failure.
    if (SSL_CTX_check_private_key(ctx) != 1) return configFailed(b, ctx);
  }
  // Matches on the 19 characters of the keyword, so text after it makes no difference.
  if (strncmp(caFile, "%OSCertificateStore", 19) == 0) {
    tavoconnect_tracelog2("Using OpenSSL default verification paths");
    SSL_CTX_set_default_verify_paths(ctx);
  } else if (*caFile || *caPath) {
    if (*caFile) tavoconnect_tracelog2("\r\nTrusted certificate file: %s", caFile);
    if (*caPath) tavoconnect_tracelog2("\r\nTrusted certificate directory: %s", caPath);
    SSL_CTX_load_verify_locations(ctx, *caFile ? caFile : nullptr, *caPath ? caPath : nullptr);
    if (role && *caFile) {
      STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(caFile);
      // The context takes over the list, so it is not freed here. A server sends these names to
      // clients when it asks for a certificate.
      if (names) SSL_CTX_set_client_CA_list(ctx, names);
    }
  }
  ERR_clear_error();
  tavoconnect_tracelog2("\n\rPeer verification option = %d, certificate depth = %d", verifyPeer,
                        verifyDepth);
  // The configured number is passed on as OpenSSL's mode bits: 0 is no verification and 1 is
  // SSL_VERIFY_PEER.
  SSL_CTX_set_verify(ctx, verifyPeer, verifyPeer ? verify_cb : nullptr);
  SSL_CTX_set_verify_depth(ctx, verifyDepth);
  if (role) SSL_CTX_set_dh_auto(ctx, 1);

  SSL* ssl = SSL_new(ctx);
  if (!ssl) return configFailed(b, ctx);
  int fd = b->lun->sock;
  // Reading and writing use separate BIOs on the same socket. BIO_NOCLOSE on both leaves the
  // socket open when the TLS object is freed.
  BIO* rbio = BIO_new_socket(fd, BIO_NOCLOSE);
  BIO* wbio = noSignalSocketMethod ? BIO_new(noSignalSocketMethod) : nullptr;
  if (!rbio || !wbio) {
    // Either BIO may be null here, which BIO_free accepts. They are freed by hand because the TLS
    // object does not own them yet.
    BIO_free(rbio);
    BIO_free(wbio);
    SSL_free(ssl);
    return configFailed(b, ctx);
  }
  BIO_set_fd(wbio, fd, BIO_NOCLOSE);
  // From here on the TLS object owns both BIOs and SSL_free releases them.
  SSL_set_bio(ssl, rbio, wbio);
  tavoconnect_tracelog2("OCSP Disabled for this SSL profile");
  b->ctx = ctx;
  b->ssl = ssl;
  b->sslrole = role;
  return role;
}

int SSLconnect(SSLDDBP b, int, int ftimeout) {
  tavoconnect_tracelog2("\r\nSSL/TLS client SSL_connect request.");
  // The handshake gets a fixed 4 seconds plus ftimeout, and the second parameter is ignored. An
  // ftimeout of 50 allows 4.5 seconds.
  time_t deadline = now100() + 400 + (ftimeout > 0 ? ftimeout : 0);
  return handshake(b, false, deadline, 100, false);
}

int SSLaccept(SSLDDBP b, int timeout, int ftimeout) {
  tavoconnect_tracelog2("\r\nSSL/TLS server requested.");
  // A negative timeout waits without limit, and zero for both values makes a single attempt.
  // Otherwise seconds and hundredths add up: 2 and 50 give a deadline 250 hundredths away.
  if (timeout < 0) return handshake(b, true, 0, 100, false);
  if (timeout == 0 && ftimeout == 0) return handshake(b, true, 0, 100, true);
  time_t deadline = now100() + (time_t)timeout * 100 + ftimeout;
  return handshake(b, true, deadline, timeout == 0 ? ftimeout : 100, false);
}

int SSLVerifyHost(SSLDDBP b) {
  // Without a host name to compare with, the result is 1 and the certificate is not looked at.
  if (!b->ssl || !b->hostname || !*b->hostname) return 1;
  // This call returns a reference of its own, which is why X509_free follows once the checks are
  // done.
  X509* cert = SSL_get1_peer_certificate(b->ssl);
  if (!cert) {
    tavoconnect_tracelog2("Unable to get certificate in SSLVerifyHost.");
    snprintf(b->errortext, sizeof b->errortext, "Unable to get certificate in SSLVerifyHost.");
    b->errorlen = strlen(b->errortext);
    return 0;
  }
  int rc = X509_check_host(cert, b->hostname, 0, 0, nullptr);
  tavoconnect_tracelog2("X509_check_host returned %d for %s", rc, b->hostname);
  // Neither a mismatch (0) nor an error (negative) is final yet: the host may have been given as
  // an IP address, which a certificate lists separately from its DNS names.
  if (rc != 1) {
    rc = X509_check_ip_asc(cert, b->hostname, 0);
    tavoconnect_tracelog2("X509_check_ip_asc returned %d for %s", rc, b->hostname);
  }
  X509_free(cert);
  if (rc == 1) return 1;
  snprintf(b->errortext, sizeof b->errortext, "X509_check_host failed.");
  b->errorlen = strlen(b->errortext);
  return 0;
}

void SSLerror(int ret, const char* func, SSLDDBP b) {
  // Saved before anything else, since tracing and the library calls below may change errno.
  int savedErrno = errno;
  tavoconnect_tracelog2("\r\nSSL/TLS error return from %s.", func);
  // ret must be the result of the last call on this object, as SSL_get_error judges the two
  // together. Without an object the error counts as a protocol error.
  int kind = b->ssl ? SSL_get_error(b->ssl, ret) : SSL_ERROR_SSL;
  char* t = b->errortext;
  size_t n = sizeof b->errortext;
  // What each result of SSL_get_error means; the I/O error also names errno.
  static const struct {
    int kind;
    const char* text;
  } kKinds[] = {
      {SSL_ERROR_NONE, "SSL_ERROR_NONE: operation completed"},
      {SSL_ERROR_SSL, "SSL_ERROR_SSL: protocol error"},
      {SSL_ERROR_WANT_READ, "SSL_ERROR_WANT_READ: operation did not complete"},
      {SSL_ERROR_WANT_WRITE, "SSL_ERROR_WANT_WRITE: operation did not complete"},
      {SSL_ERROR_WANT_X509_LOOKUP, "SSL_ERROR_WANT_X509_LOOKUP: application callback wants retry"},
      {SSL_ERROR_ZERO_RETURN, "SSL_ERROR_ZERO_RETURN: connection closed"},
      {SSL_ERROR_WANT_CONNECT, "SSL_ERROR_WANT_CONNECT: socket not connected"},
      {SSL_ERROR_WANT_ACCEPT, "SSL_ERROR_WANT_ACCEPT: socket not connected"},
  };
  const char* meaning = nullptr;
  for (const auto& k : kKinds)
    if (k.kind == kind) meaning = k.text;
  if (kind == SSL_ERROR_SYSCALL)
    snprintf(t, n, "SSL/TLS error in %s, SSL_ERROR_SYSCALL: I/O error (%d)", func, savedErrno);
  else if (meaning)
    snprintf(t, n, "SSL/TLS error in %s, %s", func, meaning);
  else
    snprintf(t, n, "SSL/TLS error in %s, Unknown error code: %d", func, kind);
  t[255] = '\0';
  tavoconnect_tracelog2("%s", t);
  // Comes last because SSL_get_error needs the queue that this empties, and because the details
  // are to follow the summary.
  appendQueuedErrors(b, savedErrno);
}

// Only waits; whether the socket became ready or the time ran out is not reported. The callers
// repeat their operation either way and test their own deadlines.
void SSLselect(int reading, unsigned waitsec, unsigned waitusec, SSLDDBP b) {
  long long ms = (long long)waitsec * 1000 + waitusec / 1000;
  tavoconnect_poll_ms(b->lun->sock, reading ? POLLIN : POLLOUT, (int)ms, nullptr);
}

void SSLclose(SSLDDBP b, int OnError) {
  if (!b) return;
  if (b->ssl) {
    // A failed handshake leaves nothing to shut down; a finished one sends
    // its close_notify once, without waiting for the peer's.
    if (!OnError && SSL_is_init_finished(b->ssl)) SSL_shutdown(b->ssl);
    SSL_free(b->ssl);
    b->ssl = nullptr;
  }
  // Null is accepted here, and both pointers are cleared, so closing a block twice does no harm.
  SSL_CTX_free(b->ctx);
  b->ctx = nullptr;
  b->connected = 0;
  // The error queue belongs to the thread, so what is left in it could otherwise be taken for an
  // error of another connection.
  ERR_clear_error();
}

void SSLcloseTAVOconnect(void* block) {
  auto b = static_cast<SSLDDBP>(block);
  if (!b) return;
  SSLclose(b, 0);
  free(b);
}

// Returns the number of bytes read. Bytes that arrived before a failure or time-out are still
// counted, so a positive result can come together with an error code in *ioerror.
int SSLrecvTAVOconnect(void* block, char* buffer, int rmaxlen, int timeout, int waitflag,
                       int ftimeout) {
  auto b = static_cast<SSLDDBP>(block);
  // Keeps the time-out in hundredths within 32 bits: 21474835 * 100 is 2,147,483,500.
  if (timeout >= 21474836) timeout = 21474835;
  if (!ensureConnected(b, timeout, ftimeout, TAVOCONNECT_SSL_TIMEOUT)) return 0;
  // Set after ensureConnected, so time spent on a handshake is not taken from the read. A negative
  // timeout gives 0, meaning no deadline.
  time_t deadline = timeout >= 0 ? now100() + (time_t)timeout * 100 + ftimeout : 0;
  bool timeAllowed = timeout != 0 || ftimeout != 0;
  int got = 0;
  int wait = timeout == 0 ? ftimeout : 100;
  while (got < rmaxlen) {
    ERR_clear_error();
    int n = SSL_read(b->ssl, buffer + got, rmaxlen - got);
    if (n > 0) {
      got += n;
      // Normally the first data ends the call: 40 bytes for a buffer of 100 return 40. With
      // waitflag and some time allowed, the loop goes on for the other 60.
      if (got == rmaxlen || !(waitflag && timeAllowed)) return got;
      continue;
    }
    int kind = SSL_get_error(b->ssl, n);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
      SSLerror(n, "SSL_read()", b);
      *b->ioerror = TAVOCONNECT_SSL_FAILED;
      return got;
    }
    if (!timeAllowed || (deadline != 0 && now100() >= deadline)) {
      *b->ioerror = TAVOCONNECT_SSL_TIMEOUT;
      return got;
    }
    int ms = waitStep(deadline, wait);
    wait = 100;
    // The wait follows what OpenSSL asked for, since a TLS read may have to write first, and the
    // other way round.
    if (ms > 0) SSLselect(kind == SSL_ERROR_WANT_READ, ms / 1000, (ms % 1000) * 1000, b);
  }
  // Reached when rmaxlen is zero or less; the handshake has been done by then, but nothing is
  // read.
  return got;
}

// Returns 1 when the whole buffer has been written and 0 otherwise.
int SSLsendTAVOconnect(void* block, const char* buffer, unsigned len) {
  auto b = static_cast<SSLDDBP>(block);
  const struct timeval* tv = b->lun->ptimeout;
  // A server's handshake and every write wait within the call's time-out
  // when there is one, so a silent or stalled peer cannot hold the thread.
  int seconds = tv ? (int)(tv->tv_sec < 21474835 ? tv->tv_sec : 21474835) : -1;
  int hundredths = tv ? (int)(tv->tv_usec / 10000) : 0;
  // SSLaccept takes 0 and 0 as a single attempt, so for a server a zero time-out is raised to one
  // hundredth.
  if (b->sslrole == 1 && tv && seconds == 0 && hundredths == 0) hundredths = 1;
  if (!ensureConnected(b, b->sslrole == 1 ? seconds : 0, b->sslrole == 1 ? hundredths : 0,
                       TAVOCONNECT_SSL_HANDSHAKE_TIMEOUT))
    return 0;
  // An empty send still completes the handshake and the host check.
  if (len == 0) return 1;
  time_t deadline = tv ? now100() + (time_t)seconds * 100 + hundredths : 0;
  // A zero time-out would put the deadline at the present moment; at 5000 it becomes 5001, which
  // leaves the write a short time to finish.
  if (tv && deadline == now100()) deadline += 1;
  for (;;) {
    ERR_clear_error();
    size_t written = 0;
    // Partial writes are not enabled, so 1 means that all of len was written. A repeated call must
    // pass the same data and length, which is why neither changes in the loop.
    if (SSL_write_ex(b->ssl, buffer, len, &written) == 1) return 1;
    int kind = SSL_get_error(b->ssl, 0);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
      SSLerror(0, "SSL_write()", b);
      return 0;
    }
    if (deadline != 0 && now100() >= deadline) {
      SSLerror(0, "SSL_write()", b);
      *b->ioerror = TAVOCONNECT_SSL_TIMEOUT;
      return 0;
    }
    int ms = waitStep(deadline, 100);
    if (ms > 0) SSLselect(kind == SSL_ERROR_WANT_READ, ms / 1000, (ms % 1000) * 1000, b);
  }
}
