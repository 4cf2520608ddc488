// Client connections of the transport library: connecting by host and port
// (plain, Kerberos through the Kerberos seam, or TLS) or by a server named in
// the server definitions file, the TCP connect itself, closing, and the
// accessors and process-wide socket settings.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <initializer_list>

#include "netssl.h"
#include "tavoconnectgssc.h"
#include "tavoconnectkrbseam.h"

namespace {

// Process-wide sizes for sockets set up from now on; 0 leaves the system's default.
// tavoconnect_apply_bufsizes reads both.
int TAVOconnectRcvBuf = 0;
int TAVOconnectSndBuf = 0;

// The local binding for the next client socket. Both texts travel in one
// block so that the connect that uses them takes and clears them in one step.
struct LocalBinding {
  // Either text may be null when only the other was given.
  char* address;
  char* port;
};
// Whoever exchanges the pointer out owns the block. TAVOconnectSetLocalBindings swaps a new one in
// and frees the old; s_bindto swaps null in, so a binding serves one socket and two threads cannot
// both take it.
std::atomic<LocalBinding*> localBinding{nullptr};

// Accepts null and a half-filled block, which the error paths of TAVOconnectSetLocalBindings rely
// on.
void freeBinding(LocalBinding* b) {
  if (!b) return;
  free(b->address);
  free(b->port);
  free(b);
}

// At level 11 principal points to a TLS record, not to text, so it must not reach a "%s" in a
// trace call.
const char* principalText(int level, const char* principal) {
  if (level == TAVOCONNECT_LEVEL_SSL_IMMEDIATE) return "TAVOconnectSSLconfig Structure";
  return tc_text(principal, "no principal");
}

void traceAddress(const struct addrinfo* ai) {
  // Tested first so that the address is not formatted when nobody reads the trace.
  if (!tavoconnect_trace_wanted(1)) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (ai->ai_family == AF_INET) {
    auto sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    tavoconnect_tracelog(1, "{ sin_family = %d ; sin_port = %d ; sin_addr = %s ; sin_zero=%8s }\n",
                         sin->sin_family, ntohs(sin->sin_port), text, "");
  } else if (ai->ai_family == AF_INET6) {
    auto sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
    inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
    tavoconnect_tracelog(1,
                         "{ sin6_family = %d ; sin6_port = %d ; sin6_flowinfo = %u, sin6_addr = "
                         "%s ; sin6_scope_id = %u }\n",
                         sin6->sin6_family, ntohs(sin6->sin6_port), sin6->sin6_flowinfo, text,
                         sin6->sin6_scope_id);
  }
}

// Records why a connect attempt failed as the process-wide text, with the
// system's reason; the code is left to the caller, so that a refusal or a
// time-out still leaves none.
void attemptFailed(const struct addrinfo* ai, int err) {
  char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
  // The numeric flags avoid a name lookup in the middle of error handling. If the call fails, both
  // texts stay empty. The reason comes in as err, since errno may change here.
  getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, serv, sizeof serv,
              NI_NUMERICHOST | NI_NUMERICSERV);
  char text[256 + NI_MAXHOST];
  snprintf(text, sizeof text, "Connection to %s port %s failed.", host, serv);
  eformat(text, err);
}

// One connect attempt; the connected descriptor or -1.
int tryConnect(const struct addrinfo* ai, _connection* pc, bool* fatal) {
  // Sets *fatal when the local side fails: no socket, a refused buffer size or a failed local
  // binding. s_TCPconnect then gives up, while a failure to reach the peer lets it try the next
  // address.
  traceAddress(ai);
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    dwConnectionError = errno;
    *fatal = true;
    return -1;
  }
  // Done before the connect, because TCP agrees on window scaling in the handshake and a later
  // receive buffer size could not change that.
  if (tavoconnect_apply_bufsizes(fd, "sockfd") != 0) {
    tavoconnect_close_fd(fd);
    *fatal = true;
    return -1;
  }
  int on = 1;
  // Makes connect return at once so that the poll below can apply the caller's time limit. The
  // descriptor stays non-blocking after it is returned, so later reads and writes on it must wait
  // by poll.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  if (s_bindto(fd, ai->ai_family) != 0) {
    tavoconnect_close_fd(fd);
    *fatal = true;
    return -1;
  }
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
  // These codes mean that the connect is still under way; other codes are final for this address.
  if (errno != EINPROGRESS && errno != EWOULDBLOCK && errno != EAGAIN) {
    dwConnectionError = errno;
    attemptFailed(ai, dwConnectionError);
    tavoconnect_close_fd(fd);
    return -1;
  }
  short revents = 0;
  // Waits for the outcome. A null ptimeout waits without limit.
  int ready = tavoconnect_poll(fd, POLLOUT, pc->ptimeout, &revents);
  if (ready < 0) {
    dwConnectionError = errno;
    attemptFailed(ai, dwConnectionError);
    tavoconnect_close_fd(fd);
    return -1;
  }
  int pending = 0;
  socklen_t len = sizeof pending;
  // A socket also becomes writable when its connect fails, so SO_ERROR must be read to learn the
  // result. A refused connect, for example, wakes the poll but leaves ECONNREFUSED in pending.
  if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) pending = errno;
  if (ready > 0 && (revents & POLLOUT) && pending == 0) return fd;
  // Reached after a time-out (ready is 0), with a pending error, or when the poll woke without
  // POLLOUT, which is reported as a refusal. Only the text is set, dwConnectionError is left
  // alone.
  attemptFailed(ai, ready == 0 ? ETIMEDOUT : pending != 0 ? pending : ECONNREFUSED);
  tavoconnect_close_fd(fd);
  return -1;
}

// The TCP connect: every IPv4 result, then every IPv6 result. 1 connected.
int s_TCPconnect(_connection* pc, const char* address, const char* port) {
  tavoconnect_tracelog(1, "s_TCPconnect(address=%s,port=%s,&timeout=%lx)\n",
                       tc_text(address, "no address"), tc_text(port, "no port"),
                       (unsigned long)(uintptr_t)pc->ptimeout);
  // Cleared so that a code found afterwards belongs to this connect. If the lookup fails,
  // s_getaddrinfo stores its own code here, which gai_strerror below turns into words.
  dwConnectionError = 0;
  struct addrinfo* results = s_getaddrinfo(address, port, 0, 0);
  if (!results) {
    char text[1024];
    snprintf(text, sizeof text, "getaddrinfo(%s, %s, %d, %d) failed in s_TCPConnect, reason = %s.\n",
             tc_text(address, ""), tc_text(port, ""), 0, 0, gai_strerror(dwConnectionError));
    eformat(text, 0);
    tavoconnect_tracelog(5, "%s", text);
    return 0;
  }
  // A failed attempt leaves its reason as the text; a later one that
  // connects restores what was there before.
  char before[sizeof TAVOconnectErrorArray];
  memcpy(before, TAVOconnectErrorArray, sizeof before);
  int fd = -1;
  bool fatal = false;
  // Two passes over the same list make the order depend on the family and not on the resolver: for
  // the results IPv6 A, IPv4 B, IPv6 C the attempts are B, A, C. The first connection or a fatal
  // failure ends both loops.
  for (int family : {AF_INET, AF_INET6}) {
    for (struct addrinfo* ai = results; ai && fd < 0 && !fatal; ai = ai->ai_next)
      if (ai->ai_family == family) fd = tryConnect(ai, pc, &fatal);
    if (fd >= 0 || fatal) break;
  }
  freeaddrinfo(results);
  if (fd < 0) return 0;
  // Also keeps a text recorded before the connect, such as one from tavoconnect_check_files, while
  // the code is cleared.
  memcpy(TAVOconnectErrorArray, before, sizeof before);
  dwConnectionError = 0;
  pc->sock = fd;
  tavoconnect_tracelog(1, "TCPconnect() returning socket descriptor:  %d\n", fd);
  return 1;
}


// TLS part of a client connect: the record (from the file at level 10), the
// packed copy, the checks and the TLS block. 1, or 0 with pc to be closed.
int setUpClientTLS(_connection* pc, const char* address, int level, const char* principal) {
  // Set only at level 10, where this function owns the record. At level 11 the record belongs to
  // the caller and is not freed here.
  PTAVOCONNECTSSLCONFIG fromFile = nullptr;
  // At level 11 principal is the record itself. At level 10 it is a section name, so this pointer
  // must not be followed before it is replaced below.
  const TAVOconnectSSLconfig* record = reinterpret_cast<const TAVOconnectSSLconfig*>(principal);
  const char* name = "External";
  if (level == TAVOCONNECT_LEVEL_SSL) {
    name = principal;
    if (!(fromFile = tavoconnect_read_ssl_section(principal, "", false))) return 0;
    record = fromFile;
  } else if (!record) {
    eformat("SSL requested but no valid configuration found.", EINVAL);
    dwConnectionError = EINVAL;
    return 0;
  }
  // The connection gets its own packed copy, so the record from the file can be freed straight
  // after, whether the copy worked or not.
  bool kept = tavoconnect_keep_sslconfig(pc, record, false);
  freeTAVOconnectSSLconfig(fromFile);
  if (!kept) return 0;
  // An empty Role counts as 0, the client role; a record for any other role is refused before TLS
  // starts.
  if (tavoconnect_config_int(pc->sslconfig->Role, 0) != 0) {
    tavoconnect_record_config_error("SSL configuration is not a client configuration.", EINVAL);
    return 0;
  }
  if (!tavoconnect_start_tls(pc, name)) return 0;
  // A client that verifies its peer also checks the peer's name unless
  // VerifyHost turns that off explicitly.
  const char* verifyHost = pc->sslconfig->VerifyHost;
  // With both values empty the check is on, since VerifyPeer defaults to 1 here. VerifyPeer "0"
  // alone turns it off, VerifyHost "0" turns it off even with VerifyPeer "1", and VerifyHost "1"
  // turns it on in either case.
  bool checkHost = *verifyHost ? tavoconnect_config_int(verifyHost, 0) != 0
                               : tavoconnect_config_int(pc->sslconfig->VerifyPeer, 1) != 0;
  if (checkHost && address &&
      !tavoconnect_set_verify_host(pc, address,
                                   "Host name too long to verify against the server certificate."))
    return 0;
  return 1;
}

// Used when no loader is present or the loader gave no reason of its own.
const char kNoKerberos[] = "Could not load the gssapi library, reason:  Kerberos support is not "
                           "available in this library.";

}  // namespace

// ---- helpers shared by the library ----

void tavoconnect_record_config_error(const char* text, int err) {
  // Sets the text and the code together and then traces the recorded text. It goes through "%s"
  // because it may hold names from a file, in which a '%' must not act as a format.
  eformat(text, err);
  dwConnectionError = err;
  tavoconnect_tracelog(5, "%s", TAVOconnectErrorArray);
}

// Returns 1 when Kerberos can be used. On failure only the text tells why; the code is set to 0
// since no system error number belongs to it.
int tavoconnect_load_kerberos() {
  char reason[512];
  reason[0] = '\0';
  if (tavoconnect_kerberos.load && tavoconnect_kerberos.load(reason, sizeof reason)) return 1;
  eformat(reason[0] ? reason : kNoKerberos, 0);
  dwConnectionError = 0;
  return 0;
}

// Stores the packed copy in pc, which owns it until tavoconnect_free_connection_parts. After false
// the caller still has to close pc. An unreadable certificate or key file is recorded but does not
// make the result false.
bool tavoconnect_keep_sslconfig(_connection* pc, const TAVOconnectSSLconfig* record, bool roleFirst) {
  pc->sslconfig = tavoconnect_pack_sslconfig(record);
  if (!pc->sslconfig) {
    dwConnectionError = ENOMEM;
    return false;
  }
  tavoconnect_trace_sslconfig(2, "Converted TAVOconnectSSLconfig", pc->sslconfig, roleFirst);
  tavoconnect_check_files(pc->sslconfig);
  return true;
}

// Type 2 marks a TLS connection. Its level is stored as 0, which keeps TAVOconnectSetSecurityLevel
// from changing it, since that call needs a present level of at least 2.
bool tavoconnect_start_tls(_connection* pc, const char* name) {
  pc->SecurityLevel = 0;
  pc->SecurityType = 2;
  if (SSLTAVOconnectInit(pc, name, strlen(name))) return true;
  dwConnectionError = ENOMEM;
  return false;
}

// The length test leaves room for the terminator, so the strcpy that follows fits. tooLong is the
// caller's wording of the error.
bool tavoconnect_set_verify_host(_connection* pc, const char* address, const char* tooLong) {
  // A truncated name could match a certificate for another host.
  if (strlen(address) >= sizeof pc->hostname) {
    tavoconnect_record_config_error(tooLong, EINVAL);
    return false;
  }
  strcpy(pc->hostname, address);
  return true;
}

_connection* tavoconnect_new_connection() {
  auto pc = static_cast<_connection*>(calloc(1, sizeof(_connection)));
  if (!pc) {
    dwConnectionError = ENOMEM;
    return nullptr;
  }
  // Zero is a valid descriptor, so the zeroed block needs -1 here. tavoconnect_close_fd ignores
  // negative values, which lets a connection be closed before it has a socket.
  pc->sock = -1;
  pc->sock2 = -1;
  return pc;
}

// Returns a list that the caller frees with freeaddrinfo, or null with a getaddrinfo code in
// dwConnectionError. That code is no errno value and must be read with gai_strerror.
struct addrinfo* s_getaddrinfo(const char* NameOrAddress, const char* port, int family,
                               int flags) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags | AI_NUMERICHOST;
  struct addrinfo* result = nullptr;
  int rc = getaddrinfo(NameOrAddress, port, &hints, &result);
  if (rc != 0) {
    hints.ai_flags = flags;
    rc = getaddrinfo(NameOrAddress, port, &hints, &result);
  }
  // A last try with IPv6 alone, made only when the caller left the family open.
  if (rc != 0 && family == 0) {
    hints.ai_family = AF_INET6;
    rc = getaddrinfo(NameOrAddress, port, &hints, &result);
  }
  if (rc != 0) {
    dwConnectionError = rc;
    return nullptr;
  }
  return result;
}

// Returns 0 on success and a nonzero code otherwise, with the error text set. Only the first
// address found is tried.
int tavoconnect_bind(int sockfd, int family, const char* address, const char* port) {
  struct addrinfo* ai = s_getaddrinfo(address, port, family, 0);
  if (!ai) {
    int rc = dwConnectionError;
    char text[512];
    snprintf(text, sizeof text, "Unable to translate local binding address:  %s.",
             gai_strerror(rc));
    eformat(text, 0);
    // A getaddrinfo code left here would be taken for a system error number, so it is cleared and
    // only the text and the result report the failure.
    dwConnectionError = 0;
    return rc ? rc : -1;
  }
  int rc = 0;
  if (bind(sockfd, ai->ai_addr, ai->ai_addrlen) != 0) {
    rc = errno;
    eformat("Unable to bind to local binding address or port.", rc);
    dwConnectionError = rc;
    tavoconnect_tracelog(5, "%s\n", TAVOconnectErrorArray);
  }
  freeaddrinfo(ai);
  return rc;
}

// Taking the pointer by exchange makes this socket the only user of the binding. With none pending
// the result is 0 and the system chooses the local address and port. The binding is used up even
// when the bind fails.
int s_bindto(int sockfd, int family) {
  LocalBinding* b = localBinding.exchange(nullptr);
  if (!b) return 0;
  tavoconnect_tracelog(1, "s_bindto(family=%d):  LocalBinding: address = %s, port=%s\n", family,
                       tc_text(b->address, ""), tc_text(b->port, ""));
  int rc = tavoconnect_bind(sockfd, family, b->address, b->port);
  freeBinding(b);
  return rc;
}

// Waits for one descriptor and returns what poll does: above 0 when ready, 0 on time-out, -1 on
// error. A negative ms waits without limit and 0 only looks. *revents is set to 0 unless the
// descriptor is ready.
int tavoconnect_poll_ms(int fd, short events, int ms, short* revents) {
  struct pollfd p = {fd, events, 0};
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int rc = poll(&p, 1, ms);
    if (rc >= 0 || errno != EINTR) {
      if (revents) *revents = rc > 0 ? p.revents : 0;
      return rc;
    }
    // A signal must not restart the full wait. With 1000 ms asked for and a signal after 300, the
    // next poll gets 700. start moves on with it, or the 300 would be subtracted again at the next
    // signal. Waits without limit, or of 0 ms, are repeated unchanged.
    if (ms > 0) {
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (spent >= ms) {
        if (revents) *revents = 0;
        return 0;
      }
      ms -= (int)spent;
      start = now;
    }
  }
}

// A null tv means no limit, passed on as -1.
int tavoconnect_poll(int fd, short events, const struct timeval* tv, short* revents) {
  int ms = -1;
  if (tv) {
    // Rounded up, so that a wait of 1 microsecond becomes 1 ms and not a mere look: 2 s and 500 us
    // give 2000 + 1499 / 1000 = 2001 ms. The sum is a long long because large seconds would
    // overflow an int; the next line limits it to 0 up to INT_MAX, so a negative time cannot turn
    // into an endless wait.
    long long total = (long long)tv->tv_sec * 1000 + (tv->tv_usec + 999) / 1000;
    ms = total < 0 ? 0 : total > INT_MAX ? INT_MAX : (int)total;
  }
  return tavoconnect_poll_ms(fd, events, ms, revents);
}

void tavoconnect_close_fd(int fd) {
  if (fd < 0) return;
  // On Linux the descriptor is released even when close is interrupted, so
  // it is not retried.
  close(fd);
}

// Returns 0, or -1 with the error recorded. It does not close fd, which stays the caller's task.
// what is only the descriptor's name in the error text.
int tavoconnect_apply_bufsizes(int fd, const char* what) {
  struct {
    int size;
    int option;
    const char* name;
  } sizes[] = {{TAVOconnectRcvBuf, SO_RCVBUF, "SO_RCVBUF"}, {TAVOconnectSndBuf, SO_SNDBUF, "SO_SNDBUF"}};
  for (auto& s : sizes) {
    if (s.size == 0) continue;
    if (setsockopt(fd, SOL_SOCKET, s.option, &s.size, sizeof s.size) != 0) {
      // Saved before snprintf, which may change errno.
      int err = errno;
      char text[128];
      snprintf(text, sizeof text, "setsockopt(%s,SOL_SOCKET,%s,%d) failed.", what, s.name, s.size);
      eformat(text, err);
      dwConnectionError = err;
      return -1;
    }
  }
  return 0;
}

// Copies the value, so the caller's timeval need not outlive the call. ptimeout then points into
// pc itself, so a connection must not be copied by plain assignment; null stands for no limit.
void tavoconnect_store_timeout(_connection* pc, const struct timeval* timeout) {
  if (timeout) {
    pc->timeout = *timeout;
    pc->ptimeout = &pc->timeout;
  } else {
    pc->ptimeout = nullptr;
  }
}

// Frees what the connection holds, but neither pc nor its sockets. Pointers are cleared as they
// are freed, so nothing freed stays reachable through pc.
void tavoconnect_free_connection_parts(_connection* pc) {
  // The security context and the unwrapped message are released through the codec and not with
  // free, so the codec must still be set at this point.
  if (pc->context_hdl && pc->codec && pc->codec->delete_context)
    pc->codec->delete_context(&pc->context_hdl);
  if (pc->unwrapped_msg.value && pc->codec && pc->codec->release)
    pc->codec->release(&pc->unwrapped_msg);
  free(pc->own_rest);
  pc->own_rest = nullptr;
  free(pc->raw_token.buf.value);
  pc->raw_token.buf.value = nullptr;
  pc->raw_token.size = 0;
  free(pc->ServicePrincipal);
  pc->ServicePrincipal = nullptr;
  SSLcloseTAVOconnect(pc->sslddbp);
  pc->sslddbp = nullptr;
  // Only cleared, not freed, together with the TLS block.
  pc->sslerrortext = nullptr;
  tavoconnect_free_packed(pc->sslconfig);
  pc->sslconfig = nullptr;
  free(pc->ErrorString);
  pc->ErrorString = nullptr;
}

// ---- exported calls ----

extern "C" TAVOCONNECT_API void* TAVOconnectLoginToHostPort(
    const char* address, const char* port, const struct timeval* timeout, int SecurityLevel,
    const char* username, const char* password, const char* authority, const char* principal) {
  // The trace shows only whether a password was given, never the password itself.
  tavoconnect_tracelog(3, "TAVOconnectLoginToHostPort(%s,%s,%lx,%d,%s,%s,%s,%s)\n",
                       tc_text(address, "no address"), tc_text(port, "no port"),
                       (unsigned long)(uintptr_t)timeout, SecurityLevel,
                       tc_text(username, "no username"), password ? "present" : "no password",
                       tc_text(authority, "no authority"), principalText(SecurityLevel, principal));
  if (SecurityLevel == TAVOCONNECT_LEVEL_SSL_IMMEDIATE)
    tavoconnect_trace_sslconfig(3, "TAVOconnectSSLconfig Structure",
                                reinterpret_cast<const TAVOconnectSSLconfig*>(principal), false);
  bool kerberos = SecurityLevel >= 1 && SecurityLevel <= 9;
  // Loaded before the error is cleared and returned at once on failure, so the loader's reason
  // stays as the error text.
  if (kerberos && !tavoconnect_load_kerberos()) return nullptr;
  tavoconnect_clear_error();
  if (SecurityLevel > 11 || SecurityLevel < 0) {
    tavoconnect_tracelog(5, "TAVOconnectLoginToHostPort() SecurityLevel (%d) invalid.\n",
                         SecurityLevel);
    return nullptr;
  }
  _connection* pc = tavoconnect_new_connection();
  if (!pc) return nullptr;
  void* kerberosStart = nullptr;  // the context's first step, made before the connect
  // Levels 0 to 9 take principal as text and keep a copy. Levels 10 and 11 go to setUpClientTLS,
  // which reads it as a section name or a record.
  if (SecurityLevel < TAVOCONNECT_LEVEL_SSL) {
    if (principal && !(pc->ServicePrincipal = strdup(principal))) {
      dwConnectionError = ENOMEM;
      TAVOconnectClose(pc);
      return nullptr;
    }
    pc->SecurityLevel = SecurityLevel;
    if (kerberos) {
      pc->SecurityType = 1;
      // The lock covers the login and the first step only, which take and
      // use the shared cache; the connect and the exchange run without it,
      // so a stalled peer holds up no other Kerberos connect.
      std::lock_guard<std::mutex> login(tavoconnect_kerberos.login_mutex());
      // Without a username no ticket is fetched, and the context starts from what the cache
      // already holds.
      if ((username && !tavoconnect_kerberos.acquire_tgt(username, password, authority)) ||
          !tavoconnect_kerberos.start_context(pc, &kerberosStart)) {
        TAVOconnectClose(pc);
        return nullptr;
      }
    }
  } else if (!setUpClientTLS(pc, address, SecurityLevel, principal)) {
    TAVOconnectClose(pc);
    return nullptr;
  }
  // Must come before s_TCPconnect, which waits with pc->ptimeout.
  tavoconnect_store_timeout(pc, timeout);
  if (!s_TCPconnect(pc, address, port)) {
    // A started context must be either abandoned or finished. It is abandoned here while pc still
    // exists, because the close below frees pc.
    if (kerberos) tavoconnect_kerberos.abandon_context(kerberosStart);
    TAVOconnectClose(pc);
    return nullptr;
  }
  if (kerberos && !tavoconnect_kerberos.finish_context(pc, kerberosStart)) {
    TAVOconnectClose(pc);
    return nullptr;
  }
  return pc;
}

// The same connect without a login: with a null username, levels 1 to 9 use the tickets already in
// the cache.
extern "C" TAVOCONNECT_API void* TAVOconnectToHostPort(const char* address, const char* port,
                                                       const struct timeval* timeout,
                                                       int SecurityLevel, const char* principal) {
  tavoconnect_tracelog(3, "TAVOconnectToHostPort(%s,%s,%lx,%d,%s)\n", tc_text(address, "no address"),
                       tc_text(port, "no port"), (unsigned long)(uintptr_t)timeout, SecurityLevel,
                       principalText(SecurityLevel, principal));
  return TAVOconnectLoginToHostPort(address, port, timeout, SecurityLevel, nullptr, nullptr,
                                    nullptr, principal);
}

namespace {

// The fields of one server definitions section.
struct ServerDefinition {
  // The sizes include the terminator: 63, 31 and 127 characters fit. A longer value makes the
  // whole definition unusable instead of being cut.
  char address[64] = "";
  char port[32] = "";
  char principal[128] = "";  // ServicePrincipalName or SSLConfig, the later wins
  // Stays 0, plain TCP, when the section has no ConnectionSecurityLevel line.
  int level = 0;
};

// Records why a section's level cannot be used (code 22).
void refuseLevel(const char* server, const char* why) {
  // The precision limits a long server name so that the reason behind it still fits.
  char text[600];
  snprintf(text, sizeof text, "Server definition \"%.200s\": %s", server, why);
  tavoconnect_record_config_error(text, EINVAL);
}

// Reads the section named server; false when there is none or a value is
// too long (no error text), or when its level is not usable (error recorded).
bool readServerDefinition(const char* server, ServerDefinition* def) {
  const char* path = tavoconnect_getenv("KVQ_ServerDefinitions");
  if (!path) return false;
  FILE* fp = fopen(path, "r");
  if (!fp) return false;
  // FindSection has already closed the file here.
  if (!FindSection(fp, server)) return false;
  char line[256];
  char* value;
  while (tavoconnect_next_entry(fp, line, sizeof line, &value)) {
    // The branches only choose where the value goes, so one length test and one copy below serve
    // all the text keys.
    char* target = nullptr;
    size_t capacity = 0;
    if (strcasecmp(line, "Address") == 0) {
      target = def->address;
      capacity = sizeof def->address;
    } else if (strcasecmp(line, "Port") == 0) {
      target = def->port;
      capacity = sizeof def->port;
    } else if (strcasecmp(line, "ServicePrincipalName") == 0 || strcasecmp(line, "SSLConfig") == 0) {
      // One field serves both keys because a level uses just one of them: a Kerberos principal
      // below level 10, or the name of a TLS section at level 10.
      target = def->principal;
      capacity = sizeof def->principal;
    } else if (strcasecmp(line, "ConnectionSecurityLevel") == 0) {
      // A level that cannot be read must never fall back to plain TCP.
      if (!tavoconnect_parse_level(value, &def->level)) {
        // The file must be closed on this path too, since the close behind the loop is not
        // reached.
        fclose(fp);
        char why[200];
        snprintf(why, sizeof why,
                 "ConnectionSecurityLevel \"%.40s\" is not a security level (0 to 11, or a "
                 "level name).",
                 value);
        refuseLevel(server, why);
        return false;
      }
      continue;
    } else {
      // A misspelt key (say "SSLConfg") is skipped; the keys after it count.
      tavoconnect_tracelog(3, "Server definition key %s skipped (unknown key)\n",
                           tavoconnect_traceable_key(line, nullptr));
      continue;
    }
    // A value as long as the capacity is refused as well, since its terminator would not fit: a
    // Port of 32 characters fails, one of 31 passes.
    if (strlen(value) >= capacity) {
      fclose(fp);
      return false;
    }
    strcpy(target, value);
  }
  fclose(fp);
  // Level 11 takes a TLS record, which a text file cannot hold.
  if (def->level == TAVOCONNECT_LEVEL_SSL_IMMEDIATE) {
    refuseLevel(server,
                "ConnectionSecurityLevel 11 needs a TLS configuration record, which a server "
                "definitions file cannot give; use 10 with SSLConfig.");
    return false;
  }
  return true;
}

}  // namespace

// Looks the server up in the definitions file and connects with what the section gives. The login
// arguments are handed on unchanged.
extern "C" TAVOCONNECT_API void* TAVOconnectLoginToServer(const char* server,
                                                          const struct timeval* timeout,
                                                          const char* username,
                                                          const char* password,
                                                          const char* authority) {
  tavoconnect_tracelog(3, "TAVOconnectLoginToServer(%s,%lx,%s,%s,%s)\n", tc_text(server, "no server"),
                       (unsigned long)(uintptr_t)timeout, tc_text(username, "no username"),
                       password ? "present" : "no password", tc_text(authority, "no authority"));
  ServerDefinition def;
  if (!server || !readServerDefinition(server, &def)) return nullptr;
  // def lives on this stack frame only, which is enough because the connection keeps its own copy
  // of the principal.
  if (def.level != TAVOCONNECT_LEVEL_SSL)
    return TAVOconnectLoginToHostPort(def.address, def.port, timeout, def.level, username,
                                      password, authority, def.principal);
  // At level 10 the TLS section is read from the server definitions file itself, not from the file
  // that KVQ_SSLconfigurations names. The filled record is then passed on at level 11, so the file
  // is not searched again.
  auto record = static_cast<PTAVOCONNECTSSLCONFIG>(calloc(1, sizeof(TAVOconnectSSLconfig)));
  if (!record) return nullptr;
  const char* path = tavoconnect_getenv("KVQ_ServerDefinitions");
  char text[4200];
  int got = 1;
  if (!path || strlen(path) >= 1024) {
    snprintf(text, sizeof text, "SSL configuration file name too long (%lu), maximum is %lu\n.",
             (unsigned long)(path ? strlen(path) : 0), 1024UL);
    // Marks the unusable path, so that the shared error branch below runs with the text just
    // written.
    got = -3;
  } else {
    got = GetSSLConfig(path, def.principal, record);
    if (got == -1) snprintf(text, sizeof text, "Could not open SSL configuration file '%s'\n.", path);
    else if (got == 0)
      snprintf(text, sizeof text, "Could not read SSL configuration %s from File %s\n.",
               def.principal, path);
  }
  if (got != 1) {
    tavoconnect_record_config_error(text, errno);
    freeTAVOconnectSSLconfig(record);
    return nullptr;
  }
  void* pc = TAVOconnectLoginToHostPort(def.address, def.port, timeout,
                                        TAVOCONNECT_LEVEL_SSL_IMMEDIATE, username, password,
                                        authority, reinterpret_cast<const char*>(record));
  // The connection holds a packed copy by now, so the record is freed whether the connect worked
  // or not.
  freeTAVOconnectSSLconfig(record);
  return pc;
}

extern "C" TAVOCONNECT_API void* TAVOconnectToServer(const char* server,
                                                     const struct timeval* timeout) {
  tavoconnect_tracelog(3, "TAVOconnectToServer(%s,%lx)\n", tc_text(server, "no server"),
                       (unsigned long)(uintptr_t)timeout);
  return TAVOconnectLoginToServer(server, timeout, nullptr, nullptr, nullptr);
}

// Returns 0 for null and 1 after closing; the handle is invalid afterwards. It also accepts a
// connection that is only partly set up, which the error paths of the connect rely on.
extern "C" TAVOCONNECT_API int TAVOconnectClose(void* handle) {
  if (!handle) return 0;
  auto pc = static_cast<_connection*>(handle);
  // A listener handed in here is passed to its own close call, so a caller need not know which
  // kind of handle it holds.
  if (pc->isListener) return TAVOconnectCloseListener(handle);
  // The TLS shutdown needs the socket, so the block goes first.
  SSLcloseTAVOconnect(pc->sslddbp);
  // Cleared so that tavoconnect_free_connection_parts does not close the same TLS block a second
  // time.
  pc->sslddbp = nullptr;
  tavoconnect_close_fd(pc->sock);
  pc->sock = -1;
  tavoconnect_free_connection_parts(pc);
  free(pc);
  return 1;
}

// Switches only between levels 2 and 3, and only when the present level is at least 2; other
// requests are ignored. The result is the level in force, so a caller must compare it with the one
// asked for.
extern "C" TAVOCONNECT_API int TAVOconnectSetSecurityLevel(void* handle, int SecurityLevel) {
  if (!handle) return 0;
  auto pc = static_cast<_connection*>(handle);
  if (pc->SecurityLevel >= 2 && (SecurityLevel == 2 || SecurityLevel == 3))
    pc->SecurityLevel = SecurityLevel;
  return pc->SecurityLevel;
}

// A TLS connection reports 0 here, just like plain TCP; TAVOconnectGetSecurityType tells them
// apart.
extern "C" TAVOCONNECT_API int TAVOconnectGetSecurityLevel(void* handle) {
  return handle ? static_cast<_connection*>(handle)->SecurityLevel : 0;
}

// Gives 1 for a Kerberos connection, 2 for TLS and 0 for plain TCP or a null handle.
extern "C" TAVOCONNECT_API int TAVOconnectGetSecurityType(void* handle) {
  return handle ? static_cast<_connection*>(handle)->SecurityType : 0;
}

extern "C" TAVOCONNECT_API unsigned TAVOconnectGetMode(void* handle) {
  return handle ? static_cast<_connection*>(handle)->modes : 0;
}

// Replaces the whole mode word and returns the old one, so a caller can put it back later. To
// change one bit, combine it with TAVOconnectGetMode first.
extern "C" TAVOCONNECT_API unsigned TAVOconnectSetMode(void* handle, unsigned newmode) {
  if (!handle) return 0;
  auto pc = static_cast<_connection*>(handle);
  unsigned old = pc->modes;
  pc->modes = newmode;
  return old;
}

extern "C" TAVOCONNECT_API unsigned TAVOconnectGetRdlen(void* handle) {
  return handle ? static_cast<_connection*>(handle)->rdlen : 0;
}

// The descriptor still belongs to the connection, and TAVOconnectClose closes it. It is
// non-blocking when it comes from a client connect.
extern "C" TAVOCONNECT_API int TAVOconnectGetSocketDescriptor(void* handle) {
  return handle ? static_cast<_connection*>(handle)->sock : -1;
}

// Returns the previous size. A value of -1 only asks for it, and 0 goes back to the system's
// default. Client sockets that are already connected keep their size.
extern "C" TAVOCONNECT_API int TAVOconnectSetRcvBufSize(int newValue) {
  int old = TAVOconnectRcvBuf;
  if (newValue != -1) TAVOconnectRcvBuf = newValue;
  return old;
}

extern "C" TAVOCONNECT_API int TAVOconnectSetSndBufSize(int newValue) {
  int old = TAVOconnectSndBuf;
  if (newValue != -1) TAVOconnectSndBuf = newValue;
  return old;
}

// The new binding is built completely before it is swapped in, so a failed allocation leaves the
// earlier one pending.
extern "C" TAVOCONNECT_API int TAVOconnectSetLocalBindings(const char* address, const char* port) {
  auto b = static_cast<LocalBinding*>(calloc(1, sizeof(LocalBinding)));
  if (!b || (address && !(b->address = strdup(address)))) {
    freeBinding(b);
    eformat("Could not allocate memory to save address", ENOMEM);
    dwConnectionError = ENOMEM;
    return 0;
  }
  if (port && !(b->port = strdup(port))) {
    freeBinding(b);
    eformat("Could not allocate memory to save port", ENOMEM);
    dwConnectionError = ENOMEM;
    return 0;
  }
  // With both texts null there is nothing to bind to, and storing null removes a binding that is
  // still pending.
  if (!b->address && !b->port) {
    free(b);
    b = nullptr;
  }
  // Frees a binding that was set before but not yet used by a connect.
  freeBinding(localBinding.exchange(b));
  return 1;
}
