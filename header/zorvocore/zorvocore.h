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
#include "zorvocore/NativeCode.h"
#include "zorvocore/TAVOConnectionCode.h"
#include "zorvocore/TAVOListCode.h"
#include "zorvocore/TAVOReferenceCode.h"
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

// ---- Connections ----

// Stores `extensionCallback` (a functionDefinition_extensionCallback, or null
// to clear it) as the process-wide host callback before anything else, even
// when the call then fails; the last connect or gateway start wins. Then
// makes a client connection and logs in. All texts are wide and
// NUL-terminated; a null text stands for the empty one, except `sslconfig`,
// where null means no TLS (as does "tcp"). `timeout` is in seconds (0: no
// limit while connecting). `featureOptionsModifier` is empty, or a number
// that sets ("1"), adds ("+1") or removes ("-32") feature options. Returns
// the connection holding one reference for the caller, or null on failure:
// the argument checks (ERROR_BAD_ARG port, time-out or feature options,
// ERROR_EMPTY_ARG / ERROR_LARGE_ARG host name, namespace, TLS text), and
// ERROR_FAILED_TO_CONNECT for everything that fails later. The credentials
// are only read; the core keeps no copy of them.
ZORVO_EXPORT zorvo::CoreObject* zorvocore_createConnection(
    void* extensionCallback, const wchar_t* hostname, int port, const wchar_t* ns, const wchar_t* username,
    const wchar_t* password, int timeout, bool sharedmemory, const wchar_t* logfile, const wchar_t* sslconfig,
    bool autoCommit, int isolationLevel, const wchar_t* featureOptionsModifier);

// Reads a setting of a connection or runs a session action on it (see
// TAVOConnectionCode for each code's result). `value` is read by
// SET_TIMEOUT (its 64-bit data word: seconds, -1 for none) and
// SET_AUTO_COMMIT (a BOOL; another type sends the current setting again)
// only; a null value there fails with ERROR_BAD_ARG. SET_TIMEOUT changes the
// time-out of later exchanges, not what GET_TIMEOUT reports. A code outside
// the enumeration returns null and stores no error. A handle that is not a
// connection fails with ERROR_BAD_ARG; a session action on a closed
// connection with ERROR_CONNECTION_CLOSED; a refused commit or rollback
// with ERROR_SQL and the server's SQL code. The result is the caller's;
// `value` stays the caller's.
ZORVO_EXPORT zorvo::Variable* zorvocore_executeTAVOConnection(zorvo::CoreObject* connection_handle,
                                                              zorvo::TAVOConnectionCode tavoconnection_code,
                                                              zorvo::Variable* value);

// The host has closed its proxy of the server object whose reference is
// `variable`'s integer conversion: the connection forgets the proxy and
// queues the reference for release on the server with a later native
// request. Stores no error and lets nothing escape: a null or foreign
// handle, or a value that names no reference, does nothing.
ZORVO_EXPORT void zorvocore_removeTAVOObject(zorvo::CoreObject* connection_handle, zorvo::Variable* variable);

// The connection on which the gateway serves the calling thread's current
// server request (for a host callback running inside a gateway call, or
// inside a server request that arrived during a client exchange), after its
// one-time session initialisation, as a new CORE_OBJECT value holding one
// more reference to it; a NONE value when the thread has no such connection
// (outside a gateway call). Stores no error and lets nothing escape: when
// the initialisation fails the result is null and the last-error record is
// left as it was.
ZORVO_EXPORT zorvo::Variable* zorvocore_getContextConnection();

// The same for the connection that receives the thread's redirected output.
ZORVO_EXPORT zorvo::Variable* zorvocore_getOutputConnection();

// ---- end of connections ----

// ---- Native access ----

// A new native-access object on an open connection, holding one reference
// for the caller; null on failure (ERROR_CONNECTION_CLOSED on a closed or
// disconnected connection). The object does not count its connection: keep
// the connection alive while the object is used.
ZORVO_EXPORT zorvo::CoreObject* zorvocore_createTAVO(zorvo::CoreObject* connection_handle);

// One native request on a native-access object and its reply decoded as
// `return_type` asks (NONE reads nothing; TUPLE gives an ARRAY of a string
// and a variant). Any of the four values may be null: `primary_name` (a
// global, class or routine name, or a host proxy as EXT_OBJECT),
// `secondary_name` (a subscript-free method or property name), `args` (one
// value or an ARRAY of them, sent with their count; in a non-global request
// host objects go as object references and TAVOREFERENCE boxes are passed
// by reference and hold the server's new values afterwards) and
// `post_values` (sent after the arguments, without a count). A GET_NODE of
// an undefined node gives NONE. Returns a new value owned by the caller, or
// null on failure: ERROR_UNSUPPORTED for a host object or a box in a global
// request, the server's error text (ERROR_GENERAL) for a refused request,
// and the transport's errors. The arguments stay the caller's.
ZORVO_EXPORT zorvo::Variable* zorvocore_executeNative(zorvo::CoreObject* tavo_handle, zorvo::NativeCode sysio_code,
                                                      zorvo::MetaType return_type, zorvo::Variable* primary_name,
                                                      zorvo::Variable* secondary_name, zorvo::Variable* args,
                                                      zorvo::Variable* post_values);

// Sends the host's redirected output (`argument`, usually its text) to the
// server on a native-access object. `type` is not used. A failure is stored
// in the last-error record.
ZORVO_EXPORT void zorvocore_writeRedirectedOutput(zorvo::CoreObject* tavo_handle, int type,
                                                  zorvo::Variable* argument);

// Operates on a by-reference box: NEW makes one holding a copy of `value`
// (null stands for NONE) and the result type `type`, as a TAVOREFERENCE
// value holding its only reference; GET_VALUE gives the value converted by
// `type`, or by the box's own type when `type` is NONE (a value of the
// caller's own, which outlives the box); SET_VALUE stores a copy of `value`;
// GET_TYPE gives the box's MetaType as INT64; SET_TYPE stores `type`. A code
// outside the enumeration returns null and stores no error; other failures
// return null with the error stored (ERROR_BAD_ARG for a handle that is not
// a box or a value without the conversion asked for). `value` stays the
// caller's.
ZORVO_EXPORT zorvo::Variable* zorvocore_executeTAVOReference(zorvo::TAVOReferenceCode tavoreference_code,
                                                             zorvo::CoreObject* tavoreference_handle,
                                                             zorvo::MetaType type, zorvo::Variable* value);

// ---- end of native access ----

// ---- Gateway server ----

// Stores `extensionCallback` as zorvocore_createConnection does, then runs
// the gateway server on the calling thread until it ends: it listens on
// `port` (decimal text) at `allowed_address` (null: 127.0.0.1), with
// `sslconfig` "" or null for plain TCP or "ssl:<name>" for a TLS
// configuration, writes every connection's messages to `logfile` (empty or
// null: none) and answers the server's pings with `server_name`. The
// passphrase, when one is wanted, comes from TAVO_GATEWAY_PASSPHRASE (16
// hexadecimal digits). Every accepted connection is served on a thread of
// its own, through the callback. Returns true after the server asked it to
// stop; false with the error stored when the arguments or the passphrase
// are refused (ERROR_BAD_ARG, ERROR_USAGE), when listening fails, or after
// an interrupt closed the listener (ERROR_LINK_FAILURE).
ZORVO_EXPORT bool zorvocore_startGatewayServer(void* extensionCallback, const wchar_t* port, const wchar_t* logfile,
                                               const wchar_t* server_name, const wchar_t* allowed_address,
                                               const wchar_t* sslconfig);

// ---- end of gateway server ----

// ---- SQL cursors ----

// Runs one cursor operation and returns its result as a new Variable owned
// by the caller, or null on failure. `dbapi_handle` is a connection for
// NEW_CURSOR and a cursor for every other code; a null handle or one of
// another class fails with ERROR_BAD_ARG. `arguments` (the operation's own,
// e.g. [SQL text, parameters] for EXECUTE) stay the caller's. NEW_CURSOR's
// result holds the only reference to the cursor. FETCHONE and SCROLL give
// the row reached as a CORE_OBJECT value holding its only reference (read
// it with the two functions below), or a none value past the end; FETCHMANY
// takes the INT64 row count as `arguments` (another type fails with
// ERROR_BAD_ARG), and it and FETCHALL give an ARRAY of value ARRAYs, or a
// none value once the result is used up. A code outside the table gives
// null and stores no error.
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
