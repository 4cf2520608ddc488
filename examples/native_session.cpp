// A first session with the core library, as a host-language binding drives
// it through the exported C interface: connect and log in, read a setting,
// set and read a global node, call a class method, run a transaction and
// commit it, and disconnect.
//
// Usage: native_session <host> <port> <namespace>
// The user name and password are read from the environment variables
// ZORVO_EXAMPLE_USER and ZORVO_EXAMPLE_PASSWORD, so that they never show in
// the process list.
//
// The rules a binding follows, shown below:
// - Every Variable* and CoreObject* the core returns belongs to the caller:
//   delete a Variable, drop an object's reference with
//   zorvocore_decrementReferenceCount. Arguments stay the caller's.
// - A null result (or false) means the call failed; the reason is in the
//   calling thread's last-error record, zorvocore_getLastError(). A call that
//   succeeds leaves the record as it was, so read it only after a failure.
// - The core calls the host through one callback, passed to every connect
//   call. It must answer every request with a new Variable (the core deletes
//   it); null means the request failed, and the core then asks for
//   GET_LAST_ERROR_MESSAGE.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "zorvocore/zorvocore.h"

using zorvo::Variable;

namespace {

// This host offers the server no objects of its own: it accepts every
// request with a NONE value and has no error text to give.
Variable* hostCallback(zorvo::ExtensionCallbackCode code, Variable* /*first*/, Variable* /*second*/) {
    if (code == zorvo::GET_LAST_ERROR_MESSAGE) return nullptr;
    return Variable::new_none();
}

// Owned results.
using Value = std::unique_ptr<Variable>;
struct Release {
    void operator()(zorvo::CoreObject* object) const { zorvocore_decrementReferenceCount(object); }
};
using Handle = std::unique_ptr<zorvo::CoreObject, Release>;

// Reports the thread's last error when `what` failed (gave null).
template <typename T>
bool failed(const T& result, const char* what) {
    if (result != nullptr) return false;
    const zorvo::ErrorDescriptor* error = zorvocore_getLastError();
    std::wcerr << what << L" failed: error " << error->errorCode << L": " << error->errorMessage << std::endl;
    return true;
}

std::wstring widen(const char* text) {
    const std::string bytes(text != nullptr ? text : "");
    return std::wstring(bytes.begin(), bytes.end());
}

// A native request on the native-access object `tavo`. The arguments go
// with their count; a NONE result type reads no result.
Value native(zorvo::CoreObject* tavo, zorvo::NativeCode code, zorvo::MetaType resultType, Variable* primary,
             Variable* secondary, Variable* args) {
    return Value(zorvocore_executeNative(tavo, code, resultType, primary, secondary, args, nullptr));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::wcerr << L"usage: native_session <host> <port> <namespace>" << std::endl;
        return 2;
    }
    const std::wstring host = widen(argv[1]), ns = widen(argv[3]);
    const int port = std::atoi(argv[2]);
    const std::wstring user = widen(std::getenv("ZORVO_EXAMPLE_USER"));
    const std::wstring password = widen(std::getenv("ZORVO_EXAMPLE_PASSWORD"));

    // Connect: a 10 second limit while connecting, no shared memory, no log
    // file, no TLS configuration (null), autocommit on, isolation level 0,
    // the default feature options (null).
    Handle connection(zorvocore_createConnection(reinterpret_cast<void*>(&hostCallback), host.c_str(), port,
                                                 ns.c_str(), user.c_str(), password.c_str(), 10, false, nullptr,
                                                 nullptr, true, 0, nullptr));
    if (failed(connection, "connect")) return 1;
    Value version(zorvocore_executeTAVOConnection(connection.get(), zorvo::TAVOConnectionCode::GET_SERVER_VERSION,
                                                  nullptr));
    if (failed(version, "server version")) return 1;
    std::wcout << L"connected to " << version->get_wstring() << std::endl;

    // The native-access object; it does not count its connection, so it is
    // released first (the handles below are declared after the connection
    // and so destroyed before it).
    Handle tavo(zorvocore_createTAVO(connection.get()));
    if (failed(tavo, "native access")) return 1;

    // ^Example("greeting") = "hello": the subscripts, then the value.
    const Value global(Variable::new_string("^Example"));
    const Value setArgs(Variable::new_array(2, Variable::new_string("greeting"), Variable::new_string("hello")));
    if (failed(native(tavo.get(), zorvo::SET_NODE, zorvo::NONE, global.get(), nullptr, setArgs.get()), "set"))
        return 1;
    const Value subscript(Variable::new_string("greeting"));
    const Value greeting = native(tavo.get(), zorvo::GET_NODE, zorvo::NULLABLE_STRING, global.get(), nullptr,
                                  subscript.get());
    if (failed(greeting, "get")) return 1;
    // NULLABLE_STRING decodes the server's text as 8-bit or wide text; the
    // display form serves both.
    std::wcout << L"^Example(\"greeting\") = " << greeting->toString() << std::endl;

    // A class method with two arguments and an integer result.
    const Value cls(Variable::new_string("Sample.Calculator"));
    const Value method(Variable::new_string("Add"));
    const Value addArgs(Variable::new_array(2, Variable::new_integer(2), Variable::new_integer(3)));
    const Value sum = native(tavo.get(), zorvo::VALUE_CLASSMETHOD, zorvo::NULLABLE_INTEGER, cls.get(), method.get(),
                             addArgs.get());
    if (failed(sum, "class method")) return 1;
    std::wcout << L"Sample.Calculator.Add(2, 3) = " << sum->get_int64() << std::endl;

    // A transaction around one more node, committed.
    if (failed(native(tavo.get(), zorvo::TSTART, zorvo::NONE, nullptr, nullptr, nullptr), "transaction start"))
        return 1;
    const Value countArgs(Variable::new_array(2, Variable::new_string("count"), Variable::new_integer(1)));
    if (failed(native(tavo.get(), zorvo::SET_NODE, zorvo::NONE, global.get(), nullptr, countArgs.get()), "set"))
        return 1;
    const Value level = native(tavo.get(), zorvo::GET_TLEVEL, zorvo::NULLABLE_INTEGER, nullptr, nullptr, nullptr);
    if (failed(level, "transaction level")) return 1;
    std::wcout << L"transaction level " << level->get_int64() << std::endl;
    if (failed(native(tavo.get(), zorvo::TCOMMIT, zorvo::NONE, nullptr, nullptr, nullptr), "commit")) return 1;
    std::wcout << L"committed" << std::endl;

    // Disconnect; releasing the handles then frees the objects.
    const Value done(zorvocore_executeTAVOConnection(connection.get(), zorvo::TAVOConnectionCode::DISCONNECT,
                                                     nullptr));
    if (failed(done, "disconnect")) return 1;
    std::wcout << L"disconnected" << std::endl;
    return 0;
}
