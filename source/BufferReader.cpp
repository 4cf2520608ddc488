// BufferReader: the receive buffer's header access, its growth and
// shrinking between messages, and raw access to the body.

#include "BufferReader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "CoreException.h"

namespace zorvo {

namespace {
constexpr size_t kHeader = MessageHeader::s_HEADER_SIZE;
}

BufferReader::BufferReader(TAVOLocale locale)
    : ListReader(locale),
      m_header(m_buffer),
      m_smaller_than_quarter_count(0),
      m_data(m_buffer + kHeader),
      m_dataBufferSize(m_bufferSize - kHeader) {
    pointCursorAt(m_data, m_dataBufferSize);
}

BufferReader::BufferReader(const BufferReader& other)
    : ListReader(nullptr, other.m_bufferSize, other.m_locale),
      m_header(m_buffer),
      m_smaller_than_quarter_count(other.m_smaller_than_quarter_count),
      m_data(m_buffer + kHeader),
      m_dataBufferSize(other.m_dataBufferSize) {
    std::memcpy(m_buffer, other.m_buffer, m_bufferSize);
    pointCursorAt(m_data, other.m_listitem->m_listBufferEnd);
}

void BufferReader::resizeBuffer(size_t bytesNeeded) {
    if (bytesNeeded > static_cast<size_t>(INT_MAX) - kHeader)
        throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("Message body of ") + std::to_string(bytesNeeded) +
                                                         " bytes does not fit");
    if (m_buffer == nullptr) {
        m_ownsBuffer = true;
        replaceBuffer(bytesNeeded);
    } else if (bytesNeeded > m_dataBufferSize) {
        replaceBuffer(std::max(2 * m_dataBufferSize, bytesNeeded));
    } else if (4 * bytesNeeded >= m_dataBufferSize) {
        m_smaller_than_quarter_count = 0;
        return;
    } else if (++m_smaller_than_quarter_count >= s_COUNT_THRESHOLD_FOR_REDUCING_BUFFER_SIZE) {
        replaceBuffer(m_dataBufferSize / 4);
    }
    m_listitem->reset(bytesNeeded);
}

void BufferReader::replaceBuffer(size_t newDataSize) {
    if (!m_ownsBuffer) throw CoreException(ERROR_INTERNAL, std::string("Message buffer cannot be replaced"));
    if (newDataSize > static_cast<size_t>(INT_MAX) - kHeader)
        throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("Message body of ") + std::to_string(newDataSize) +
                                                         " bytes does not fit");
    auto* fresh = new byte[kHeader + newDataSize]();
    if (m_buffer != nullptr) std::memcpy(fresh, m_buffer, kHeader);
    delete[] m_buffer;
    m_buffer = fresh;
    m_bufferSize = kHeader + newDataSize;
    m_dataBufferSize = newDataSize;
    m_smaller_than_quarter_count = 0;
    m_header.resetBuffer(m_buffer);
    m_data = m_buffer + kHeader;
    pointCursorAt(m_data, newDataSize);
}

void BufferReader::extendBuffer(size_t newDataSize, size_t keep) {
    if (!m_ownsBuffer) throw CoreException(ERROR_INTERNAL, std::string("Message buffer cannot be replaced"));
    if (newDataSize > static_cast<size_t>(INT_MAX) - kHeader)
        throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("Message body of ") + std::to_string(newDataSize) +
                                                         " bytes does not fit");
    keep = std::min({keep, newDataSize, m_dataBufferSize});
    // Not cleared: the stream fills every byte it later reads.
    auto* fresh = new byte[kHeader + newDataSize];
    if (m_buffer != nullptr) std::memcpy(fresh, m_buffer, kHeader + keep);
    delete[] m_buffer;
    m_buffer = fresh;
    m_bufferSize = kHeader + newDataSize;
    m_dataBufferSize = newDataSize;
    m_header.resetBuffer(m_buffer);
    m_data = m_buffer + kHeader;
    pointCursorAt(m_data, newDataSize);
}

void BufferReader::transferBuffer(const byte* source, size_t size, size_t offset) {
    if (offset > m_dataBufferSize || size > m_dataBufferSize - offset)
        throw CoreException(ERROR_MESSAGE_INVALID, std::string("Message piece does not fit the buffer"));
    if (size == 0) return;
    if (source == nullptr) throw CoreException(ERROR_INTERNAL, std::string("No message piece to copy"));
    std::memcpy(m_data + offset, source, size);
}

void BufferReader::rewind(size_t listEnd) {
    if (listEnd > m_dataBufferSize)
        throw CoreException(ERROR_MESSAGE_INVALID, std::string("Message body larger than its buffer"));
    m_listitem->reset(listEnd);
}

const byte* BufferReader::getRawBytes(int len) {
    ListItem& it = *m_listitem;
    const int64_t start = it.m_nextOffset;
    if (len < 0 || start < 0 || start + len > static_cast<int64_t>(it.m_listBufferEnd))
        throw CoreException(ERROR_END_OF_LIST, std::string("No more data"));
    it.m_nextOffset += len;
    it.m_dataOffset = 0;
    it.m_dataLength = 0;
    it.m_type = ListType::ITEM_PLACEHOLDER;
    it.m_isNull = false;
    return m_data + start;
}

}  // namespace zorvo
