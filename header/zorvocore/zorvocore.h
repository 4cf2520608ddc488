// The exported C interface of the core library, which the host binding
// calls. Names are unmangled. Every returned Variable* or CoreObject* belongs
// to the caller (a returned object carries one reference for it); Variable*
// arguments stay the caller's unless a function says otherwise. A function
// that fails returns null, false or nothing and leaves the error in the
// calling thread's record (zorvocore_getLastError).
#pragma once

#include "zorvocore/CoreObject.h"
#include "zorvocore/CoreOptionCode.h"
#include "zorvocore/DBAPICode.h"
#include "zorvocore/ErrorDescriptor.h"
#include "zorvocore/ExtensionCallbackCode.h"
#include "zorvocore/Export.h"
#include "zorvocore/MetaType.h"
#include "zorvocore/TAVOListCode.h"
#include "zorvocore/Variable.h"

extern "C" {

// The calling thread's last-error record, built at its first use and
// destroyed when the thread ends. Read it through zorvocore_getLastError.
extern ZORVO_EXPORT thread_local zorvo::ErrorDescriptor coreLastError;

// ---- Frame: versions, reference counts, options, last error ----

// The library version, 2.3.0.
ZORVO_EXPORT int zorvocore_getMajorVersion();
ZORVO_EXPORT int zorvocore_getMinorVersion();
ZORVO_EXPORT int zorvocore_getPatchVersion();

// Reference counts of handles the core handed out. Decrementing (or
// deleting) drops one reference; the object deletes itself with the last.
// A null handle is ignored. A handle's count must not be changed from two
// threads at once.
ZORVO_EXPORT void zorvocore_deleteObject(zorvo::CoreObject* object);
ZORVO_EXPORT void zorvocore_incrementReferenceCount(zorvo::CoreObject* object);
ZORVO_EXPORT void zorvocore_decrementReferenceCount(zorvo::CoreObject* object);

// Sets an option from the 64-bit data word of `option_value` (its integer
// view, whatever its type): the two flags become (word != 0), the threshold
// takes the word. Unknown codes change nothing. A null value for a known
// code fails with ERROR_BAD_ARG. Set options while no other thread uses
// connections or lists. `option_value` stays the caller's.
ZORVO_EXPORT void zorvocore_setCoreOption(zorvo::CoreOptionCode option_code,
                                          zorvo::Variable* option_value);

// A new BOOL value holding the flag for CHAR16_OUT and BORROW_BUFFER_ELEMENTS,
// a new NONE value for every other code (the threshold cannot be read
// back); null only on failure.
ZORVO_EXPORT zorvo::Variable* zorvocore_getCoreOption(zorvo::CoreOptionCode option_code);

// The calling thread's last-error record; valid until the thread ends and
// overwritten by the thread's next failing call.
ZORVO_EXPORT const zorvo::ErrorDescriptor* zorvocore_getLastError();

// ---- end of frame ----

// ---- Free-standing lists ----

// Runs one operation on a free-standing list (no connection involved) and
// returns its result as a new Variable owned by the caller, or null on
// failure. `tavolist_handle` is a list the core handed out (ignored by NEW);
// `index` (GET, SET, REMOVE) holds the 1-based position in its 64-bit data
// word, of which the low 32 bits are used; `return_type` is the decoding GET
// asks for; `args` is the value to store (ADD, SET), the other list
// (EQUALS) or the creation arguments (NEW): null, or an ARRAY of three slots
// [initial BYTES or a TAVOLIST to copy, INT64 locale, BOOL compact doubles],
// each of which may be null or NONE. A null handle or index where one is
// needed, or a handle that is not a list, fails with ERROR_BAD_ARG. All
// arguments stay the caller's; a NEW result holds the only reference to its
// list.
ZORVO_EXPORT zorvo::Variable* zorvocore_executeTAVOList(zorvo::TAVOListCode tavolist_code,
                                                        zorvo::CoreObject* tavolist_handle,
                                                        zorvo::MetaType return_type,
                                                        zorvo::Variable* index,
                                                        zorvo::Variable* args);

// ---- end of free-standing lists ----

// ---- SQL cursors ----

// Runs one cursor operation and returns its result as a new Variable owned
// by the caller, or null on failure. `dbapi_handle` is a connection for
// NEW_CURSOR and a cursor for every other code; a null handle or one of
// another class fails with ERROR_BAD_ARG. `arguments` (the operation's own,
// e.g. [SQL text, parameters] for EXECUTE) stay the caller's. NEW_CURSOR's
// result holds the only reference to the cursor. A code outside the table
// gives null and stores no error.
ZORVO_EXPORT zorvo::Variable* zorvocore_executeDBAPI(zorvo::DBAPICode dbapi_code, zorvo::CoreObject* dbapi_handle,
                                                     zorvo::Variable* arguments);
// A value of a fetched row (`dbapi_handle`): `arguments` is an ARRAY whose
// first slot is an INT64 column index, a column name (text), or an ARRAY of
// four INT64 [start, stop, step, count] for a slice; anything else fails with
// ERROR_BAD_ARG "Invalid argument type". New, owned by the caller.
ZORVO_EXPORT zorvo::Variable* zorvocore_executeDBAPI_fetchvalue(zorvo::CoreObject* dbapi_handle,
                                                                zorvo::Variable* arguments);
// The number of columns of a fetched row as a new INT64 value.
ZORVO_EXPORT zorvo::Variable* zorvocore_executeDBAPI_dataRowLength(zorvo::CoreObject* dbapi_handle);

}  // extern "C"
