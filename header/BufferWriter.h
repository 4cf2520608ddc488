// BufferWriter: one outgoing message, a 14-byte header followed by a list
// body, built in a buffer that is reused message after message. Owned by
// the request stream; the connection, native access, gateway and cursor
// write the bodies.
#pragma once

#include "ListWriter.h"
#include "MessageHeader.h"

namespace zorvo {

class BufferWriter : public ListWriter {
public:
    BufferWriter(TAVOLocale locale, bool compactDouble);

    // Start the next message: the body is emptied and bytes 12-13 take the
    // two letters of `type` (or `code` + 0xC240). The other header fields
    // keep their values until written.
    void writeMessageType(const byte* type);
    void writeHeaderGateway(const byte* type) { writeMessageType(type); }
    void writeHeaderSysio(int code);

    void writeSequenceNumber(int sequenceNumber) { m_header.setCount(sequenceNumber); }
    void writeStatementID(int statementID) { m_header.setStatementID(statementID); }
    // Bytes 0-3 take the body length.
    void writeDataLength() { m_header.setLength(dataSize()); }

    // Empties the body; the header bytes stay.
    void reset();

    int dataSize() const { return m_offset - static_cast<int>(MessageHeader::s_HEADER_SIZE); }
    int messageSize() const { return m_offset; }
    static int headerSize() { return static_cast<int>(MessageHeader::s_HEADER_SIZE); }

    // Appends `len` bytes without an item header; nothing for a null pointer.
    void setRawBytes(const byte* data, int len);

    // The server's character set, once the login has settled it.
    void setLocale(TAVOLocale locale) { m_locale = locale; }

    // Both pointers stay valid until the next write that grows the buffer.
    byte* getDataBuffer() const { return m_data; }
    byte* getMessageBuffer() const { return m_buffer; }

protected:
    void growBuffer(size_t needed) override;

private:
    MessageHeader m_header;
    byte* m_data;
};

}  // namespace zorvo
