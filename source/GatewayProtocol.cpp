// The gateway's control-request bodies and its replies (see
// GatewayProtocol.h).

#include "GatewayProtocol.h"

#include <algorithm>

#include "BufferWriter.h"
#include "ConnectionInformation.h"
#include "GatewayCode.h"
#include "ListReader.h"

namespace zorvo {

namespace {

// Reads the gateway's control-request bodies from a ListReader into plain request structs and
// writes the replies through a BufferWriter. Items are taken strictly in sequence, so the order of
// the reads is the wire layout and a skipped item still has to be consumed. Each reply starts with
// a gateway header naming its message type, followed by that type's values. The readers keep no
// state between calls; readRequest picks one by request type and drops what it returns.
constexpr wchar_t s_SYSTEM_SUFFIX[] = L":system";
// Counts characters without the terminating null: the array has 8 elements, so the length is 7.
constexpr size_t s_SYSTEM_SUFFIX_LENGTH = sizeof s_SYSTEM_SUFFIX / sizeof s_SYSTEM_SUFFIX[0] - 1;

}  // namespace

TAVOLocale GatewayProtocol::ConnectRequest::locale() const {
    const auto& table = ConnectionInformation::toTAVOLocale();
    // The unicode flag wins over localeName, and a name the table doesn't hold falls back to
    // Unicode.
    const auto found = table.find(unicode ? std::string("UNICODE") : localeName);
    return found == table.end() ? Unicode : found->second;
}

int GatewayProtocol::ConnectRequest::usedProtocolVersion() const {
    return std::min(protocolVersion, s_MAX_PROTOCOL_VERSION);
}

bool GatewayProtocol::ConnectRequest::wantsSharedMemory() const {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that doesn't scan the whole text.
    return !installDir.empty() || hostText.rfind(L"SHM|", 0) == 0;
}

GatewayProtocol::ConnectRequest GatewayProtocol::readConnect(ListReader& body) {
    ConnectRequest request;
    body.next();  // not used
    request.unicode = body.getInt() == 1;
    request.localeName = body.getAsciiString();
    request.jobNumber = body.getWideString();
    request.ns = body.getWideString();
    // Each name must be there: a count beyond the body fails at the first
    // missing item, before anything is loaded.
    for (int64_t n = body.getInt(); n > 0; --n) request.packages.push_back(body.getWideString());
    request.disableOutputRedirect = body.getBool();
    body.next();  // not used
    const int64_t version = body.getInt();
    // Clamped before narrowing, so an oversized value keeps its sign: 3000000000 becomes
    // 2147483647 rather than a negative version.
    request.protocolVersion = static_cast<int>(std::clamp<int64_t>(version, INT32_MIN, INT32_MAX));
    // The last three items are optional but positional: a body can leave them off only from the
    // end, and absent ones keep the struct's defaults.
    if (!body.isEnd()) request.installDir = body.getWideString();
    if (!body.isEnd()) request.hostText = body.getWideString();
    if (!body.isEnd()) request.compactDouble = body.getBool();
    return request;
}

void GatewayProtocol::writeConnectReply(BufferWriter& wire, int protocolVersion, bool sharedMemory,
                                        const std::wstring& serverName) {
    wire.writeHeaderGateway(GW_MESSAGE_CONNECT);
    wire.set(protocolVersion);
    wire.set(protocolVersion);
    // Above 61 the flag and the server name are both written, even when the flag is 0. Up to 61 a
    // lone 1 appears only with shared memory, and otherwise nothing follows the versions.
    if (protocolVersion > 61) {
        wire.set(sharedMemory ? 1 : 0);
        wire.set(serverName);
    } else if (sharedMemory) {
        wire.set(1);
    }
}

GatewayProtocol::PackagesRequest GatewayProtocol::readLoadPackages(ListReader& body) {
    PackagesRequest request;
    // The count is text because it may carry the suffix: "3:system" sets system, is cut to "3",
    // and three names are then read.
    std::wstring count = body.getWideString();
    if (count.size() >= s_SYSTEM_SUFFIX_LENGTH &&
        count.compare(count.size() - s_SYSTEM_SUFFIX_LENGTH, s_SYSTEM_SUFFIX_LENGTH, s_SYSTEM_SUFFIX) == 0) {
        count.resize(count.size() - s_SYSTEM_SUFFIX_LENGTH);
        request.system = true;
    }
    for (int n = std::stoi(count); n > 0; --n) request.names.push_back(body.getWideString());
    return request;
}

// An empty body counts as false; the end test must come first so that getBool isn't called without
// an item.
bool GatewayProtocol::readShutdownStop(ListReader& body) { return !body.isEnd() && body.getBool(); }

void GatewayProtocol::writePingReply(BufferWriter& wire, const std::wstring& serverName) {
    wire.writeHeaderGateway(GW_MESSAGE_PING);
    wire.set(serverName);
}

void GatewayProtocol::writeEmptyReply(BufferWriter& wire, const byte* type) { wire.writeHeaderGateway(type); }

void GatewayProtocol::writeErrorReply(BufferWriter& wire, const std::wstring& message) {
    wire.writeHeaderGateway(GW_MESSAGE_EXCEPTION);
    wire.set(message);
}

void GatewayProtocol::writeErrorReply(BufferWriter& wire, const std::string& message) {
    wire.writeHeaderGateway(GW_MESSAGE_EXCEPTION);
    // Sends the narrow text as bytes with an explicit length, without widening it.
    wire.set(reinterpret_cast<const byte*>(message.data()), message.size());
}

void GatewayProtocol::readRequest(int type, ListReader& body) {
    switch (type) {
        case CONNECT:
            readConnect(body);
            break;
        case LOAD_PACKAGES:
            readLoadPackages(body);
            break;
        case SHUTDOWN:
            readShutdownStop(body);
            break;
        default:
            // DISCONNECT, PING, BENCHMARK_ECHO and type 0 have no body to
            // read; the dynamic requests are read by their own handlers.
            break;
    }
}

}  // namespace zorvo
