// ListType: the type byte of a list item, and the byte type the list codec
// works in. Shared by the item writers and readers (DBList) and the cursor
// (ListItem).
#pragma once

#include <cstdint>

namespace zorvo {

using byte = unsigned char;

enum class ListType : uint8_t {
    ITEM_PLACEHOLDER = 0,
    ITEM_BYTES = 1,
    ITEM_UNICODE = 2,
    ITEM_POSINT = 4,
    ITEM_NEGINT = 5,
    ITEM_POSNUM = 6,
    ITEM_NEGNUM = 7,
    ITEM_DOUBLE = 8,
    ITEM_COMPACT_DOUBLE = 9,
    ITEM_OREF_BYTES = 25,
    ITEM_OREF_UNICODE = 26,
    // Never written: what the walker reports for the one-byte undefined item.
    ITEM_UNDEF = 255,
};

// Added to a type byte to ask the server to pass that argument by reference.
inline constexpr uint8_t LIST_TYPE_BY_REFERENCE = 32;

}  // namespace zorvo
