// ItemHeader: one item header decoded and checked against the end of its
// list. Internal to the list codec (the walker and its validation).
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ListItem.h"
#include "ListItemWriters.h"
#include "ListType.h"

namespace zorvo {

struct ItemHeader {
    enum Form : uint8_t { UNDEFINED, SHORT, LONG16, LONG32 };
    int64_t payload;  // offset of the payload (of the item itself when undefined)
    int64_t length;   // payload bytes
    int64_t next;     // offset just past the item
    uint8_t type;
    Form form;
};

// Decodes the item at `off`. False, with `h` unspecified, when its header or
// payload would reach past `end`, or its 32-bit length is 0. All arithmetic
// is 64-bit, so no length from the wire can wrap. Inline: the walker calls
// it once an item.
inline bool decodeItemHeader(const byte* buffer, int64_t off, int64_t end, ItemHeader& h) {
    if (buffer == nullptr || off < 0 || off >= end) return false;
    const unsigned first = buffer[off];
    if (first == 1) {
        h = {off, 0, off + 1, static_cast<uint8_t>(ListType::ITEM_UNDEF), ItemHeader::UNDEFINED};
        return true;
    }
    if (first >= 2) {
        const int64_t nextOff = off + first;
        if (nextOff > end) return false;
        h = {off + 2, int64_t{first} - 2, nextOff, buffer[off + 1], ItemHeader::SHORT};
        return true;
    }
    if (end - off < 3) return false;
    uint16_t n16;
    std::memcpy(&n16, buffer + off + 1, 2);
    if (n16 != 0) {
        const int64_t nextOff = off + 3 + n16;
        if (nextOff > end) return false;
        h = {off + 4, int64_t{n16} - 1, nextOff, buffer[off + 3], ItemHeader::LONG16};
        return true;
    }
    if (end - off < 7) return false;
    uint32_t n32;
    std::memcpy(&n32, buffer + off + 3, 4);
    if (n32 == 0) return false;
    const int64_t nextOff = off + 7 + int64_t{n32};
    if (nextOff > end) return false;
    h = {off + 8, int64_t{n32} - 1, nextOff, buffer[off + 7], ItemHeader::LONG32};
    return true;
}

// Positions `it` on the item whose header `h` is: payload, type, null flag
// and the next item's offset. The walker's one way of doing it.
inline void positionOn(ListItem& it, const ItemHeader& h) {
    it.m_dataOffset = static_cast<int>(h.payload);
    it.m_dataLength = static_cast<int>(h.length);
    it.m_type = static_cast<ListType>(h.type);
    it.m_nextOffset = static_cast<int>(h.next);
    switch (h.form) {
    case ItemHeader::UNDEFINED:
        it.m_isNull = true;
        break;
    case ItemHeader::SHORT:
        it.m_isNull = h.type == listitems::typeByte(ListType::ITEM_PLACEHOLDER) ||
                      (h.type == listitems::typeByte(ListType::ITEM_BYTES) && h.length == 0);
        break;
    default:
        it.m_isNull = false;
        break;
    }
}

// The part of a list that int offsets can address.
inline int64_t addressableEnd(size_t listSize) {
    return static_cast<int64_t>(std::min<size_t>(listSize, std::numeric_limits<int>::max()));
}

}  // namespace zorvo
