// GatewayProtocol: the bodies of the gateway's control requests and of its
// replies, read from a list reader and written into a message buffer without
// any socket, so that they can be tested and fuzzed on bytes. The gateway's
// request handlers are built on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ListType.h"
#include "zorvocore/TAVOLocale.h"

namespace zorvo {

class BufferWriter;
class ListReader;

class GatewayProtocol {
public:
    GatewayProtocol() = delete;

    // The newest protocol version the gateway speaks.
    static constexpr int s_MAX_PROTOCOL_VERSION = 69;

    // What a CONNECT request carries. Items after the protocol version may
    // be missing; their fields then keep the defaults.
    struct ConnectRequest {
        bool unicode = false;
        std::string localeName;
        std::wstring jobNumber;
        std::wstring ns;
        std::vector<std::wstring> packages;
        bool disableOutputRedirect = false;
        int protocolVersion = 0;  // as sent
        std::wstring installDir;
        std::wstring hostText;
        bool compactDouble = false;

        // The server's character set: the Unicode entry for a Unicode
        // server, else the 8-bit name's; 0 for a name not in the table.
        TAVOLocale locale() const;
        // The version both sides speak: the smaller of the server's and ours.
        int usedProtocolVersion() const;
        // Shared memory is asked for by a non-empty installation directory
        // or by a host text starting "SHM|".
        bool wantsSharedMemory() const;
    };
    // Reads the body; list errors (1035 "No more data" and the like) pass on.
    // The package count is not trusted for any allocation.
    static ConnectRequest readConnect(ListReader& body);
    // "Y0": the version twice, then for a version above 61 the shared-memory
    // flag and the server name, for 61 or below the integer 1 only when
    // shared memory is used.
    static void writeConnectReply(BufferWriter& wire, int protocolVersion, bool sharedMemory,
                                  const std::wstring& serverName);

    // What a LOAD_PACKAGES request carries: a wide count text, optionally
    // ending in ":system" (the packages are system packages), then that many
    // wide names. A count that is not a number fails as std::stoi does
    // (std::invalid_argument, std::out_of_range); a negative count loads
    // nothing.
    struct PackagesRequest {
        std::vector<std::wstring> names;
        bool system = false;
    };
    static PackagesRequest readLoadPackages(ListReader& body);

    // The stop flag of a SHUTDOWN request: true only when the body has an
    // item and it is true.
    static bool readShutdownStop(ListReader& body);

    // "YQ" with the server name as wide text.
    static void writePingReply(BufferWriter& wire, const std::wstring& serverName);
    // A reply of `type` with an empty body ("Y4", "Y6", "YP", "YY").
    static void writeEmptyReply(BufferWriter& wire, const byte* type);
    // "Y5" with the error text: wide for the library's own errors, 8-bit for
    // any other failure (its bytes kept as they are, so non-ASCII bytes
    // cannot make the error reply itself fail).
    static void writeErrorReply(BufferWriter& wire, const std::wstring& message);
    static void writeErrorReply(BufferWriter& wire, const std::string& message);

    // Reads a request body of `type` as the gateway's handler would, and
    // nothing more (the fuzz target's entry). Unknown types read nothing.
    static void readRequest(int type, ListReader& body);
};

}  // namespace zorvo
