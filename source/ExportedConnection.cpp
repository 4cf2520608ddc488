// The connection family of the exported interface: creating and logging in a
// client connection, its settings and session actions by TAVOConnectionCode,
// the release of server objects whose host proxies were closed, the calling
// thread's context connections and the gateway server. Everything but the
// release and the context getters runs inside the one catch pattern of
// ExportBoundary.h.

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Connection.h"
#include "CoreException.h"
#include "Device.h"
#include "ExportBoundary.h"
#include "ExtensionCallback.h"
#include "Gateway.h"
#include "GatewayContext.h"
#include "TAVO.h"
#include "WipeText.h"
#include "zorvocore/zorvocore.h"

using zorvo::Connection;
using zorvo::CoreException;
using zorvo::CoreObject;
using zorvo::Variable;

namespace {

using Code = zorvo::TAVOConnectionCode;

// The host callback passed to a connect or gateway start call, stored before
// anything else so that even a call that then fails leaves it set.
void storeExtensionCallback(void* extensionCallback) noexcept {
    zorvo::ExtensionCallback::functionPointer_extensionCallback.store(
        reinterpret_cast<zorvo::functionDefinition_extensionCallback>(extensionCallback),
        std::memory_order_release);
}

std::wstring textOf(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// A copy of a credential that is wiped before its memory is freed.
struct SecretText {
    explicit SecretText(const wchar_t* text) : value(textOf(text)) {}
    ~SecretText() { zorvo::wipeText(value); }
    std::wstring value;
};

struct Released {
    void operator()(CoreObject* object) const { object->decrement_reference_count(); }
};

Connection& connectionOf(CoreObject* handle) { return zorvo::handleAs<Connection>(handle, "Connection"); }

bool known(Code code) {
    const auto value = static_cast<int32_t>(code);
    return value >= static_cast<int32_t>(Code::GET_HOSTNAME) && value <= static_cast<int32_t>(Code::GET_AUTO_COMMIT);
}

Variable& valueFor(Variable* value, const char* code) {
    if (value == nullptr) throw CoreException(zorvo::ERROR_BAD_ARG, std::string(code) + " needs a value");
    return *value;
}

// The device's time-out becomes the value's data word (seconds; negative for
// none); returns the previous one. A word beyond the int range names no
// time-out the device can hold and is refused rather than cut. Called under
// the exchange lock, so that no exchange sees the time-out change half-way.
Variable* setTimeout(Connection& connection, const Variable& value) {
    const int64_t seconds = value.get_int64();
    if (seconds > INT_MAX || seconds < INT_MIN)
        throw CoreException(zorvo::ERROR_BAD_ARG, "Invalid timeout: " + std::to_string(seconds));
    zorvo::Device& device = connection.getDevice();
    const int previous = device.getTimeout();
    device.setTimeout(static_cast<int>(seconds));
    return Variable::new_integer(previous);
}

Variable* execute(Connection& connection, Code code, Variable* value) {
    // The settings change only under the exchange lock (connect, the
    // session initialisation), so they are read under it too.
    std::lock_guard<std::recursive_mutex> guard(connection.exchangeLock());
    const zorvo::ConnectionParameters& parameters = connection.parameters();
    const zorvo::ConnectionInformation& information = connection.information();
    switch (code) {
    case Code::GET_HOSTNAME:
        return Variable::new_string(parameters.hostname);
    case Code::GET_PORT:
        return Variable::new_integer(parameters.port);
    case Code::GET_NAMESPACE:
        return Variable::new_string(parameters.ns);
    case Code::GET_TIMEOUT:
        return Variable::new_integer(parameters.timeout);
    case Code::GET_SHAREDMEMORY:
        return Variable::new_bool(parameters.sharedMemory);
    case Code::GET_LOGFILE:
        return Variable::new_string(parameters.logfile);
    case Code::GET_PROTOCOL_VERSION:
        return Variable::new_integer(information.protocolVersion);
    case Code::GET_SERVER_VERSION:
        return Variable::new_string(information.serverVersion);
    case Code::GET_SERVER_IS_UNICODE:
        return Variable::new_bool(information.locale == zorvo::Unicode);
    case Code::GET_SERVER_LOCALE:
        return Variable::new_integer(information.locale);
    case Code::GET_COMPACT_DOUBLE:
        return Variable::new_bool(information.compactDouble);
    case Code::GET_IS_USING_SHM:
        return Variable::new_bool(connection.isUsingSharedMemory());
    case Code::GET_IS_CLOSED:
        return Variable::new_bool(connection.isClosed());
    case Code::SET_TIMEOUT:
        return setTimeout(connection, valueFor(value, "SET_TIMEOUT"));
    case Code::CREATE_TAVO:
        return Variable::new_core_object_TRANSFER(connection.createTavo());
    case Code::DISCONNECT:
        connection.disconnect();
        return Variable::new_none();
    case Code::TO_STRING:
        return Variable::new_string(connection.toString());
    case Code::DUMP_PROXY_MAPS:
        return Variable::new_string(connection.dump_proxy_maps());
    case Code::CHECK_XDBC_INITIALIZATION:
        connection.check_xdbc_initialization();
        return Variable::new_none();
    case Code::COMMIT:
        connection.commit();
        return Variable::new_none();
    case Code::ROLLBACK:
        connection.rollback();
        return Variable::new_none();
    case Code::SET_AUTO_COMMIT:
        connection.setAutoCommit(&valueFor(value, "SET_AUTO_COMMIT"));
        return Variable::new_none();
    case Code::GET_AUTO_COMMIT:
        return Variable::new_bool(parameters.autoCommit);
    default:
        return nullptr;  // not reached: unknown codes are turned away before
    }
}

// A context slot of the calling thread as the binding gets it: NONE when
// the thread has none (outside a gateway call), null when the connection's
// session initialisation fails. Outside the catch pattern: nothing is stored
// and nothing escapes.
Variable* contextValue(Variable* (*slot)()) noexcept {
    try {
        Variable* connection = slot();
        return connection != nullptr ? connection : Variable::new_none();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

CoreObject* zorvocore_createConnection(void* extensionCallback, const wchar_t* hostname, int port, const wchar_t* ns,
                                       const wchar_t* username, const wchar_t* password, int timeout,
                                       bool sharedmemory, const wchar_t* logfile, const wchar_t* sslconfig,
                                       bool autoCommit, int isolationLevel, const wchar_t* featureOptionsModifier) {
    storeExtensionCallback(extensionCallback);
    return zorvo::guarded(nullptr, [&]() -> CoreObject* {
        std::unique_ptr<Connection, Released> connection(Connection::createConnection());
        const SecretText user(username), secret(password);
        connection->connect(textOf(hostname), port, textOf(ns), user.value, secret.value, timeout, sharedmemory,
                            textOf(logfile), sslconfig, autoCommit, isolationLevel, textOf(featureOptionsModifier));
        return connection.release();
    });
}

Variable* zorvocore_executeTAVOConnection(CoreObject* connection_handle, zorvo::TAVOConnectionCode tavoconnection_code,
                                          Variable* value) {
    if (!known(tavoconnection_code)) return nullptr;
    return zorvo::guarded(nullptr, [&]() -> Variable* {
        return execute(connectionOf(connection_handle), tavoconnection_code, value);
    });
}

// Outside the catch pattern: nothing is stored and nothing escapes. A value
// without an integer conversion, or one that names no reference (0 or
// negative), releases nothing.
void zorvocore_removeTAVOObject(CoreObject* connection_handle, Variable* variable) {
    try {
        auto* connection = dynamic_cast<Connection*>(connection_handle);
        if (connection == nullptr || variable == nullptr) return;
        const int64_t oref = variable->convert_to_int64();
        if (oref > 0) connection->registry_TAVOObject_remove_by_oref(static_cast<Connection::IOREF>(oref));
    } catch (...) {
    }
}

bool zorvocore_startGatewayServer(void* extensionCallback, const wchar_t* port, const wchar_t* logfile,
                                  const wchar_t* server_name, const wchar_t* allowed_address, const wchar_t* sslconfig) {
    storeExtensionCallback(extensionCallback);
    return zorvo::guarded(false, [&] {
        zorvo::Gateway::createGateway(port, logfile, server_name, allowed_address, sslconfig);
        return true;
    });
}

Variable* zorvocore_getContextConnection() { return contextValue(zorvo::GatewayContext::get_connection); }

Variable* zorvocore_getOutputConnection() { return contextValue(zorvo::GatewayContext::get_output_connection); }

}  // extern "C"
