// The exported SQL interface: zorvocore_executeDBAPI dispatches one cursor
// operation by its code; fetchvalue and dataRowLength read a fetched row.
// Every function runs inside the one catch pattern and gives null on
// failure. Handles are checked for their class before use.

#include <cstdint>
#include <memory>
#include <string>

#include "Connection.h"
#include "CoreException.h"
#include "ExportBoundary.h"
#include "dbapi/Cursor.h"
#include "dbapi/ResultSetRow.h"
#include "zorvocore/zorvocore.h"

using zorvo::CoreException;
using zorvo::CoreObject;
using zorvo::Cursor;
using zorvo::Variable;
using DataRow = zorvo::ResultSetRow::DataRow;

namespace {

// Routes cursor operations and row reads from untyped handles and argument values to the matching
// Cursor or DataRow call. A cursor is created from a connection handle, its fetches yield row
// handles, and those handles are then passed to the two row functions. Results that are objects
// travel inside a Variable that carries their reference. A none value stands for "nothing to
// return", so it can be told apart from the null of a failed call.
[[noreturn]] void invalidArgumentType() {
    throw CoreException(zorvo::ERROR_BAD_ARG, std::string("Invalid argument type"));
}

// A new CORE_OBJECT value holding the only reference of `object`.
Variable* ownedValue(CoreObject* object) {
    // If wrapping fails, nobody else holds the object, so its reference is dropped here before the
    // exception goes on; without this the cursor or row would leak.
    try {
        return Variable::new_core_object_TRANSFER(object);
    } catch (...) {
        object->decrement_reference_count();
        throw;
    }
}

// A fetched row as a new CORE_OBJECT value holding its only reference, or a
// none value at the end of the result.
Variable* rowValue(DataRow* row) { return row != nullptr ? ownedValue(row) : Variable::new_none(); }

Variable* run(zorvo::DBAPICode code, CoreObject* handle, Variable* arguments) {
    // This must come before the cast below, because here the handle is a Connection and would be
    // refused as a Cursor.
    if (code == zorvo::NEW_CURSOR)
        return ownedValue(new Cursor(&zorvo::handleAs<zorvo::Connection>(handle, "Connection")));
    Cursor& cursor = zorvo::handleAs<Cursor>(handle, "Cursor");
    switch (code) {
    case zorvo::DIRECT_EXECUTE: return cursor.directExecute(arguments);
    case zorvo::EXECUTE: return cursor.execute(arguments);
    case zorvo::EXECUTEMANY: return cursor.executemany(arguments);
    // At the end of the result fetchone gives a null row, which rowValue turns into none; passed
    // on as it is, it would look like an error.
    case zorvo::FETCHONE: return rowValue(cursor.fetchone());
    case zorvo::FETCHMANY: return cursor.fetchmany(arguments);
    case zorvo::FETCHALL: return cursor.fetchall();
    case zorvo::SCROLL: return rowValue(cursor.scroll(arguments));
    case zorvo::CALLPROC: return cursor.callproc(arguments);
    case zorvo::NEXTSET: return cursor.nextset();
    case zorvo::DESCRIPTION: return cursor.description();
    case zorvo::ROWCOUNT: return cursor.get_rowcount();
    // Closing yields no value of its own, so none is returned to signal success.
    case zorvo::CLOSE: cursor.close(); return Variable::new_none();
    case zorvo::IS_CLOSED: return cursor.isClosed();
    case zorvo::SET_NAMED_PARAMSTYLE: cursor.setNamedParamstyle(arguments); return Variable::new_none();
    default: return nullptr;
    }
}

bool isInt64(const Variable* v) { return v != nullptr && v->get_type() == Variable::INT64; }

Variable* fetchValue(DataRow& row, const Variable* arguments) {
    // At least one element is required, and only the first is read; further elements are ignored.
    if (arguments == nullptr || arguments->get_type() != Variable::ARRAY || arguments->get_length() < 1)
        invalidArgumentType();
    const Variable* first = arguments->get_array_item(0);
    if (first == nullptr) invalidArgumentType();
    switch (first->get_type()) {
    // An integer selects the column by position, while the text cases below select it by name.
    case Variable::INT64: return row[first->get_int64()];
    case Variable::CCHARS:
    case Variable::WCHARS:
    case Variable::UCHARS: {
        // Text of any of the three widths is converted to a wide string, so a single lookup serves
        // them all. The temporary is owned here and freed once the lookup is done.
        std::unique_ptr<Variable> wide(first->convert_to_wstring_variable());
        return row[wide->get_wstring()];
    }
    case Variable::ARRAY: {
        // A nested array asks for a slice and must hold exactly four integers; [[0, 4, 1, 4]]
        // passes, [[0, 4]] does not.
        if (first->get_length() != 4) invalidArgumentType();
        // All four are checked for null and type before any is read, so the calls below can use
        // them directly.
        for (size_t i = 0; i < 4; ++i)
            if (!isInt64(first->get_array_item(i))) invalidArgumentType();
        return row.getSlice(first->get_array_item(0)->get_int64(), first->get_array_item(1)->get_int64(),
                            first->get_array_item(2)->get_int64(),
                            static_cast<size_t>(static_cast<uint64_t>(first->get_array_item(3)->get_int64())));
    }
    default: invalidArgumentType();
    }
}

}  // namespace

extern "C" {

ZORVO_EXPORT Variable* zorvocore_executeDBAPI(zorvo::DBAPICode dbapi_code, CoreObject* dbapi_handle,
                                              Variable* arguments) {
    // A code outside the range gives null before guarded is entered, so this call stores no error
    // for it.
    if (dbapi_code < zorvo::NEW_CURSOR || dbapi_code > zorvo::SET_NAMED_PARAMSTYLE) return nullptr;
    return zorvo::guarded(static_cast<Variable*>(nullptr), [&] { return run(dbapi_code, dbapi_handle, arguments); });
}

ZORVO_EXPORT Variable* zorvocore_executeDBAPI_fetchvalue(CoreObject* dbapi_handle, Variable* arguments) {
    return zorvo::guarded(
        static_cast<Variable*>(nullptr), [&] { return fetchValue(zorvo::handleAs<DataRow>(dbapi_handle, "DataRow"), arguments); });
}

ZORVO_EXPORT Variable* zorvocore_executeDBAPI_dataRowLength(CoreObject* dbapi_handle) {
    return zorvo::guarded(static_cast<Variable*>(nullptr),
                                     [&] { return zorvo::handleAs<DataRow>(dbapi_handle, "DataRow").getDataRowLength(); });
}

}  // extern "C"
