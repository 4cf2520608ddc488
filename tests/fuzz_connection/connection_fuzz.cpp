// Fuzz entry point of the connection's reply readers: arbitrary bytes are
// taken as a handshake reply body, then as a login reply, a session
// initialisation reply and a refusal. Errors are expected; crashes,
// overreads, leaks and hangs are not.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ConnectionInformation.h"
#include "ConnectionProtocol.h"
#include "CoreException.h"
#include "ListReader.h"

using namespace zorvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so any overread is reported.
    std::vector<byte> body(data, data + size);
    byte* bytes = body.empty() ? nullptr : body.data();

    ConnectionInformation info;
    try {
        ConnectionProtocol::readHandshakeReply(bytes, body.size(), info);
        if (info.protocolVersion <= ConnectionProtocol::s_NEWEST_REFUSED_PROTOCOL) std::abort();
    } catch (const CoreException&) {
    }

    for (bool login : {true, false}) {
        ListReader reply(bytes, body.size(), Unicode);
        ConnectionInformation settled;
        int isolation = 0, job = 0;
        try {
            ConnectionProtocol::readSessionReply(reply, login, settled, isolation, job);
        } catch (const CoreException&) {
        }
        if (job < 0) std::abort();
    }

    ListReader refusal(bytes, body.size(), Unicode);
    ConnectionProtocol::firstItemText(refusal);
    return 0;
}
