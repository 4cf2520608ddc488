// Address helpers (see HostAddress.h): resolution of a name against the
// machine's loopback and interface addresses.

#include "HostAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "CoreException.h"
#include "Utils.h"

namespace zorvo {

// Decides whether a name refers to this machine. is_localhost turns the wide name into UTF-8,
// resolves it, and looks for any resolved address in the list built by get_local_addresses, with
// sockaddr_equals as the test. The two create functions make zeroed sockaddr_storage values
// holding just a family and an address, enough for that test. portOutOfRange stands apart and
// checks a port number.
sockaddr_storage create_ipv4_sockaddr(const std::string& ip_str) {
    sockaddr_storage storage{};
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    inet_pton(AF_INET, ip_str.c_str(), &addr->sin_addr);
    return storage;
}

sockaddr_storage create_ipv6_sockaddr(const std::string& ip_str) {
    sockaddr_storage storage{};
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip_str.c_str(), &addr->sin6_addr);
    return storage;
}

// Ports are ignored, so a bare address matches one that carries a port. Two null pointers do not
// count as equal.
bool sockaddr_equals(const sockaddr* a, const sockaddr* b) {
    if (a == nullptr || b == nullptr || a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(a);
        const auto* y = reinterpret_cast<const sockaddr_in*>(b);
        return std::memcmp(&x->sin_addr, &y->sin_addr, sizeof x->sin_addr) == 0;
    }
    if (a->sa_family == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(a);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(b);
        // The scope is compared too, because the same link-local address can exist on two
        // interfaces.
        return std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0 &&
               x->sin6_scope_id == y->sin6_scope_id;
    }
    return false;
}

std::vector<sockaddr_storage> get_local_addresses() {
    // The loopback entries go in first, so the result is usable even when getifaddrs fails. Some
    // Linux systems map their own host name to 127.0.1.1.
    std::vector<sockaddr_storage> addresses{create_ipv4_sockaddr("127.0.0.1"), create_ipv6_sockaddr("::1"),
                                            create_ipv4_sockaddr("127.0.1.1")};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs may report an interface that has no address.
        if (it->ifa_addr == nullptr)
            continue;
        sockaddr_storage storage{};
        if (it->ifa_addr->sa_family == AF_INET)
            std::memcpy(&storage, it->ifa_addr, sizeof(sockaddr_in));
        else if (it->ifa_addr->sa_family == AF_INET6)
            std::memcpy(&storage, it->ifa_addr, sizeof(sockaddr_in6));
        else
            continue;
        addresses.push_back(storage);
    }
    // The vector holds copies, so nothing points into the freed list.
    freeifaddrs(list);
    return addresses;
}

bool is_localhost(const std::wstring& input) {
    std::string name;
    try {
        UTF16wideStringtoUTF8(input, name);
    } catch (const CoreException&) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type keeps getaddrinfo from repeating each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* resolved = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &resolved) != 0)
        return false;
    const std::vector<sockaddr_storage> local = get_local_addresses();
    bool found = false;
    for (const addrinfo* it = resolved; it != nullptr && !found; it = it->ai_next) {
        for (const sockaddr_storage& address : local) {
            if (sockaddr_equals(it->ai_addr, reinterpret_cast<const sockaddr*>(&address))) {
                found = true;
                break;
            }
        }
    }
    freeaddrinfo(resolved);
    return found;
}

// An empty result means the port is valid: 0 and 65535 give empty text, 65536 gives the message.
std::wstring portOutOfRange(int port) {
    if (port >= 0 && port <= 65535)
        return L"";
    return L"The port " + std::to_wstring(port) + L" is not in the range 0 to 65535";
}

}  // namespace zorvo
