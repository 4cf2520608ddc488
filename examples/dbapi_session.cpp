// An SQL session through the exported C interface, as a binding's cursor
// layer drives it: connect, open a cursor, run a query with one parameter,
// describe its columns, fetch its rows and read each value by column index
// and by column name, read the row count, close the cursor and disconnect.
//
// Usage: dbapi_session <host> <port> <namespace>
// The user name and password are read from the environment variables
// ZORVO_EXAMPLE_USER and ZORVO_EXAMPLE_PASSWORD, so that they never show in
// the process list.
//
// The rules a binding follows (native_session.cpp shows the same for native
// access):
// - Every Variable* the core returns belongs to the caller; delete it. A
//   CORE_OBJECT value (a cursor, a fetched row) holds the only reference to
//   its object, so deleting the value releases the object. Arguments stay
//   the caller's.
// - A null result means the call failed; the reason is in the calling
//   thread's last-error record, zorvocore_getLastError().
// - Parameters are sent apart from the SQL text, as values: never paste a
//   caller's value into the text.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "zorvocore/zorvocore.h"

using zorvo::Variable;

namespace {

// This host offers the server no objects of its own.
Variable* hostCallback(zorvo::ExtensionCallbackCode code, Variable* /*first*/, Variable* /*second*/) {
    if (code == zorvo::GET_LAST_ERROR_MESSAGE) return nullptr;
    return Variable::new_none();
}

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

// One cursor operation on `handle` (a connection for NEW_CURSOR, else the
// cursor); `arguments` stays ours.
Value dbapi(zorvo::DBAPICode code, zorvo::CoreObject* handle, Variable* arguments = nullptr) {
    return Value(zorvocore_executeDBAPI(code, handle, arguments));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::wcerr << L"usage: dbapi_session <host> <port> <namespace>" << std::endl;
        return 2;
    }
    const std::wstring host = widen(argv[1]), ns = widen(argv[3]);
    const int port = std::atoi(argv[2]);
    const std::wstring user = widen(std::getenv("ZORVO_EXAMPLE_USER"));
    const std::wstring password = widen(std::getenv("ZORVO_EXAMPLE_PASSWORD"));

    // Connect: a 10 second limit, no shared memory, no log file, no TLS
    // configuration, autocommit on, isolation level 0, default features.
    Handle connection(zorvocore_createConnection(reinterpret_cast<void*>(&hostCallback), host.c_str(), port,
                                                 ns.c_str(), user.c_str(), password.c_str(), 10, false, nullptr,
                                                 nullptr, true, 0, nullptr));
    if (failed(connection, "connect")) return 1;

    // A cursor on the connection. The value holds the cursor's only
    // reference: it lives as long as `cursorValue`, which is destroyed
    // before the connection.
    const Value cursorValue = dbapi(zorvo::NEW_CURSOR, connection.get());
    if (failed(cursorValue, "new cursor")) return 1;
    zorvo::CoreObject* cursor = cursorValue->get_core_object();

    // EXECUTE takes [SQL text, ARRAY of parameter values]; each "?" marker
    // takes the next value. The result is the row count, -1 for a query.
    const Value query(Variable::new_array(2, Variable::new_string(L"SELECT ID, Name FROM Sample.Person WHERE Age > ?"),
                                          Variable::new_array(1, Variable::new_integer(30))));
    const Value executed = dbapi(zorvo::EXECUTE, cursor, query.get());
    if (failed(executed, "execute")) return 1;

    // The description: one ARRAY per column, its name first.
    const Value description = dbapi(zorvo::DESCRIPTION, cursor);
    if (failed(description, "description")) return 1;
    std::wcout << L"columns:";
    for (size_t i = 0; i < description->get_length(); ++i)
        std::wcout << L' ' << description->get_array_item(i)->get_array_item(0)->get_wstring();
    std::wcout << std::endl;

    // FETCHONE gives each row as a CORE_OBJECT value, and a none value after
    // the last one. A row's values are read by index (INT64, from 0) or by
    // column name, each in an ARRAY of one.
    const Value byIndex(Variable::new_array(1, Variable::new_integer(0)));
    const Value byName(Variable::new_array(1, Variable::new_string("Name")));
    for (;;) {
        const Value row = dbapi(zorvo::FETCHONE, cursor);
        if (failed(row, "fetch")) return 1;
        if (row->is_none()) break;
        const Value width(zorvocore_executeDBAPI_dataRowLength(row->get_core_object()));
        const Value id(zorvocore_executeDBAPI_fetchvalue(row->get_core_object(), byIndex.get()));
        const Value name(zorvocore_executeDBAPI_fetchvalue(row->get_core_object(), byName.get()));
        if (failed(width, "row length") || failed(id, "value by index") || failed(name, "value by name")) return 1;
        std::wcout << L"row of " << width->get_int64() << L": ID " << id->get_int64() << L", Name "
                   << name->toString() << std::endl;
    }
    // ROWCOUNT: the rows an update, insert or delete touched; -1 for a query.
    const Value rowcount = dbapi(zorvo::ROWCOUNT, cursor);
    if (failed(rowcount, "row count")) return 1;
    std::wcout << L"rowcount " << rowcount->get_int64() << std::endl;

    // Close the cursor, then disconnect.
    if (failed(dbapi(zorvo::CLOSE, cursor), "close")) return 1;
    const Value done(zorvocore_executeTAVOConnection(connection.get(), zorvo::TAVOConnectionCode::DISCONNECT,
                                                     nullptr));
    if (failed(done, "disconnect")) return 1;
    std::wcout << L"disconnected" << std::endl;
    return 0;
}
