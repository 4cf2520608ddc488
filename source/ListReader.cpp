// ListReader: the cursor over an encoded list, bounds-checked stepping and
// the typed readers that delegate decoding to DBList.

#include "ListReader.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

#include "CoreException.h"
#include "DBList.h"
#include "TAVOList.h"

namespace zorvo {

// Reads an encoded list item by item through one shared cursor, m_listitem. A typed reader first
// calls next(), which decodes the item at the cursor's next offset, and then lets DBList convert
// the payload. The overloads taking an oref run the plain reader first and then look at the same
// item again, so they rely on the cursor not having moved in between. getInnerList and
// getOutputParameterList copy bytes out into new readers that own their buffers.
ListReader::ListReader(TAVOLocale locale) : ListReader(nullptr, s_BUFFER_SIZE, locale) {}

// A null buffer asks the reader to allocate a zeroed one and own it. A buffer passed in stays the
// caller's and must outlive the reader.
ListReader::ListReader(byte* buffer, size_t bufferSize, TAVOLocale locale)
    : m_buffer(buffer), m_listitem(nullptr), m_locale(locale), m_bufferSize(bufferSize), m_ownsBuffer(buffer == nullptr) {
    // Item offsets are held as int, so a larger list could not be addressed.
    if (bufferSize > static_cast<size_t>(INT_MAX))
        throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("List larger than 2 GB"));
    if (buffer == nullptr) m_buffer = new byte[bufferSize]();
    try {
        m_listitem = new ListItem(m_buffer, bufferSize);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the buffer has to be released
        // here.
        if (m_ownsBuffer) delete[] m_buffer;
        throw;
    }
}

ListReader::~ListReader() {
    delete m_listitem;
    if (m_ownsBuffer) delete[] m_buffer;
}

// Only the cursor moves to the given bytes. m_buffer and its ownership stay as they were, so the
// destructor still frees the right memory.
void ListReader::pointCursorAt(const byte* list, size_t end) {
    *m_listitem = ListItem(list, end);
}

void ListReader::next() {
    // -1 would make the walker skip a message header instead of decoding.
    if (m_listitem->m_nextOffset < 0) throw CoreException(ERROR_END_OF_LIST, std::string("No more data"));
    DBList::getListElement(m_listitem);
}

bool ListReader::isPastLastItem() {
    // An offset equal to the end is not past it: an empty two-byte item closing a list has its
    // payload offset exactly there.
    return static_cast<int64_t>(m_listitem->m_dataOffset) > static_cast<int64_t>(m_listitem->m_listBufferEnd);
}

bool ListReader::isUndefined() { return m_listitem->m_type == ListType::ITEM_UNDEF; }

void ListReader::nextUnlessUndefined() {
    next();
    // The end is tested before the type, so an exhausted list reports "No more data" and not an
    // unassigned parameter.
    if (isPastLastItem()) throw CoreException(ERROR_END_OF_LIST, std::string("No more data"));
    if (isUndefined())
        throw CoreException(ERROR_UNDEFINED_LIST, std::string("Output/Default parameter not assigned a value."));
}

Variable* ListReader::get() {
    next();
    return DBList::get(m_listitem, m_locale, false);
}

Variable* ListReader::getVariable(MetaType type) {
    next();
    return DBList::get(type, m_listitem, m_locale, false);
}

// The offset must be the start of an item, since only its range is checked. The cursor stays there
// afterwards, so later reads continue from the item after this one.
Variable* ListReader::getAtOffset(int offset) {
    if (offset < 0 || static_cast<size_t>(offset) > m_listitem->m_listBufferEnd)
        throw CoreException(ERROR_END_OF_LIST, std::string("No more data"));
    m_listitem->m_nextOffset = offset;
    return get();
}

int64_t ListReader::getInt() {
    next();
    return DBList::getInt64(m_listitem);
}

size_t ListReader::getSize() {
    next();
    size_t value = 0;
    DBList::get(value, m_listitem);
    return value;
}

double ListReader::getDouble() {
    next();
    double value = 0;
    DBList::get(value, m_listitem);
    return value;
}

// Going through double keeps fractions: 0.5 is true, where an integer read could cut it to 0. NaN
// is true and negative zero is false.
bool ListReader::getBool() {
    const double value = getDouble();
    return value != 0 || std::isnan(value);
}

// The mantissa is returned and the exponent comes back through the reference, which is cleared
// before decoding so that no earlier value of the caller's survives.
int64_t ListReader::getDecimal(int& exponent) {
    next();
    int64_t mantissa = 0;
    exponent = 0;
    std::string notFinite;
    DBList::get(mantissa, exponent, notFinite, m_listitem);
    // "-0" is a zero; anything else in the text has no mantissa and exponent.
    if (!notFinite.empty() && notFinite != "-0")
        throw CoreException(ERROR_NUM, std::string("Decimal without a finite form: ") + notFinite);
    return mantissa;
}

// The result is an array the caller must release with delete[], even when bufferLen is 0.
byte* ListReader::getBytes(size_t& bufferLen, bool& bUnicode) {
    next();
    const byte* bytes = nullptr;
    bool owned = false;
    bufferLen = 0;
    bUnicode = false;
    DBList::get(&bytes, bufferLen, m_listitem, bUnicode, &owned);
    // DBList allocated this array itself, so it is handed on without a second copy.
    if (owned) return const_cast<byte*>(bytes);
    // A borrowed result points into this reader's buffer; the caller gets an
    // array of its own whatever the borrowing option says.
    auto* copy = new byte[bufferLen];
    // With a length of 0 the source may still be null, which memcpy does not allow.
    if (bufferLen != 0) std::memcpy(copy, bytes, bufferLen);
    return copy;
}

// One body for the six text and oref readers below; the target type selects the DBList overload
// and m_locale goes along for the conversion.
template <typename Text>
Text ListReader::readText() {
    next();
    Text value;
    DBList::get(value, m_listitem, m_locale);
    return value;
}

COREF ListReader::getCOREF() { return readText<COREF>(); }
WOREF ListReader::getWOREF() { return readText<WOREF>(); }
UOREF ListReader::getUOREF() { return readText<UOREF>(); }
std::string ListReader::getAsciiString() { return readText<std::string>(); }
std::wstring ListReader::getWideString() { return readText<std::wstring>(); }
std::u16string ListReader::getUnicodeString() { return readText<std::u16string>(); }

// A null item gives a list object built without data, not a null pointer. The caller holds a
// reference and gives it up with decrement_reference_count.
TAVOList* ListReader::getList() {
    next();
    const ListItem& it = *m_listitem;
    if (it.m_isNull) return new TAVOList(Unicode, false);
    return new TAVOList(it.m_buffer + it.m_dataOffset, static_cast<size_t>(it.m_dataLength), Unicode, false);
}

namespace {
bool isOrefItem(const ListItem& it) {
    return it.m_type == ListType::ITEM_OREF_BYTES || it.m_type == ListType::ITEM_OREF_UNICODE;
}
}  // namespace

// Does not step: it looks at the item the last reader stopped on. For any other item type the
// caller's oref is left unchanged.
void ListReader::loadWOREF(WOREF& oref) {
    if (isOrefItem(*m_listitem)) DBList::get(oref, m_listitem, Unicode);
}

void ListReader::loadUOREF(UOREF& oref) {
    if (isOrefItem(*m_listitem)) DBList::get(oref, m_listitem, Unicode);
}

// The value argument is evaluated before the call, so the cursor already stands on the right item
// when the oref is loaded. Loading may throw, and a value that owns memory would then leak, so
// each kind of pointer is guarded in its own way.
template <typename T, typename Ref>
T ListReader::withOref(T value, Ref& oref) {
    auto load = [&] {
        if constexpr (std::is_same_v<Ref, WOREF>)
            loadWOREF(oref);
        else
            loadUOREF(oref);
    };
    if constexpr (std::is_same_v<T, Variable*>) {
        std::unique_ptr<Variable> owned(value);
        load();
        return owned.release();
    } else if constexpr (std::is_same_v<T, TAVOList*>) {
        try {
            load();
        } catch (...) {
            // Lists are reference counted, so the reference is dropped here instead of deleting
            // the object.
            value->decrement_reference_count();
            throw;
        }
        return value;
    } else if constexpr (std::is_same_v<T, byte*>) {
        std::unique_ptr<byte[]> owned(value);
        load();
        return owned.release();
    } else {
        load();
        return value;
    }
}

size_t ListReader::getSize(WOREF& oref) { return withOref(getSize(), oref); }
size_t ListReader::getSize(UOREF& oref) { return withOref(getSize(), oref); }
// The unnamed bool has no effect on the result.
Variable* ListReader::get(bool, WOREF& oref) { return withOref(get(), oref); }
Variable* ListReader::get(bool, UOREF& oref) { return withOref(get(), oref); }
Variable* ListReader::getVariable(MetaType type, WOREF& oref) { return withOref(getVariable(type), oref); }
Variable* ListReader::getVariable(MetaType type, UOREF& oref) { return withOref(getVariable(type), oref); }
int64_t ListReader::getInt(WOREF& oref) { return withOref(getInt(), oref); }
int64_t ListReader::getInt(UOREF& oref) { return withOref(getInt(), oref); }
bool ListReader::getBool(WOREF& oref) { return withOref(getBool(), oref); }
bool ListReader::getBool(UOREF& oref) { return withOref(getBool(), oref); }
double ListReader::getDouble(WOREF& oref) { return withOref(getDouble(), oref); }
double ListReader::getDouble(UOREF& oref) { return withOref(getDouble(), oref); }
int64_t ListReader::getDecimal(int& exponent, WOREF& oref) { return withOref(getDecimal(exponent), oref); }
int64_t ListReader::getDecimal(int& exponent, UOREF& oref) { return withOref(getDecimal(exponent), oref); }
byte* ListReader::getBytes(size_t& bufferLen, bool& bUnicode, WOREF& oref) {
    return withOref(getBytes(bufferLen, bUnicode), oref);
}
byte* ListReader::getBytes(size_t& bufferLen, bool& bUnicode, UOREF& oref) {
    return withOref(getBytes(bufferLen, bUnicode), oref);
}
std::string ListReader::getAsciiString(WOREF& oref) { return withOref(getAsciiString(), oref); }
std::string ListReader::getAsciiString(UOREF& oref) { return withOref(getAsciiString(), oref); }
std::wstring ListReader::getWideString(WOREF& oref) { return withOref(getWideString(), oref); }
std::wstring ListReader::getWideString(UOREF& oref) { return withOref(getWideString(), oref); }
std::u16string ListReader::getUnicodeString(WOREF& oref) { return withOref(getUnicodeString(), oref); }
std::u16string ListReader::getUnicodeString(UOREF& oref) { return withOref(getUnicodeString(), oref); }
TAVOList* ListReader::getList(WOREF& oref) { return withOref(getList(), oref); }
TAVOList* ListReader::getList(UOREF& oref) { return withOref(getList(), oref); }

// The payload is copied, so the inner reader may outlive this one; the caller deletes it. Unlike
// getList, a null item gives nullptr, while an empty payload gives a reader over zero bytes.
ListReader* ListReader::getInnerList(TAVOLocale locale) {
    next();
    if (m_listitem->m_isNull) return nullptr;
    const auto length = static_cast<size_t>(m_listitem->m_dataLength);
    auto* inner = new ListReader(nullptr, length, locale);
    if (length != 0) std::memcpy(inner->m_buffer, m_listitem->m_buffer + m_listitem->m_dataOffset, length);
    return inner;
}

// Copies the raw items from begin up to the cursor's next offset, so the caller must already have
// stepped over the parameters wanted. With begin 10, next offset 25 and addNull set, the new list
// has 3 + 15 = 18 bytes. The caller owns the result.
ListReader* ListReader::getOutputParameterList(int begin, bool addNull) {
    static constexpr byte kSqlEmptyString[] = {0x03, 0x01, 0x00};
    const int end = m_listitem->m_nextOffset;
    // A negative next offset is caught as well, because begin is at least 0 and so lies beyond it.
    // Equal offsets pass and add no items.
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
