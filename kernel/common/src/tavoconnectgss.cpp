// The wrapper class TAVOconnect: one transport handle (connection or
// listener) with its security level and service principal, for callers that
// prefer an object to the plain functions.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "tavoconnectgssc.h"

namespace {

// The connect members pass the object's principal text, which level 11
// would read as a TLS record: they refuse that level instead.
bool refusesRecordLevel(int level, const char* member) {
  // Called before the connect members change any state, so a refusal leaves the object and its
  // present handle as they were.
  if (level != TAVOCONNECT_LEVEL_SSL_IMMEDIATE) return false;
  tavoconnect_clear_error();
  char text[300];
  snprintf(text, sizeof text,
           "TAVOconnect::%s() cannot be used at security level 11, which needs a "
           "TAVOconnectSSLconfig record; use level 10 with a configuration name.",
           member);
  tavoconnect_record_config_error(text, EINVAL);
  return true;
}

}  // namespace

// Copies len bytes and adds the terminator, so the source need not be terminated. A null principal
// gives an empty text whatever len is. An allocation failure cannot be returned from here and is
// kept in myErrorCode for GetConnectionError.
TAVOconnect::TAVOconnect(int RequestedSecurityLevel, const char* TargetServicePrincipal, size_t len)
    : SecurityLevel(RequestedSecurityLevel) {
  ServicePrincipal = static_cast<char*>(malloc(len + 1));
  if (!ServicePrincipal) {
    myErrorCode = 12;
    return;
  }
  if (len && TargetServicePrincipal) memcpy(ServicePrincipal, TargetServicePrincipal, len);
  ServicePrincipal[TargetServicePrincipal ? len : 0] = '\0';
}

// The 5 is the length of "cache", the principal used when the caller names none.
TAVOconnect::TAVOconnect(int RequestedSecurityLevel) : TAVOconnect(RequestedSecurityLevel, "cache", 5) {}

// The object owns its handle, and isServer chooses the call that closes it.
TAVOconnect::~TAVOconnect() {
  if (pc) {
    if (isServer) TAVOconnectCloseListener(pc);
    else TAVOconnectClose(pc);
  }
  free(ServicePrincipal);
}

// Takes ownership of a new handle and returns 1. A null handle returns 0 and changes nothing, so a
// failed reconnect leaves the earlier connection open.
int TAVOconnect::adopt(void* handle) {
  if (!handle) return 0;
  if (pc) {
    if (isServer) TAVOconnectCloseListener(pc);
    else TAVOconnectClose(pc);
  }
  pc = handle;
  // Read back from the handle because the level in force can differ from the stored one: after
  // ConnectToServer it comes from the server's definition.
  SecurityLevel = TAVOconnectGetSecurityLevel(pc);
  return 1;
}

// Passes the object's level and principal to the library call. The earlier handle is closed in
// adopt, after the new connection exists.
int TAVOconnect::LoginAndConnectToHostPort(const char* host, const char* port,
                                           const struct timeval* timeout, const char* username,
                                           const char* password, const char* authority) {
  if (refusesRecordLevel(SecurityLevel, "LoginAndConnectToHostPort")) return 0;
  isServer = false;
  return adopt(TAVOconnectLoginToHostPort(host, port, timeout, SecurityLevel, username, password,
                                          authority, ServicePrincipal));
}

int TAVOconnect::ConnectToHostPort(const char* host, const char* port, const struct timeval* timeout) {
  if (refusesRecordLevel(SecurityLevel, "ConnectToHostPort")) return 0;
  isServer = false;
  return adopt(TAVOconnectToHostPort(host, port, timeout, SecurityLevel, ServicePrincipal));
}

// Needs no check of the object's level, since the level and principal come from the definitions
// file and the stored ones are not passed.
int TAVOconnect::LoginAndConnectToServer(const char* server, const struct timeval* timeout,
                                         const char* username, const char* password,
                                         const char* authority) {
  isServer = false;
  return adopt(TAVOconnectLoginToServer(server, timeout, username, password, authority));
}

int TAVOconnect::ConnectToServer(const char* server, const struct timeval* timeout) {
  isServer = false;
  return adopt(TAVOconnectToServer(server, timeout));
}

// The library call takes an int length. A larger one is refused with -1 here, before the cast
// could make it negative.
int TAVOconnect::Receive(char* buffer, size_t length, const struct timeval* timeout) {
  if (length > 0x7fffffff) return -1;
  return TAVOconnectRecv(pc, buffer, (int)length, timeout);
}

// The same limit as in Receive, but a refusal is reported as 0.
int TAVOconnect::Send(const char* buffer, size_t length, const struct timeval* timeout) {
  if (length > 0x7fffffff) return 0;
  return TAVOconnectSend(pc, buffer, (int)length, timeout);
}

// Without a handle the level is just stored for the next connect or listen. With one, the library
// decides and the level in force is returned: a connection at level 3 can go to 2, while one at
// level 1 stays at 1 when 3 is asked for.
int TAVOconnect::SetSecurityLevel(int RequestedSecurityLevel) {
  SecurityLevel = pc ? TAVOconnectSetSecurityLevel(pc, RequestedSecurityLevel) : RequestedSecurityLevel;
  return SecurityLevel;
}

int TAVOconnect::GetSecurityLevel() { return SecurityLevel; }

// An error kept by the constructor takes precedence over the library's code, for as long as the
// object lives.
int TAVOconnect::GetConnectionError() {
  return myErrorCode ? myErrorCode : TAVOconnectGetErrorCode(pc);
}

// Opens the new listener first and closes the old handle only if that worked, so a failed call
// keeps the old handle. isServer changes after the close, because until then it describes the old
// handle.
int TAVOconnect::Listen(const char* address, const char* port, const char* principal, int max_conn) {
  void* listener = TAVOconnectListen(address, port, SecurityLevel, principal, max_conn);
  if (listener && pc) {
    if (isServer) TAVOconnectCloseListener(pc);
    else TAVOconnectClose(pc);
    pc = nullptr;
  }
  isServer = true;
  if (!listener) return 0;
  pc = listener;
  SecurityLevel = TAVOconnectGetSecurityLevel(pc);
  return 1;
}

// The caller owns the returned object and must delete it. It inherits this object's level and
// principal, not values read from the accepted handle.
TAVOconnect* TAVOconnect::Accept(char* rhost, size_t rhostlen, unsigned int* rport,
                                 const struct timeval* timeout) {
  void* accepted = TAVOconnectAccept(pc, rhost, rhostlen, rport, timeout);
  if (!accepted) return nullptr;
  const char* principal = ServicePrincipal ? ServicePrincipal : "cache";
  auto* wrapped = new (std::nothrow) TAVOconnect(SecurityLevel, principal, strlen(principal));
  if (!wrapped) {
    // No object took the handle, so it must be closed here or it would leak.
    TAVOconnectClose(accepted);
    return nullptr;
  }
  wrapped->pc = accepted;
  return wrapped;
}
