// The server side of the transport library: listeners with up to two
// listening sockets (one per address family), plain or TLS, the accept call
// that turns an incoming connection into a connection object, and closing.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "netssl.h"
#include "tavoconnectgssc.h"

namespace {

// Opens listening sockets for an address, port and security level, and turns each incoming peer
// into its own connection object. TAVOconnectListen settles the TLS configuration first and opens
// sockets through s_TCPlisten only once that has succeeded. TAVOconnectAccept lets s_TCPaccept
// wait on those non-blocking sockets, then gives the new connection its own TLS state taken from
// the listener's. Accepting and closing may run on different threads and meet in two atomic
// fields: closing announces the end, and acceptsRunning keeps the listener alive until every
// counted accept has left it.
const char kNoConfig[] = "SSL requested but no valid configuration found.";
const char kNoConfigPrefix[] = "SSL requested but no valid configuration found. ";

// Traces whatever text the error state holds at the moment, so a caller has to record its error
// before calling this.
void listenFailed() {
  tavoconnect_tracelog(5, "Error listening:  %s\n", TAVOconnectErrorArray);
}

// Asks the kernel which port the socket really holds, which is how a listener opened on port "0"
// learns its number. Returns 0 for a negative descriptor or a failed lookup, and host is then not
// to be relied on.
unsigned boundPort(int fd, char* host, size_t hostlen) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  char service[16] = "";
  if (getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, (socklen_t)hostlen, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return 0;
  return (unsigned)atoi(service);
}

// Resets both fields to -1 because this can run twice on one listener: s_TCPlisten calls it when
// it gives up, and TAVOconnectCloseListener calls it again. A stale number could by then belong to
// an unrelated descriptor.
void closeSockets(_server* ls) {
  for (int* fd : {&ls->sock, &ls->sock2}) {
    tavoconnect_close_fd(*fd);
    *fd = -1;
  }
}

// The TLS part of listening: the record (from the file at level 10), the
// packed copy and the TLS block. 1, or 0 with the error recorded.
int setUpListenerTLS(_server* ls, const char* address, int level, const char* principal) {
  PTAVOCONNECTSSLCONFIG fromFile = nullptr;
  // principal has two meanings here. At TAVOCONNECT_LEVEL_SSL it is the name of a configuration
  // section; otherwise it is really a pointer to a caller's structure, and may be null.
  const TAVOconnectSSLconfig* record = reinterpret_cast<const TAVOconnectSSLconfig*>(principal);
  const char* name = "External";
  if (level == TAVOCONNECT_LEVEL_SSL) {
    name = principal;
    if (!(fromFile = tavoconnect_read_ssl_section(principal, kNoConfigPrefix, true))) {
      listenFailed();
      return 0;
    }
    record = fromFile;
  }
  if (record) {
    bool kept = tavoconnect_keep_sslconfig(ls, record, true);
    // The record read from the file is released whether or not keeping it worked. Everything below
    // therefore reads ls->sslconfig, and record serves only as a null test from here on.
    freeTAVOconnectSSLconfig(fromFile);
    if (!kept) return 0;
  }
  // A Role of 0 is refused for a listener. The two causes share the EINVAL code but differ in
  // text: no record at all, or a record that is not meant for a server.
  if (!record || tavoconnect_config_int(ls->sslconfig->Role, 0) == 0) {
    tavoconnect_record_config_error(record ? "SSL configuration is not a server configuration."
                                           : kNoConfig,
                                    EINVAL);
    listenFailed();
    return 0;
  }
  if (!tavoconnect_start_tls(ls, name)) {
    listenFailed();
    return 0;
  }
  if (tavoconnect_config_int(ls->sslconfig->VerifyHost, 0) != 0 && address &&
      !tavoconnect_set_verify_host(ls, address,
                                   "Host name too long to verify against the peer certificate."))
    return 0;
  return 1;
}

// One listening socket for entry ai bound to address and port (through the
// listener's own binding, never the process-wide one). The descriptor, or -1
// with the error recorded.
int listenOn(const struct addrinfo* ai, const char* address, const char* port, int max_conn) {
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    eformat("Unable to create socket during TCP listen.", errno);
    dwConnectionError = errno;
    return -1;
  }
  int on = 1;
  // Keeps the IPv6 socket off IPv4 traffic. Without this, an IPv6 wildcard bind would collide with
  // the IPv4 socket already holding the same port.
  if (ai->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // acceptOne depends on this: s_TCPaccept tries a direct accept before polling, and after a poll
  // another thread may already have taken the peer. On a blocking socket either call could hang
  // past the caller's timeout.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // Has to be set before the bind to have effect. It lets a restarted server take its port again
  // while old connections still linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc = tavoconnect_bind(fd, ai->ai_family, address, port);
  if (rc != 0) {
    // errno is saved first, since the calls that record the error and close the descriptor may
    // change it.
    int err = errno;
    eformat("Unable to create socket during TCP listen.", err);
    dwConnectionError = err;
    tavoconnect_close_fd(fd);
    return -1;
  }
  if (listen(fd, max_conn) != 0) {
    int err = errno;
    eformat("TCP listen() failed.", err);
    dwConnectionError = err;
    tavoconnect_close_fd(fd);
    return -1;
  }
  return fd;
}

// Opens the listening sockets: IPv4 entries first, so that with port "0"
// the IPv6 socket takes the port the IPv4 socket got. 1 when one listens.
int s_TCPlisten(_server* ls, const char* address, const char* port, int max_conn) {
  tavoconnect_tracelog(1, "s_TCPlisten(address=%s,port=%s,max_connections=%x)\n",
                       tc_text(address, "no address"), tc_text(port, "no port"), max_conn);
  // An empty address is treated like a missing one. With AI_PASSIVE a null address resolves to the
  // wildcard, so the listener accepts on all interfaces.
  if (address && !*address) address = nullptr;
  int family = 0;
  if (address && strchr(address, ':')) family = AF_INET6;
  else if (address && strchr(address, '.')) family = AF_INET;
  struct addrinfo* results = s_getaddrinfo(address, port, family, AI_PASSIVE);
  if (!results) {
    char text[1024];
    snprintf(text, sizeof text, "getaddrinfo(%s, %s, %d, %d) failed in s_TCPlisten, reason = %s.\n",
             tc_text(address, ""), tc_text(port, ""), family, 1, gai_strerror(dwConnectionError));
    eformat(text, 0);
    tavoconnect_tracelog(5, "%s", text);
    return 0;
  }
  int listening = 0, failures = 0;
  bool done = false;
  char sharedPort[16] = "";
  for (int pass : {AF_INET, AF_INET6}) {
    for (struct addrinfo* ai = results; ai && !done; ai = ai->ai_next) {
      if (ai->ai_family != pass) continue;
      const char* usePort = sharedPort[0] ? sharedPort : port;
      int fd = listenOn(ai, address, usePort, max_conn);
      if (fd < 0) {
        // One failure is tolerated, so a host without IPv6 still gets its IPv4 listener. A second
        // failure abandons the whole attempt and also closes a socket that was already listening.
        if (++failures >= 2) {
          tavoconnect_tracelog(5, "TCPlisten() failed to listen");
          closeSockets(ls);
          freeaddrinfo(results);
          return 0;
        }
        continue;
      }
      (listening == 0 ? ls->sock : ls->sock2) = fd;
      ++listening;
      char host[INET6_ADDRSTRLEN] = "";
      unsigned got = boundPort(fd, host, sizeof host);
      tavoconnect_tracelog(1, "\nListening on address %s:%u\n", host, got);
      tavoconnect_tracelog(3, "TAVOconnectListen() listening on port %u\n", got);
      // Example: with port "0" the IPv4 socket may be given 40123. sharedPort then becomes
      // "40123", and the IPv6 entry is bound to that number instead of drawing a different one.
      // Only the exact text "0" triggers this.
      if (port && strcmp(port, "0") == 0 && !sharedPort[0])
        snprintf(sharedPort, sizeof sharedPort, "%u", got);
      // Two sockets fill sock and sock2, so the search ends there. When the address fixed the
      // family, the first socket of that family is enough.
      if (listening == 2 || (family != 0 && ai->ai_family == family)) done = true;
    }
  }
  freeaddrinfo(results);
  tavoconnect_tracelog(1, "TCPlisten() returning %d socket descriptors", listening);
  // Clears the code left by a family that failed, because one working socket counts as success.
  if (listening) dwConnectionError = 0;
  return listening > 0;
}

// Accepts on fd: the new descriptor, or -1 with errno.
int acceptOne(int fd, char* rhost, size_t rhostlen, unsigned* rport) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  // Linux does not pass the listening socket's non-blocking flag on to accepted sockets, so it is
  // requested here, together with close-on-exec.
  int s = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (s < 0) return -1;
  char host[INET6_ADDRSTRLEN] = "", service[16] = "";
  // Failing to format the peer's address does not cost the connection: the descriptor is still
  // returned, and rhost and rport keep what the caller had in them. A host text longer than
  // rhostlen is cut to fit.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    if (rhost && rhostlen) snprintf(rhost, rhostlen, "%s", host);
    if (rport) *rport = (unsigned)atoi(service);
  }
  return s;
}

void acceptFailed(const char* text, int err) {
  eformat(text, err);
  dwConnectionError = err;
}

// Waits for a connection on the listener's sockets and accepts it; the
// descriptor or -1 with the error recorded.
int s_TCPaccept(_server* ls, char* rhost, size_t rhostlen, unsigned* rport,
                const struct timeval* timeout) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // Microseconds are rounded up so that a short wait does not become zero: 1 s and 1500 us give
  // 1000 + 2 = 1002 ms. A null timeout gives -1, which means waiting without limit. The monotonic
  // clock keeps the limit independent of changes to the system time.
  long long limitMs = timeout ? (long long)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000 : -1;
  bool first = true;
  for (;;) {
    // Checked on every round, so an accept that loops after an interrupted poll or a lost peer
    // notices a close in progress.
    if (__atomic_load_n(&ls->closing, __ATOMIC_ACQUIRE)) {
      acceptFailed("Unknown error during accept", EBADF);
      return -1;
    }
    // With a single socket, a peer already queued is taken without a poll. With two sockets, poll
    // has to say which one is ready. Finding nothing queued is no failure here and leads on to the
    // poll.
    if (first && ls->sock2 < 0) {
      int s = acceptOne(ls->sock, rhost, rhostlen, rport);
      if (s >= 0) return s;
      int err = errno;
      acceptFailed("Direct accept attempt failed", err);
      if (err != EAGAIN && err != EWOULDBLOCK && err != EINPROGRESS && err != EINTR) {
        acceptFailed("Unknown error during accept", err);
        return -1;
      }
    }
    first = false;
    int ms = -1;
    if (limitMs >= 0) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
      // The remaining time is worked out anew each round, so retries do not extend the limit: 1500
      // ms with 400 spent leaves 1100. Once the limit is reached, 0 still allows one poll that
      // does not wait. Larger remainders are capped at the int range poll accepts.
      ms = spent >= limitMs ? 0 : (int)(limitMs - spent > 0x7fffffff ? 0x7fffffff : limitMs - spent);
    }
    pollfd fds[2] = {{ls->sock, POLLIN, 0}, {ls->sock2, POLLIN, 0}};
    // An unused sock2 is -1 and stays outside the polled range. s_TCPlisten fills sock first, so
    // entry 0 is the valid one when there is a single socket.
    int n = ls->sock2 >= 0 ? 2 : 1;
    int ready = poll(fds, (nfds_t)n, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      acceptFailed("Select during accept returned an error", errno);
      return -1;
    }
    if (ready == 0) {
      acceptFailed("select() timed out in s_TCPaccept()", ETIMEDOUT);
      return -1;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        int pending = 0;
        socklen_t len = sizeof pending;
        getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &pending, &len);
        tavoconnect_tracelog(3, "Exception on listening socket %d, pending error %d\n", fds[i].fd,
                             pending);
        // An error flag alone ends the call, but a socket that also reports POLLIN goes on to the
        // accept, whose result then decides.
        if (!(fds[i].revents & POLLIN)) {
          acceptFailed("Unknown error during accept", pending ? pending : EBADF);
          return -1;
        }
      }
    }
    // Any entry with only error flags has returned above, so at least one entry has POLLIN here.
    // Index 1 is therefore reached only when two sockets were polled. If both are ready, the first
    // is served and the other peer stays queued for a later call.
    int from = (fds[0].revents & POLLIN) ? 0 : 1;
    int s = acceptOne(fds[from].fd, rhost, rhostlen, rport);
    if (s >= 0) return s;
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;  // taken by another thread
    acceptFailed("Direct accept attempt failed", err);
    return -1;
  }
}

}  // namespace

extern "C" TAVOCONNECT_API void* TAVOconnectListen(const char* address, const char* port,
                                                   int SecurityLevel, const char* principal,
                                                   int max_conn) {
  tavoconnect_tracelog(3, "TAVOconnectListen(%s,%s,%d,%s)\n", tc_text(address, "no address"),
                       tc_text(port, "no port"), SecurityLevel,
                       SecurityLevel == TAVOCONNECT_LEVEL_SSL_IMMEDIATE
                           ? "TAVOconnectSSLconfig Structure"
                           : tc_text(principal, "no principal"));
  if (SecurityLevel == TAVOCONNECT_LEVEL_SSL_IMMEDIATE)
    tavoconnect_trace_sslconfig(3, "TAVOconnectSSLconfig Structure",
                                reinterpret_cast<const TAVOconnectSSLconfig*>(principal), false);
  tavoconnect_clear_error();
  if (SecurityLevel > 11 || SecurityLevel < 0) {
    tavoconnect_tracelog(5, "TAVOconnectLoginToHostPort() SecurityLevel (%d) invalid.\n",
                         SecurityLevel);
    eformat("Invalid Security Level", 0);
    dwConnectionError = -1;
    return nullptr;
  }
  _server* ls = tavoconnect_new_connection();
  if (!ls) {
    tavoconnect_tracelog(3, "Cannot allocate memory for connection object.");
    return nullptr;
  }
  ls->isListener = 1;
  // Below the TLS levels principal is plain text and is copied, so the listener does not depend on
  // the caller's string.
  if (SecurityLevel < TAVOCONNECT_LEVEL_SSL) {
    if (principal && !(ls->ServicePrincipal = strdup(principal))) {
      dwConnectionError = ENOMEM;
      TAVOconnectCloseListener(ls);
      return nullptr;
    }
    if (SecurityLevel != 0) {  // Kerberos levels are not offered for listening
      TAVOconnectCloseListener(ls);
      return nullptr;
    }
  } else if (!setUpListenerTLS(ls, address, SecurityLevel, principal)) {
    TAVOconnectCloseListener(ls);
    return nullptr;
  }
  // Sockets are opened last, so a bad TLS configuration is reported before the port becomes
  // reachable.
  if (!s_TCPlisten(ls, address, port, max_conn)) {
    if (TAVOconnectErrorArray[0]) listenFailed();
    TAVOconnectCloseListener(ls);
    return nullptr;
  }
  return ls;
}

extern "C" TAVOCONNECT_API void* TAVOconnectAccept(void* listener, char* rhost, size_t rhostlen,
                                                   unsigned int* rport,
                                                   const struct timeval* timeout) {
  auto ls = static_cast<_server*>(listener);
  tavoconnect_tracelog(3, "TAVOconnectAccept(%lx,%lx,%d,%lx,%lx)\n", (unsigned long)(uintptr_t)ls,
                       (unsigned long)(uintptr_t)rhost, (int)rhostlen,
                       (unsigned long)(uintptr_t)rport, (unsigned long)(uintptr_t)timeout);
  dwConnectionError = 0;
  // Counted before anything of the listener is read, so that a close on
  // another thread waits for this call to leave the object.
  if (ls) __atomic_add_fetch(&ls->acceptsRunning, 1, __ATOMIC_ACQ_REL);
  // Each path out of this function has to give back the count taken above; otherwise
  // TAVOconnectCloseListener would wait forever.
  if (!ls || (ls->sock < 0 && ls->sock2 < 0)) {
    tavoconnect_tracelog(5, "Cannot accept connections -- server not listening on any socket ");
    eformat("Cannot accept connections -- server not listening on any socketr", -1);
    dwConnectionError = -1;
    tavoconnect_tracelog(5, "Error accepting:  %s\n", TAVOconnectErrorArray);
    if (ls) __atomic_sub_fetch(&ls->acceptsRunning, 1, __ATOMIC_ACQ_REL);
    return nullptr;
  }
  int fd = s_TCPaccept(ls, rhost, rhostlen, rport, timeout);
  _connection* pc = nullptr;
  tavoconnect_tracelog(1, "TCPaccept() returning socket descriptor: %d\n", fd);
  // Until pc->sock is set, the bare descriptor has no owner, so these two failure paths close it
  // themselves and set fd to -1, which skips the set-up below.
  if (fd >= 0 && tavoconnect_apply_bufsizes(fd, "socket_client") != 0) {
    tavoconnect_close_fd(fd);
    fd = -1;
  }
  if (fd >= 0 && !(pc = tavoconnect_new_connection())) {
    tavoconnect_tracelog(3, "Cannot allocate memory for incoming connection object.");
    tavoconnect_close_fd(fd);
    fd = -1;
  }
  if (pc) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    pc->sock = fd;
    if (ls->sslconfig) {
      // The connection gets its own packed configuration instead of pointing at the listener's.
      // The name for its TLS block comes from the listener's block, or is "External" when there is
      // none.
      pc->sslconfig = tavoconnect_pack_sslconfig(ls->sslconfig);
      auto block = static_cast<SSLDDBP>(ls->sslddbp);
      const char* name = block ? block->sslconfig : "External";
      if (!pc->sslconfig || !tavoconnect_start_tls(pc, name)) {
        dwConnectionError = ENOMEM;
        tavoconnect_tracelog(5, "Error accepting:  %s\n", TAVOconnectErrorArray);
        TAVOconnectClose(pc);
        pc = nullptr;
      } else if (tavoconnect_config_int(ls->sslconfig->VerifyHost, 0) != 0) {
        memcpy(pc->hostname, ls->hostname, sizeof pc->hostname);
      }
    }
  }
  // Given back only after the last read of ls, since a waiting close may free the listener
  // straight afterwards.
  __atomic_sub_fetch(&ls->acceptsRunning, 1, __ATOMIC_ACQ_REL);
  return pc;
}

extern "C" TAVOCONNECT_API int TAVOconnectCloseListener(void* listener) {
  tavoconnect_tracelog(3, "TAVOconnectCloseListener(%lx)\n", (unsigned long)(uintptr_t)listener);
  auto ls = static_cast<_server*>(listener);
  if (!ls) return 0;
  // Shutting the sockets down wakes an accept waiting on another thread;
  // the object is freed only once that accept has left it.
  __atomic_store_n(&ls->closing, 1, __ATOMIC_RELEASE);
  // The sockets are only shut down here, not closed. Their descriptor numbers stay reserved until
  // the wait below ends, so a running accept cannot end up polling an unrelated descriptor that
  // reused the number.
  for (int fd : {ls->sock, ls->sock2})
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  while (__atomic_load_n(&ls->acceptsRunning, __ATOMIC_ACQUIRE) > 0) usleep(1000);
  closeSockets(ls);
  tavoconnect_free_connection_parts(ls);
  free(ls);
  return 1;
}

extern "C" TAVOCONNECT_API unsigned TAVOconnectGetListenPort(void* listener) {
  auto ls = static_cast<_server*>(listener);
  // Returns 0 for a null handle and for a connection object, which has a socket but is not marked
  // as a listener.
  if (!ls || !ls->isListener) return 0;
  char host[INET6_ADDRSTRLEN];
  return boundPort(ls->sock >= 0 ? ls->sock : ls->sock2, host, sizeof host);
}
