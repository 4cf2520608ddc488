// TAVOListCode: the operation codes of zorvocore_executeTAVOList, the one
// exported entry point for free-standing lists. Scoped, so that the
// operation families may share code names (NEW, TO_STRING); the binding
// passes numbers.
#pragma once

#include <cstdint>

namespace zorvo {

enum class TAVOListCode : int32_t {
    NEW = 0,             // create a list (empty, from bytes, or a copy)
    GET = 1,             // decode the item at an index
    ADD = 2,             // append a value
    SET = 3,             // replace the item at an index
    REMOVE = 4,          // remove the item at an index
    CLEAR = 5,           // remove every item
    COUNT = 6,           // number of items
    SIZE = 7,            // encoded size in bytes
    EQUALS = 8,          // same bytes as another list
    TO_STRING = 9,       // the "$lb(...)" text
    GET_BUFFER = 10,     // copy of the encoded bytes
    COMPACT_DOUBLE = 11, // whether doubles are written compactly
    LOCALE = 12,         // the list's character set
};

}  // namespace zorvo
