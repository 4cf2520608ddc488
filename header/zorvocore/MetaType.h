// MetaType: the kind of result a caller asks for when a list item is decoded.
// Note the order of DATETIME, DATE, TIME differs from Variable::Type.
#pragma once

#include <cstdint>

namespace zorvo {

enum MetaType : int32_t {
    NONE = 0,
    NULLABLE_BOOL = 1, NULLABLE_BYTES = 2, NULLABLE_INTEGER = 3, NULLABLE_DOUBLE = 4,
    NULLABLE_DECIMAL = 5, NULLABLE_STRING = 6, NULLABLE_TAVOLIST = 7, NULLABLE_VARIANT = 8,
    NON_NULL_BOOL = 9, NON_NULL_BYTES = 10, NON_NULL_INTEGER = 11, NON_NULL_DOUBLE = 12,
    NON_NULL_DECIMAL = 13, NON_NULL_STRING = 14, NON_NULL_TAVOLIST = 15, NON_NULL_VARIANT = 16,
    TUPLE = 17, DATETIME = 18, DATE = 19, TIME = 20,
    BOOL = 1, BYTES = 2, INTEGER = 3, DOUBLE = 4, DECIMAL = 5, STRING = 6, TAVOLIST = 7,
    VARIANT = 8,
};

}  // namespace zorvo
