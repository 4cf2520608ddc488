// ListWriter: buffer ownership, reservation and growth, and the typed item
// writers that delegate the encoding to DBList.

#include "ListWriter.h"

#include <climits>
#include <cstring>

#include "CoreException.h"

namespace zorvo {

ListWriter::ListWriter(TAVOLocale locale, bool compactDouble)
    : ListWriter(nullptr, s_BUFFER_SIZE, locale, compactDouble) {}

ListWriter::ListWriter(unsigned char* buffer, size_t bufferSize, TAVOLocale locale, bool compactDouble)
    : m_buffer(buffer),
      m_offset(0),
      m_bufferSize(bufferSize),
      m_compactDouble(compactDouble),
      m_locale(locale),
      m_size(0),
      ownsBuffer(buffer == nullptr),
      m_bCanRealocate(buffer == nullptr),
      m_savedOffset(0) {
    if (bufferSize > static_cast<size_t>(INT_MAX))
        throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("List buffer larger than 2 GB"));
    if (buffer == nullptr)
        m_buffer = bufferSize == 0 ? nullptr : new unsigned char[bufferSize]();
    else
        m_offset = static_cast<int>(bufferSize);
}

ListWriter::~ListWriter() {
    if (ownsBuffer) delete[] m_buffer;
}

void ListWriter::checkBufferSize(size_t additional) {
    const auto room = static_cast<size_t>(m_bufferSize - static_cast<size_t>(m_offset));
    if (additional <= room) return;
    if (!m_bCanRealocate) throw CoreException(ERROR_MEMORY_NREALLOC);
    if (additional > static_cast<size_t>(INT_MAX - m_offset))
        throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("List larger than 2 GB"));
    // Grows towards capacity + additional, not offset + additional: callers
    // rely on the extra headroom to avoid reallocating at every item.
    growBuffer(m_bufferSize + additional);
}

void ListWriter::growBuffer(size_t needed) {
    // Doubling from 0 never grows, so an empty writer takes what it needs.
    size_t capacity = m_bufferSize == 0 ? needed : m_bufferSize;
    while (capacity < needed) capacity *= 2;
    auto* grown = new unsigned char[capacity]();
    if (m_buffer != nullptr) std::memcpy(grown, m_buffer, m_bufferSize);
    if (ownsBuffer) delete[] m_buffer;
    m_buffer = grown;
    m_bufferSize = capacity;
    ownsBuffer = true;
}

}  // namespace zorvo
