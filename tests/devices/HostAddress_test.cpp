// Whether a host is this machine, and the address comparison behind it.

#include "HostAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

using namespace zorvo;

namespace {

// An address of one of this machine's interfaces other than loopback, or "".
std::string ownInterfaceAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "";
    std::string found;
    // The loop ends at the first address found, so on a machine with several interfaces the
    // system's order decides.
    for (ifaddrs* it = list; it != nullptr && found.empty(); it = it->ifa_next) {
        // An interface may have no address at all, so the null test must come first. Other
        // families are skipped because the cast below holds only for IPv4.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
        // This leaves out the whole 127 range and not just 127.0.0.1.
        if (std::string(text).rfind("127.", 0) != 0)
            found = text;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

TEST(IsLocalhost, LocalNamesAndAddresses) {
    for (const wchar_t* name : {L"localhost", L"127.0.0.1", L"::1", L"127.0.1.1"})
        EXPECT_TRUE(is_localhost(name)) << std::string(name, name + wcslen(name));
    const std::string own = ownInterfaceAddress();
    // A machine with loopback alone has no such address, and the check is skipped.
    if (!own.empty()) {
        EXPECT_TRUE(is_localhost(std::wstring(own.begin(), own.end()))) << own;
    }
}

TEST(IsLocalhost, OtherAndUnresolvableNames) {
    // The three numeric addresses belong to ranges reserved for documentation, so no interface
    // should carry them. The empty name does not count as local either.
    for (const wchar_t* name : {L"192.0.2.1", L"198.51.100.7", L"2001:db8::1", L"no-such-host.invalid", L""})
        EXPECT_FALSE(is_localhost(name)) << std::string(name, name + wcslen(name));
}

TEST(SockaddrEquals, FamilyAddressAndScopeDecidePortsDoNot) {
    sockaddr_storage a = create_ipv4_sockaddr("10.1.2.3");
    sockaddr_storage b = create_ipv4_sockaddr("10.1.2.3");
    // Now only the port differs between a and b, and they must still be equal.
    reinterpret_cast<sockaddr_in*>(&b)->sin_port = htons(4000);
    auto sa = [](sockaddr_storage& s) { return reinterpret_cast<sockaddr*>(&s); };
    EXPECT_TRUE(sockaddr_equals(sa(a), sa(b)));
    sockaddr_storage c = create_ipv4_sockaddr("10.1.2.4");
    EXPECT_FALSE(sockaddr_equals(sa(a), sa(c)));

    sockaddr_storage v6 = create_ipv6_sockaddr("fe80::1");
    sockaddr_storage v6scoped = create_ipv6_sockaddr("fe80::1");
    // A link-local address is unique only within its link, so the same bytes with scopes 0 and 2
    // mean different hosts.
    reinterpret_cast<sockaddr_in6*>(&v6scoped)->sin6_scope_id = 2;
    EXPECT_FALSE(sockaddr_equals(sa(v6), sa(v6scoped)));
    EXPECT_TRUE(sockaddr_equals(sa(v6), sa(v6)));

    // The same bytes in another family never match.
    sockaddr_storage mapped = create_ipv6_sockaddr("::ffff:10.1.2.3");
    EXPECT_FALSE(sockaddr_equals(sa(a), sa(mapped)));
    sockaddr_storage unix_family{};
    unix_family.ss_family = AF_UNIX;
    // A family other than IPv4 and IPv6 equals nothing, not even the very same object.
    EXPECT_FALSE(sockaddr_equals(sa(unix_family), sa(unix_family)));
    EXPECT_FALSE(sockaddr_equals(nullptr, sa(a)));

    EXPECT_EQ(get_local_addresses().size() >= 3, true);
}
