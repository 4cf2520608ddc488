// Fuzz entry point of the gateway's request reading: the first two bytes are
// the request type's letters (as in header bytes 12-13), the rest its body.
// The body is read as the gateway's handler reads it, a CONNECT that reads is
// answered into a buffer, and then the request is served for real by a
// gateway on a connection without a device (its reply cannot be sent), with
// a host that accepts every call. A dynamic request ("YA", "YB", "YU", "YV")
// is also read on its own with its closed references, its head and its
// arguments under every argument type, whose object references become host
// objects through a connection's registries. Errors are expected (the
// gateway turns them into error replies); crashes, overreads, leaks and
// hangs are not.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "BufferWriter.h"
#include "Connection.h"
#include "CoreException.h"
#include "Gateway.h"
#include "GatewayContext.h"
#include "GatewayProtocol.h"
#include "GatewayRequest.h"
#include "InStream.h"
#include "ListReader.h"
#include "zorvocore/Variable.h"

using namespace zorvo;

namespace {

// Every call succeeds; a new proxy or a constructed object is one fixed
// host object, so that the registries are reached too.
int s_hostObject;
Variable* acceptingHost(ExtensionCallbackCode code, Variable*, Variable*) {
    if (code == CREATE_TAVOOBJECT || code == EXECUTE_CONSTRUCTOR) return Variable::new_extension_object(&s_hostObject);
    return Variable::new_bool(true);
}

// The argument types a host's signatures may give, taken in turn.
constexpr MetaType kArgumentTypes[] = {NULLABLE_VARIANT, NULLABLE_STRING,  NULLABLE_INTEGER,  NON_NULL_VARIANT,
                                       NULLABLE_BYTES,   NONE,             NULLABLE_TAVOLIST, NULLABLE_DOUBLE,
                                       NULLABLE_DECIMAL, NON_NULL_STRING,  NULLABLE_BOOL,     DATETIME};

void readDynamicRequest(int type, const std::vector<byte>& body) {
    if (type != DYNAMIC_EXECUTE_CONSTRUCTOR && type != DYNAMIC_EXECUTE_SET && type != DYNAMIC_EXECUTE_GET &&
        type != DYNAMIC_EXECUTE_METHOD)
        return;
    std::vector<byte> copy(body);
    ListReader request(copy.empty() ? nullptr : copy.data(), copy.size(), Unicode);
    Connection* connection = Connection::createConnection();
    try {
        GatewayRequest::readClosedList(request);
        const GatewayRequest::Head head = GatewayRequest::readHead(type, request);
        if (type != DYNAMIC_EXECUTE_CONSTRUCTOR) {
            try {
                GatewayRequest::get_oref_from_primary_scope(head.primary.get());
            } catch (const CoreException&) {
            }
        }
        const size_t argc = type == DYNAMIC_EXECUTE_SET ? 1 : head.argc;
        for (size_t i = 0; i < argc; ++i)
            delete GatewayRequest::readArgument(*connection, request,
                                                kArgumentTypes[i % (sizeof kArgumentTypes / sizeof kArgumentTypes[0])]);
    } catch (const CoreException&) {
    }
    connection->decrement_reference_count();
}

// Serves the request through Gateway::dispatch_reentrancy, which reads it
// where it arrived: another stream of the same connection.
void serve(int type, const std::vector<byte>& body) {
    // Without a stop flag a shutdown request ends the process.
    if (type == SHUTDOWN) return;
    Connection* connection = Connection::createConnection();
    {
        Gateway gateway(connection, nullptr, nullptr, nullptr);
        InStream arrived(connection);
        BufferReader& reader = arrived.reader();
        reader.replaceBuffer(body.size());
        byte* header = reader.getMessageBuffer();
        const int32_t length = static_cast<int32_t>(body.size()), seq = 2, statement = 0;
        std::memcpy(header, &length, 4);
        std::memcpy(header + 4, &seq, 4);
        std::memcpy(header + 8, &statement, 4);
        header[12] = static_cast<byte>(type & 0xFF);
        header[13] = static_cast<byte>(type >> 8);
        if (!body.empty()) reader.transferBuffer(body.data(), body.size(), 0);
        reader.rewind(body.size());
        try {
            gateway.dispatch_reentrancy(&arrived);
        } catch (const CoreException&) {
        }
        GatewayContext::cleanup();
    }
    connection->decrement_reference_count();
}

}  // namespace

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

    ExtensionCallback::functionPointer_extensionCallback.store(&acceptingHost);
    readDynamicRequest(type, body);
    serve(type, body);
    return 0;
}
