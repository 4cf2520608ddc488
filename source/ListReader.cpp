// ListReader: the cursor over an encoded list, bounds-checked stepping and
// the typed readers that delegate decoding to DBList.

#include "ListReader.h"

#include <climits>
#include <cstring>

#include "CoreException.h"
#include "DBList.h"

namespace zorvo {

ListReader::ListReader(TAVOLocale locale) : ListReader(nullptr, s_BUFFER_SIZE, locale) {}

ListReader::ListReader(byte* buffer, size_t bufferSize, TAVOLocale locale)
    : m_buffer(buffer), m_listitem(nullptr), m_locale(locale), m_bufferSize(bufferSize), m_ownsBuffer(buffer == nullptr) {
    if (bufferSize > static_cast<size_t>(INT_MAX))
        throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("List larger than 2 GB"));
    if (buffer == nullptr) m_buffer = new byte[bufferSize]();
    try {
        m_listitem = new ListItem(m_buffer, bufferSize);
    } catch (...) {
        if (m_ownsBuffer) delete[] m_buffer;
        throw;
    }
}

ListReader::~ListReader() {
    delete m_listitem;
    if (m_ownsBuffer) delete[] m_buffer;
}

void ListReader::pointCursorAt(const byte* list, size_t end) {
    *m_listitem = ListItem(list, end);
}

void ListReader::next() {
    // -1 would make the walker skip a message header instead of decoding.
    if (m_listitem->m_nextOffset < 0) throw CoreException(ERROR_END_OF_LIST, std::string("No more data"));
    DBList::getListElement(m_listitem);
}

bool ListReader::isPastLastItem() {
    return static_cast<int64_t>(m_listitem->m_dataOffset) > static_cast<int64_t>(m_listitem->m_listBufferEnd);
}

bool ListReader::isUndefined() { return m_listitem->m_type == ListType::ITEM_UNDEF; }

void ListReader::nextUnlessUndefined() {
    next();
    if (isPastLastItem()) throw CoreException(ERROR_END_OF_LIST, std::string("No more data"));
    if (isUndefined())
        throw CoreException(ERROR_UNDEFINED_LIST, std::string("Output/Default parameter not assigned a value."));
}

ListReader* ListReader::getInnerList(TAVOLocale locale) {
    next();
    if (m_listitem->m_isNull) return nullptr;
    const auto length = static_cast<size_t>(m_listitem->m_dataLength);
    auto* inner = new ListReader(nullptr, length, locale);
    if (length != 0) std::memcpy(inner->m_buffer, m_listitem->m_buffer + m_listitem->m_dataOffset, length);
    return inner;
}

ListReader* ListReader::getOutputParameterList(int begin, bool addNull) {
    static constexpr byte kSqlEmptyString[] = {0x03, 0x01, 0x00};
    const int end = m_listitem->m_nextOffset;
    if (begin < 0 || begin > end || static_cast<size_t>(end) > m_listitem->m_listBufferEnd)
        throw CoreException(ERROR_INTERNAL, std::string("Output parameters outside the list"));
    const size_t prefix = addNull ? sizeof kSqlEmptyString : 0;
    const auto length = static_cast<size_t>(end - begin);
    auto* out = new ListReader(nullptr, prefix + length, m_locale);
    if (addNull) std::memcpy(out->m_buffer, kSqlEmptyString, prefix);
    if (length != 0) std::memcpy(out->m_buffer + prefix, m_listitem->m_buffer + begin, length);
    return out;
}

}  // namespace zorvo
