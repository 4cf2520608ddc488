// NativeCode: the operation of a native request (globals, functions, class
// methods, routines, procedures, object methods and properties, locks,
// transactions). The request's header carries the code plus 0xC240 as its
// two-byte message type. Passed by the binding to zorvocore_executeNative.
#pragma once

#include <cstdint>

namespace zorvo {

enum NativeCode : int32_t {
    GET_NODE = 1,
    SET_NODE = 2,
    KILL_NODE = 3,
    ORDER = 5,
    INCREMENT = 6,
    VALUE_FUNCTION = 8,
    DATA = 9,
    GET_SUBNODES = 10,
    VALUE_CLASSMETHOD = 11,
    VOID_CLASSMETHOD = 12,
    VOID_ROUTINE = 13,
    LOCK = 14,
    UNLOCK = 15,
    UNLOCK_ALL = 16,
    TSTART = 17,
    TCOMMIT = 18,
    TROLLBACK = 19,
    TROLLBACK_ONE = 20,
    GET_TLEVEL = 21,
    VOID_PROCEDURE = 26,
    VALUE_METHOD = 27,
    VOID_METHOD = 28,
    GET_PROPERTY = 29,
    SET_PROPERTY = 30,
};

// Global mode: the arguments are subscripts and values of global nodes, so
// host objects and by-reference boxes are refused. Every code that is not a
// function, class method, routine, procedure, object method or property is
// global, also codes outside the table.
inline bool is_code_global(int32_t code) {
    return !(code == VALUE_FUNCTION || code == VALUE_CLASSMETHOD || code == VOID_CLASSMETHOD ||
             code == VOID_ROUTINE || (code >= VOID_PROCEDURE && code <= SET_PROPERTY));
}

}  // namespace zorvo
