// The extension callback: the one function through which the core calls the
// host language (module loading, objects, collections, reference counts,
// thread and exit hooks), and the codes it is called with. The binding passes
// it to every connect and gateway start call; the last call wins.
#pragma once

#include <cstdint>

namespace zorvo {

class Variable;

// What the core asks of the host. "Scope" below is an ARRAY of three values:
// the class, the instance as EXT_OBJECT (object pointer null for a
// class-level call) and the member name. Unnamed arguments are null.
enum ExtensionCallbackCode : int32_t {
    INITIALIZE_THREAD = 0,                    // a gateway conversation begins; result kept as thread data
    TERMINATE_THREAD = 1,                     // (thread data) the conversation ends
    INITIALIZE_THREAD_DATA = 2,               // a client thread gets its gateway for a connection
    REGISTER_OUTPUT_REDIRECT = 3,             // output redirection starts
    UNREGISTER_OUTPUT_REDIRECT = 4,           // output redirection ends
    LOAD_PACKAGE = 5,                         // (wide package name, BOOL system package)
    GET_META_CONSTRUCTOR = 6,                 // (class name, INT64 count) -> ARRAY of METATYPE
    GET_META_METHOD = 7,                      // (scope, INT64 count) -> ARRAY [METATYPE result, ARRAY of METATYPE]
    GET_META_PROPERTY = 8,                    // (scope) -> METATYPE
    EXECUTE_CONSTRUCTOR = 9,                  // (class name, ARRAY arguments) -> EXT_OBJECT
    EXECUTE_METHOD = 10,                      // (scope, ARRAY arguments) -> the result
    EXECUTE_GET_PROPERTY = 11,                // (scope) -> the value
    EXECUTE_SET_PROPERTY = 12,                // (scope, value)
    GET_COLLECTION_TYPE = 13,                 // (scope) -> INT64 CollectionType
    GET_COLLECTION_LENGTH = 14,               // (scope) -> INT64 length
    GET_INDEX_DATA = 15,                      // (scope, index) -> the element
    SET_INDEX_DATA = 16,                      // (scope, ARRAY [index, value])
    GET_RANGE_DATA = 17,                      // (scope, ARRAY [INT64 offset, INT64 count]) -> the bytes
    SET_RANGE_DATA = 18,                      // (scope, ARRAY [offset, chunk])
    INCREF = 19,                              // (EXT_OBJECT) the core keeps one more reference
    DECREF = 20,                              // (EXT_OBJECT) the core drops a reference
    ADDED_TO_OBJECT_REGISTRY = 21,            // (EXT_OBJECT) the object is shown to the server
    REMOVED_FROM_OBJECT_REGISTRY = 22,        // (EXT_OBJECT) the server no longer uses it
    CREATE_TAVOOBJECT = 23,                   // (CORE_OBJECT connection, wide reference digits) -> EXT_OBJECT proxy
    CALL_GATEWAY_THREAD_EXIT_HANDLERS = 24,   // a gateway conversation ends
    CALL_GATEWAY_PROCESS_EXIT_HANDLERS = 25,  // the gateway server or the process ends
    GET_LAST_ERROR_MESSAGE = 26,              // after a null result -> null or wide text
    CLEAR_LAST_ERROR = 27,                    // never sent by the core
};

// Ownership: the arguments belong to the core, which deletes them after the
// call; the host must not keep them. The result is a new Variable that the
// core owns and deletes. Every code but GET_LAST_ERROR_MESSAGE must answer
// with a value; null means the call failed, and the core then asks for
// GET_LAST_ERROR_MESSAGE on the same thread. The core calls it from many
// threads at once: the host must accept concurrent calls.
using functionDefinition_extensionCallback = Variable* (*)(ExtensionCallbackCode code, Variable* first,
                                                           Variable* second);

}  // namespace zorvo
