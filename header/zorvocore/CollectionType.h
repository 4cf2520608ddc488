// CollectionType: the gateway's kind of host collection.
#pragma once

#include <cstdint>

namespace zorvo {

enum class CollectionType : int32_t {
    NONE = 0, BYTE_STREAM = 1, CHAR_STREAM = 2, DATATYPE_LIST = 3, OBJECT_LIST = 4, MIXED_LIST = 5,
};

}  // namespace zorvo
