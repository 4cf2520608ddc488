// TAVOConnectionCode: the operation codes of zorvocore_executeTAVOConnection,
// the exported entry point for a connection's settings and session actions.
// Scoped, like the other operation families' codes.
#pragma once

#include <cstdint>

namespace zorvo {

enum class TAVOConnectionCode : int32_t {
    GET_HOSTNAME = 0,               // WCHARS: the host name as given to connect
    GET_PORT = 1,                   // INT64
    GET_NAMESPACE = 2,              // WCHARS
    GET_TIMEOUT = 3,                // INT64: the time-out given to connect
    GET_SHAREDMEMORY = 4,           // BOOL: shared memory requested and allowed
    GET_LOGFILE = 5,                // WCHARS
    GET_PROTOCOL_VERSION = 6,       // INT64: the server's protocol version
    GET_SERVER_VERSION = 7,         // WCHARS: the server's version text
    GET_SERVER_IS_UNICODE = 8,      // BOOL: the server's character set is Unicode
    GET_SERVER_LOCALE = 9,          // INT64: the server's TAVOLocale
    GET_COMPACT_DOUBLE = 10,        // BOOL: the server accepts compact doubles
    GET_IS_USING_SHM = 11,          // BOOL: the connection moved to shared memory
    GET_IS_CLOSED = 12,             // BOOL
    SET_TIMEOUT = 13,               // (INT64 seconds, -1 for none) -> INT64 the previous one
    CREATE_TAVO = 14,               // CORE_OBJECT: a new native-access object
    DISCONNECT = 15,                // NONE
    TO_STRING = 16,                 // WCHARS: the connection's text form
    DUMP_PROXY_MAPS = 17,           // WCHARS: the object registries as text
    CHECK_XDBC_INITIALIZATION = 18, // NONE: the one-time session initialisation
    COMMIT = 19,                    // NONE
    ROLLBACK = 20,                  // NONE
    SET_AUTO_COMMIT = 21,           // (BOOL) -> NONE
    GET_AUTO_COMMIT = 22,           // BOOL
};

}  // namespace zorvo
