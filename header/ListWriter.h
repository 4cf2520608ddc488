// ListWriter: appends list items to a byte buffer, reserving room by a table
// of per-type size estimates before each item is written. BufferWriter
// builds messages on it; TAVOList and the cursor parameters use it directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorvocore/TAVOLocale.h"

namespace zorvo {

class ListWriter {
public:
    static constexpr size_t s_BUFFER_SIZE = 1024;

    // An owned, growable buffer of s_BUFFER_SIZE zero bytes; offset 0.
    ListWriter(TAVOLocale locale, bool compactDouble);
    // With a null `buffer`: as above, but of `bufferSize` zero bytes (0 is
    // allowed; the first write then allocates what it needs). Otherwise the
    // writer appends to the caller's buffer, which it neither owns nor
    // grows and which must outlive it; the offset starts at `bufferSize`.
    ListWriter(unsigned char* buffer, size_t bufferSize, TAVOLocale locale, bool compactDouble);
    virtual ~ListWriter();

    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    size_t getBufferSize() const { return m_bufferSize; }
    int getOffset() const { return m_offset; }
    // Forgets the items written; the bytes stay.
    void clear() {
        m_offset = 0;
        m_size = 0;
    }
    void setCompactDoubleEnabled(bool enabled) { m_compactDouble = enabled; }

    // Bytes an item header needs beyond its type byte for a payload of
    // `len` bytes: 1, 3 or 7.
    static size_t getbytesForLength(size_t len) {
        if (len + 1 < 255) return 1;
        if (len + 1 < 65536) return 3;
        return 7;
    }

protected:
    // Makes sure `additional` more bytes fit at the offset. A fixed buffer
    // that is too small fails with 1043; a list that would outgrow the
    // 32-bit offset fails with 1041.
    void checkBufferSize(size_t additional);
    // Replaces the buffer by one of at least `needed` bytes, doubling the
    // capacity; the old bytes are copied. Subclasses that keep pointers into
    // the buffer re-point them after calling this.
    virtual void growBuffer(size_t needed);

    unsigned char* m_buffer;
    int m_offset;
    size_t m_bufferSize;
    bool m_compactDouble;
    TAVOLocale m_locale;
    size_t m_size;
    bool ownsBuffer;
    bool m_bCanRealocate;
    int m_savedOffset;
};

}  // namespace zorvo
