// Fuzz entry point of the gateway's request reading: the first two bytes are
// the request type's letters (as in header bytes 12-13), the rest its body.
// The body is read as the gateway's handler reads it; a CONNECT that reads is
// answered into a buffer too; a dynamic request ("YA", "YB", "YU", "YV") is
// read with its closed references, its head and its arguments, whose object
// references become host objects through a connection's registries and a
// stand-in host. Errors are expected (the gateway turns them
// into error replies); crashes, overreads, leaks and hangs are not.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "BufferWriter.h"
#include "Connection.h"
#include "CoreException.h"
#include "ExtensionCallback.h"
#include "GatewayCode.h"
#include "GatewayProtocol.h"
#include "GatewayRequest.h"
#include "ListReader.h"
#include "zorvocore/Variable.h"

using namespace zorvo;

namespace {

// The stand-in host: every call succeeds, a new proxy is one fixed object.
int s_proxy;
Variable* fuzzHost(ExtensionCallbackCode code, Variable*, Variable*) {
    if (code == CREATE_TAVOOBJECT) return Variable::new_extension_object(&s_proxy);
    return Variable::new_bool(true);
}

// The argument types a host's signatures may give, taken in turn.
constexpr MetaType kArgumentTypes[] = {NULLABLE_VARIANT, NULLABLE_STRING,  NULLABLE_INTEGER, NON_NULL_VARIANT,
                                       NULLABLE_BYTES,   NONE,             NULLABLE_TAVOLIST, NULLABLE_DOUBLE,
                                       NULLABLE_DECIMAL, NON_NULL_STRING,  NULLABLE_BOOL,    DATETIME};

void readDynamicRequest(int type, ListReader& request) {
    static Connection* connection = [] {
        ExtensionCallback::functionPointer_extensionCallback.store(&fuzzHost);
        return new Connection(nullptr, nullptr);
    }();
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
    // Proxies and queued references must not pile up from input to input.
    connection->registry_remove_all();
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

    if (type == DYNAMIC_EXECUTE_CONSTRUCTOR || type == DYNAMIC_EXECUTE_SET || type == DYNAMIC_EXECUTE_GET ||
        type == DYNAMIC_EXECUTE_METHOD) {
        ListReader request(bytes, body.size(), Unicode);
        readDynamicRequest(type, request);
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
