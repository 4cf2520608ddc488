// Fuzz entry point of the gateway's request reading: the first two bytes are
// the request type's letters (as in header bytes 12-13), the rest its body.
// The body is read as the gateway's handler reads it; a CONNECT that reads is
// answered into a buffer too. Errors are expected (the gateway turns them
// into error replies); crashes, overreads, leaks and hangs are not.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "BufferWriter.h"
#include "CoreException.h"
#include "GatewayProtocol.h"
#include "ListReader.h"

using namespace zorvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int type = data[0] | data[1] << 8;
    // An exact-size copy, so any overread is reported.
    std::vector<byte> body(data + 2, data + size);
    byte* bytes = body.empty() ? nullptr : body.data();

    try {
        ListReader request(bytes, body.size(), Unicode);
        GatewayProtocol::readRequest(type, request);
    } catch (const CoreException&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }

    try {
        ListReader request(bytes, body.size(), Unicode);
        const GatewayProtocol::ConnectRequest connect = GatewayProtocol::readConnect(request);
        const int version = connect.usedProtocolVersion();
        if (version > GatewayProtocol::s_MAX_PROTOCOL_VERSION) std::abort();
        connect.locale();
        BufferWriter reply(connect.locale(), false);
        GatewayProtocol::writeConnectReply(reply, version, connect.wantsSharedMemory(), connect.ns);
    } catch (const CoreException&) {
    }
    return 0;
}
