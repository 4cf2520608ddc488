// ListItem: a reader's cursor over one item of an encoded list. DBList's
// walker fills it; the getters read the item it is positioned on.
// The cursor borrows the buffer: the buffer must outlive it and must hold at
// least m_listBufferEnd bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ListType.h"

namespace zorvo {

class ListItem {
public:
    ListItem(const byte* inBuffer, size_t listSize)
        : m_buffer(inBuffer), m_listBufferEnd(listSize) {}
    ListItem(const ListItem& other) = default;
    ListItem& operator=(const ListItem& other) = default;

    // A new end for the same buffer; the cursor goes back before the first item.
    void reset(size_t buffer_size) {
        m_listBufferEnd = buffer_size;
        m_dataOffset = 0;
        m_dataLength = 0;
        m_type = ListType::ITEM_PLACEHOLDER;
        m_isNull = false;
        m_nextOffset = 0;
    }

    // Compared in 64 bits, so an end beyond 2^31 cannot turn negative.
    bool hasNext() const {
        return static_cast<int64_t>(m_nextOffset) < static_cast<int64_t>(m_listBufferEnd);
    }

    const byte* m_buffer;
    size_t m_listBufferEnd;
    int m_dataOffset = 0;   // payload, or the item itself for the undefined item
    int m_dataLength = 0;
    ListType m_type = ListType::ITEM_PLACEHOLDER;
    bool m_isNull = false;
    int m_nextOffset = 0;   // -1: the buffer starts with a message header
};

}  // namespace zorvo
