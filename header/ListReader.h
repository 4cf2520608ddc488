// ListReader: walks an encoded list item by item and hands each item out
// through the DBList getters and decoders. BufferReader holds received
// messages on it; cursors and native access read their replies with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ListItem.h"
#include "zorvocore/TAVOLocale.h"

namespace zorvo {

class ListReader {
public:
    static constexpr size_t s_BUFFER_SIZE = 1024;

    // Reads an owned buffer of s_BUFFER_SIZE zero bytes.
    explicit ListReader(TAVOLocale locale);
    // Reads the caller's `bufferSize` bytes, which must outlive the reader;
    // with a null `buffer` the reader owns a zeroed buffer of that size.
    // Lists beyond 2 GB do not fit the cursor's offsets and fail with 1041.
    ListReader(byte* buffer, size_t bufferSize, TAVOLocale locale);
    virtual ~ListReader();

    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    // Moves the cursor to the next item. An item whose header or payload
    // would reach past the end fails with 1035 "No more data" and leaves the
    // cursor where it was.
    virtual void next();
    // True when the cursor's payload lies beyond the end of the list. An
    // empty item that closes the list (02 01, 02 04) is still an item.
    virtual bool isPastLastItem();
    // True when the cursor is on the undefined item (01).
    virtual bool isUndefined();
    // next(), then 1035 when no item is left and 1036 when the item is the
    // undefined one (an output parameter the server did not assign).
    virtual void nextUnlessUndefined();

    // True when the next item would start at or past the end of the list.
    bool isEnd() const { return m_listitem->m_nextOffset >= static_cast<int64_t>(m_listitem->m_listBufferEnd); }
    void moveToEnd() { m_listitem->m_nextOffset = static_cast<int>(m_listitem->m_listBufferEnd); }
    // Offset of the next item.
    int getOffset() const { return m_listitem->m_nextOffset; }
    size_t getBufferSize() const { return m_bufferSize; }

    // Readers of nested lists. Each steps over one item as next() does and
    // returns a new reader, owned by the caller, over its own copy of the
    // bytes, so it stays valid after this reader moves on or is destroyed.
    //
    // The payload of the item as a list read with `locale`; null for a null
    // item.
    ListReader* getInnerList(TAVOLocale locale);
    // The items from offset `begin` up to the cursor's next offset (the ones
    // stepped over since `begin`), preceded by the SQL empty string item
    // 03 01 00 when `addNull` is set. Does not move the cursor.
    ListReader* getOutputParameterList(int begin, bool addNull);

protected:
    // Puts the cursor over `list` with `end` bytes, before its first item.
    void pointCursorAt(const byte* list, size_t end);

    byte* m_buffer;
    ListItem* m_listitem;
    TAVOLocale m_locale;
    size_t m_bufferSize;
    bool m_ownsBuffer;
};

}  // namespace zorvo
