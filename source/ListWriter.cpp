// ListWriter: buffer ownership, reservation and growth, and the typed item
// writers that delegate the encoding to DBList.

#include "ListWriter.h"

#include <cassert>
#include <charconv>
#include <climits>
#include <cstring>

#include "CoreException.h"
#include "DBList.h"
#include "TAVOList.h"

namespace zorvo {

ListWriter::ListWriter(TAVOLocale locale, bool compactDouble)
    : ListWriter(nullptr, s_BUFFER_SIZE, locale, compactDouble) {}

ListWriter::ListWriter(byte* buffer, size_t bufferSize, TAVOLocale locale, bool compactDouble)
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
        m_buffer = bufferSize == 0 ? nullptr : new byte[bufferSize]();
    else
        m_offset = static_cast<int>(bufferSize);
}

ListWriter::~ListWriter() {
    if (ownsBuffer) delete[] m_buffer;
}

void ListWriter::makeRoom(size_t additional) {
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
    auto* grown = new byte[capacity]();
    if (m_buffer != nullptr) std::memcpy(grown, m_buffer, m_bufferSize);
    if (ownsBuffer) delete[] m_buffer;
    m_buffer = grown;
    m_bufferSize = capacity;
    ownsBuffer = true;
}

namespace {

// The estimate table: bytes reserved per element, by value type. The 18
// types listed are all that have one.
struct Estimate {
    Variable::Type type;
    size_t bytes;
};
constexpr Estimate kEstimates[] = {
    {Variable::NONE, 0},           {Variable::BOOL, 1},       {Variable::INT64, 8},
    {Variable::INTEGER_CCHARS, 1}, {Variable::DOUBLE, 8},     {Variable::DECIMAL, 9},
    {Variable::DECIMAL_CCHARS, 9}, {Variable::BYTES, 1},      {Variable::CCHARS, 1},
    {Variable::CCHARS_OREF, 1},    {Variable::WCHARS, 2},     {Variable::WCHARS_OREF, 2},
    {Variable::UCHARS, 2},         {Variable::UCHARS_OREF, 2}, {Variable::DATE, 1},
    {Variable::TIME, 1},           {Variable::DATETIME, 1},   {Variable::RAWBYTES, 1},
};

// The estimate of `type`; 0 for a type without an entry.
constexpr size_t estimateOf(Variable::Type type) {
    for (const Estimate& e : kEstimates)
        if (e.type == type) return e.bytes;
    return 0;
}

// A scalar item: its estimate and a short header.
constexpr size_t scalarRoom(Variable::Type type) { return estimateOf(type) + 2; }

}  // namespace

const std::map<Variable::Type, size_t>& ListWriter::estimateSizeMap() {
    static const std::map<Variable::Type, size_t> table = [] {
        std::map<Variable::Type, size_t> m;
        for (const Estimate& e : kEstimates) m.emplace(e.type, e.bytes);
        return m;
    }();
    return table;
}

template <typename Write>
void ListWriter::put(size_t reserve, Write&& write) {
    checkBufferSize(reserve);
    size_t offset = static_cast<size_t>(m_offset);
    write(offset);
    assert(offset - static_cast<size_t>(m_offset) <= reserve && "an item outgrew its reservation");
    m_offset = static_cast<int>(offset);
    ++m_size;
}

void ListWriter::set_saved_offset_type_as_pass_by_reference() {
    // Only an item written since the offset was saved can be marked.
    if (m_savedOffset < 0 || m_savedOffset >= m_offset) return;
    DBList::set_saved_offset_type_as_pass_by_reference(m_buffer, static_cast<size_t>(m_savedOffset));
}

void ListWriter::setUndefined() {
    put(1, [&](size_t& off) { DBList::setUndefined(m_buffer, off); });
}

void ListWriter::setNull() {
    put(scalarRoom(Variable::NONE), [&](size_t& off) { DBList::setNull(m_buffer, off); });
}

void ListWriter::setEmpty() {
    put(scalarRoom(Variable::CCHARS), [&](size_t& off) { DBList::setEmpty(m_buffer, off); });
}

void ListWriter::setSQLEmptyString() {
    put(scalarRoom(Variable::CCHARS), [&](size_t& off) { DBList::setSQLEmptyString(m_buffer, off); });
}

void ListWriter::set(bool data) {
    static_assert(scalarRoom(Variable::INT64) == s_NUMBER_ROOM && scalarRoom(Variable::DOUBLE) == s_NUMBER_ROOM,
                  "the inline number writers reserve what the estimate table says");
    put(scalarRoom(Variable::INT64), [&](size_t& off) { DBList::set(data, m_buffer, off); });
}

void ListWriter::set(unsigned long data) {
    const size_t value = data;
    put(scalarRoom(Variable::INT64), [&](size_t& off) { DBList::set(value, m_buffer, off); });
}

void ListWriter::set(int64_t data, int exponent) {
    put(scalarRoom(Variable::DECIMAL), [&](size_t& off) { DBList::set(data, exponent, m_buffer, off); });
}

void ListWriter::set(const char* data, size_t len, int exponent) {
    if (data == nullptr) throw CoreException(ERROR_NUM, std::string("Received non numeric value while converting to decimal"));
    put(scalarRoom(Variable::DECIMAL_CCHARS), [&](size_t& off) { DBList::set(data, len, exponent, m_buffer, off); });
}

void ListWriter::set(const byte* data, size_t len) {
    if (data == nullptr) return setNull();
    if (len == 0) return setEmpty();
    put(itemRoom(estimateOf(Variable::BYTES) * len), [&](size_t& off) { DBList::set(data, len, false, m_buffer, off, false); });
}

void ListWriter::putChars(const char* data, size_t len, bool isOref, TAVOLocale locale) {
    if (data == nullptr) return setNull();
    if (len == 0) return setEmpty();
    put(itemRoom(estimateOf(Variable::CCHARS) * len),
        [&](size_t& off) { DBList::set(data, len, m_buffer, off, isOref, locale); });
}

void ListWriter::set(const char* data) { putChars(data, data == nullptr ? 0 : std::strlen(data), false, m_locale); }

void ListWriter::set(const char* data, size_t len) { putChars(data, len, false, m_locale); }

void ListWriter::set(const std::string& data) { putChars(data.data(), data.size(), false, m_locale); }

void ListWriter::set(const COREF& data) { putChars(data.val.data(), data.val.size(), true, Unicode); }

namespace {

// Payload bytes that wide text may take: a unit per character, and a second
// one for each character above U+FFFF, which goes out as a surrogate pair.
size_t wideRoom(const wchar_t* data, size_t len) {
    return estimateOf(Variable::WCHARS) * DBList::utf16Units(data, len);
}

}  // namespace

size_t ListWriter::reservation(const Variable* value) {
    if (value == nullptr) return scalarRoom(Variable::NONE);
    // A count beyond the offset range could not be written anyway, and must
    // not wrap the products below.
    if (value->m_iLength > static_cast<size_t>(INT_MAX))
        throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("List item larger than 2 GB"));
    switch (value->m_iType) {
    case Variable::BOOL:
        // The value's whole word is written as an integer.
        return scalarRoom(Variable::INT64);
    case Variable::WCHARS:
    case Variable::WCHARS_OREF:
        return itemRoom(wideRoom(value->m_wData, value->m_iLength));
    case Variable::TAVOLIST: {
        // Not a list at all is refused by the writer itself.
        const auto* list = dynamic_cast<const TAVOList*>(value->get_core_object());
        return itemRoom(list == nullptr ? 0 : list->size());
    }
    case Variable::ARRAY: {
        size_t room = 0;
        for (size_t i = 0; i < value->m_iLength; ++i) {
            room += reservation(value->m_vData[i]);
            if (room > static_cast<size_t>(INT_MAX))
                throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("List item larger than 2 GB"));
        }
        return room;
    }
    default: {
        const size_t estimate = estimateOf(value->m_iType);
        return itemRoom(value->m_iLength == 0 ? estimate : estimate * value->m_iLength);
    }
    }
}

void ListWriter::putWide(const wchar_t* data, size_t len, bool isOref, TAVOLocale locale) {
    if (data == nullptr) return setNull();
    if (len == 0) return setEmpty();
    put(itemRoom(wideRoom(data, len)), [&](size_t& off) { DBList::set(data, len, m_buffer, off, isOref, locale); });
}

void ListWriter::putUtf16(const char16_t* data, size_t len, bool isOref, TAVOLocale locale) {
    if (data == nullptr) return setNull();
    if (len == 0) return setEmpty();
    put(itemRoom(estimateOf(Variable::UCHARS) * len),
        [&](size_t& off) { DBList::set(data, len, m_buffer, off, isOref, locale); });
}

void ListWriter::set(const wchar_t* data, size_t len) { putWide(data, len, false, m_locale); }

void ListWriter::set(const std::wstring& data) { putWide(data.data(), data.size(), false, m_locale); }

void ListWriter::setAsOref(const std::wstring& data) { putWide(data.data(), data.size(), true, m_locale); }

void ListWriter::set(const WOREF& data) { putWide(data.val.data(), data.val.size(), true, Unicode); }

void ListWriter::set(const char16_t* data, size_t len) { putUtf16(data, len, false, m_locale); }

void ListWriter::set(const std::u16string& data) { putUtf16(data.data(), data.size(), false, m_locale); }

void ListWriter::set(const UOREF& data) { putUtf16(data.val.data(), data.val.size(), true, Unicode); }

void ListWriter::setAsOref(unsigned long long number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const auto len = static_cast<size_t>(end - digits);
    put(itemRoom(estimateOf(Variable::WCHARS) * len),
        [&](size_t& off) { DBList::set(digits, len, m_buffer, off, true, m_locale); });
}

void ListWriter::set(const TAVOList& list) {
    if (list.isCompactDoubleEnabled() && !m_compactDouble) throw CoreException(ERROR_COMP_DOUBLE);
    // The item takes the list's bytes and a header: both are reserved, so a
    // list that ends the buffer cannot overrun it by its header.
    set(list.data(), list.size());
}

void ListWriter::set(const Variable* value) {
    if (value != nullptr && value->m_iType == Variable::ARRAY) {
        // Each element reserves its own room; a failing one takes the
        // elements before it back out.
        const int offset = m_offset;
        const size_t count = m_size;
        try {
            for (size_t i = 0; i < value->m_iLength; ++i) set(value->m_vData[i]);
        } catch (...) {
            m_offset = offset;
            m_size = count;
            throw;
        }
        return;
    }
    put(reservation(value), [&](size_t& off) { DBList::set(value, m_buffer, off, m_locale, m_compactDouble); });
}

}  // namespace zorvo
