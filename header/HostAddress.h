// Address helpers: whether a host name is this machine, the machine's own
// addresses and their comparison. Used by the connection and the gateway to
// decide whether a peer may use the shared-memory channel.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

namespace zorvo {

// True when any address the name resolves to (any family) is one of this
// machine's; a name that does not resolve is not local.
bool is_localhost(const std::wstring& input);

// 127.0.0.1, ::1 and 127.0.1.1, then every IPv4 and IPv6 address of every
// network interface (only the three when the interfaces cannot be listed).
std::vector<sockaddr_storage> get_local_addresses();

// Same family and address (and, for IPv6, scope); ports are ignored and
// families other than IPv4 and IPv6 never match.
bool sockaddr_equals(const sockaddr* a, const sockaddr* b);

// A zeroed address of that family with the text parsed into it (left zero
// when the text is not an address of that family).
sockaddr_storage create_ipv4_sockaddr(const std::string& ip_str);
sockaddr_storage create_ipv6_sockaddr(const std::string& ip_str);

// Empty when port is a TCP port number (0 to 65535), else the text that
// refuses it: the resolver would silently take a larger number modulo 65536.
std::wstring portOutOfRange(int port);

}  // namespace zorvo
