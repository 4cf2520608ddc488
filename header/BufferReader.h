// BufferReader: one incoming message, its 14-byte header and its list body,
// in a buffer that grows with large messages and gives memory back after a
// run of small ones. Owned by the reply stream; cursors also keep copies of
// row blocks in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ListReader.h"
#include "MessageHeader.h"

namespace zorvo {

class BufferReader : public ListReader {
public:
    static constexpr int s_COUNT_THRESHOLD_FOR_REDUCING_BUFFER_SIZE = 10;

    // An owned 1024-byte buffer: the header, then a body of 1010 bytes.
    explicit BufferReader(TAVOLocale locale);
    // A new owned buffer with the same bytes, locale, small-message count
    // and capacity; the cursor at the first body item with the source's end.
    BufferReader(const BufferReader& other);
    BufferReader& operator=(const BufferReader&) = delete;

    int readSysio() const { return m_header.getMessageType(); }
    int readMessageType() const { return m_header.getMessageType(); }
    int readSequenceNumber() const { return m_header.getCount(); }
    int readDataLength() const { return m_header.getLength(); }
    int readStatementID() const { return m_header.getStatementID(); }
    uint32_t getHighBit() const { return m_header.getHighBit(); }

    // Makes room for a body of `bytesNeeded` bytes before the stream reads
    // it: doubles (at least) when it does not fit, and after ten bodies in
    // a row under a quarter of the capacity shrinks to that quarter. A new
    // buffer keeps only the header. The cursor is put before the first item
    // with end `bytesNeeded`, except for a body that fits and takes at least
    // a quarter of the capacity: the stream then sets it with rewind().
    // Bodies beyond 2 GB fail with 1041.
    void resizeBuffer(size_t bytesNeeded);
    // A fresh body of `newDataSize` bytes; only the header is kept. A
    // reader over a caller's buffer fails with 1002.
    void replaceBuffer(size_t newDataSize);
    // A larger body of `newDataSize` bytes that keeps the header and the
    // first `keep` body bytes, for a body that is received in parts. The
    // cursor's end becomes `newDataSize`. Same failures as replaceBuffer;
    // std::bad_alloc passes on.
    void extendBuffer(size_t newDataSize, size_t keep);
    // Copies `size` bytes to body offset `offset`; a piece that does not fit
    // the body capacity fails with 1039.
    void transferBuffer(const byte* source, size_t size, size_t offset);
    // Points at the next `len` body bytes and steps the cursor over them;
    // bytes beyond the end of the list fail with 1035. The pointer is valid
    // until the buffer is resized or replaced.
    const byte* getRawBytes(int len);

    // Puts the cursor before the first body item of a list of `listEnd`
    // bytes, once the stream has placed the body; a list longer than the
    // body capacity fails with 1039.
    void rewind(size_t listEnd);

    // Offset just past the last byte of the list the cursor walks.
    size_t getListEnd() const { return m_listitem->m_listBufferEnd; }
    // The server's character set, once the login has settled it.
    void setLocale(TAVOLocale locale) { m_locale = locale; }

    // Both valid until the buffer is resized or replaced. The stream reads
    // each header into getMessageBuffer() and the body behind it.
    byte* getMessageBuffer() const { return m_buffer; }
    byte* getDataBuffer() const { return m_data; }
    size_t getDataBufferSize() const { return m_dataBufferSize; }

private:
    MessageHeader m_header;
    int m_smaller_than_quarter_count;
    byte* m_data;
    size_t m_dataBufferSize;
};

}  // namespace zorvo
