// BufferWriter: message framing on top of ListWriter. The header lives in
// the first 14 bytes of the writer's own buffer, so it moves when the
// buffer grows.

#include "BufferWriter.h"

#include <cstring>

#include "CoreException.h"

namespace zorvo {

BufferWriter::BufferWriter(TAVOLocale locale, bool compactDouble)
    : ListWriter(locale, compactDouble), m_header(m_buffer), m_data(m_buffer + MessageHeader::s_HEADER_SIZE) {
    m_offset = headerSize();
}

void BufferWriter::writeMessageType(const byte* type) {
    m_offset = headerSize();
    m_header.setMessageType(type);
}

void BufferWriter::writeHeaderSysio(int code) {
    m_offset = headerSize();
    m_header.setOppCode(code);
}

void BufferWriter::reset() {
    clear();
    m_offset = headerSize();
}

void BufferWriter::setRawBytes(const byte* data, int len) {
    if (data == nullptr) return;
    if (len < 0) throw CoreException(ERROR_BAD_ARG, std::string("Negative raw byte count"));
    checkBufferSize(static_cast<size_t>(len));
    std::memcpy(m_buffer + m_offset, data, static_cast<size_t>(len));
    m_offset += len;
}

void BufferWriter::growBuffer(size_t needed) {
    ListWriter::growBuffer(needed);
    m_header.resetBuffer(m_buffer);
    m_data = m_buffer + MessageHeader::s_HEADER_SIZE;
}

}  // namespace zorvo
