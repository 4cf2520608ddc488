// TAVOReferenceCode: the operation codes of zorvocore_executeTAVOReference on
// a by-reference box. Scoped, like the other operation families' codes.
#pragma once

#include <cstdint>

namespace zorvo {

enum class TAVOReferenceCode : int32_t {
    NEW = 0,        // a new box holding a copy of the value and a result type
    GET_VALUE = 1,  // the box's value, converted by the type asked for (or its own)
    SET_VALUE = 2,  // the box holds a copy of the value from now on
    GET_TYPE = 3,   // INT64: the box's MetaType
    SET_TYPE = 4,   // the box's MetaType becomes the one given
};

}  // namespace zorvo
