// ItemHeader: one item header decoded and checked against the end of its
// list. Internal to the list codec (the walker and its validation).
#pragma once

#include <cstddef>
#include <cstdint>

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
// is 64-bit, so no length from the wire can wrap.
bool decodeItemHeader(const byte* buffer, int64_t off, int64_t end, ItemHeader& h);

// The part of a list that int offsets can address.
int64_t addressableEnd(size_t listSize);

}  // namespace zorvo
