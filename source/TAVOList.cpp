// TAVOList: building a list from bytes, appending, replacing and removing
// items without ever leaving a half-written list behind, and comparing.

#include "TAVOList.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

#include "CoreException.h"
#include "DBList.h"
#include "ListWriter.h"

namespace zorvo {

// Built on the first call and then shared; callers receive a reference to the same table each
// time.
const std::map<Variable::Type, size_t>& TAVOList::estimateSizeMap() {
    // The list writer's table without the three date and time kinds, which
    // reserve a byte a character rather than by an entry of their own.
    static const std::map<Variable::Type, size_t> table = [] {
        std::map<Variable::Type, size_t> m = ListWriter::estimateSizeMap();
        for (Variable::Type kind : {Variable::DATE, Variable::TIME, Variable::DATETIME}) m.erase(kind);
        return m;
    }();
    return table;
}

// Allocates no byte buffer: m_buffer stays null until the first reserve(), which takes
// m_BucketSize as its starting capacity.
TAVOList::TAVOList(TAVOLocale locale, bool compactDouble)
    : m_BucketSize(m_initialBucketSize),
      m_listSize(0),
      m_currentIndex(s_EMPTY),
      m_locale(locale),
      m_compactDouble(compactDouble) {
    m_offsetList.reserve(100);
}

// The CoreObject base is constructed afresh rather than copied. The new buffer is cut to the used
// bytes, so the first append to the copy has to grow it, and a copy of an empty list has a bucket
// size of 0.
TAVOList::TAVOList(const TAVOList& other)
    : CoreObject(),
      m_offsetList(other.m_offsetList),
      m_BucketSize(other.m_listSize),
      m_listSize(other.m_listSize),
      m_currentIndex(other.m_currentIndex),
      m_locale(other.m_locale),
      m_compactDouble(other.m_compactDouble) {
    if (other.m_buffer != nullptr) {
        m_buffer.reset(new byte[m_listSize]);
        if (m_listSize != 0) std::memcpy(m_buffer.get(), other.m_buffer.get(), m_listSize);
    }
}

// A null or zero-length input gives an empty list. Otherwise the bytes are scanned to find where
// each item starts: items of 3 and 2 bytes give the offsets 0 and 3. The bytes are copied, so the
// caller keeps its buffer.
TAVOList::TAVOList(const byte* buffer, size_t bufferLen, TAVOLocale locale, bool compactDouble)
    : TAVOList(locale, compactDouble) {
    if (buffer == nullptr || bufferLen == 0) return;
    if (bufferLen > static_cast<size_t>(INT_MAX))
        throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("List larger than 2 GB"));
    // Every item is checked against the end before the next one is looked
    // at, so a malformed length can neither overread nor loop.
    for (int offset = 0; static_cast<size_t>(offset) < bufferLen;) {
        const int next = DBList::next(buffer, offset, bufferLen);
        // Each step must move forward; a result at or before the current offset means the bytes
        // are no list.
        if (next <= offset) throw CoreException(ERROR_NOT_LIST);
        m_offsetList.push_back(offset);
        offset = next;
    }
    m_buffer.reset(new byte[bufferLen]);
    std::memcpy(m_buffer.get(), buffer, bufferLen);
    m_BucketSize = bufferLen;
    m_listSize = bufferLen;
}

TAVOList::~TAVOList() = default;

// The caller owns the copy and frees it with delete[]. A list that has had no buffer yet returns
// null, while a cleared one returns a zero-length array.
byte* TAVOList::getBuffer() const {
    if (m_buffer == nullptr) return nullptr;
    auto* copy = new byte[m_listSize];
    if (m_listSize != 0) std::memcpy(copy, m_buffer.get(), m_listSize);
    return copy;
}

Variable* TAVOList::bytesValue() const {
    std::unique_ptr<byte[]> copy(getBuffer());
    Variable* value = Variable::new_bytes_TRANSFER(copy.get(), m_listSize);
    // Ownership is given up only once the Variable exists; if its creation throws, the copy is
    // still freed here.
    copy.release();
    return value;
}

// Takes over the caller's reference in either case: it passes into the Variable, or is dropped
// here when creating that fails.
Variable* TAVOList::newValue(TAVOList* list) {
    try {
        return Variable::new_tavolist_TRANSFER(list);
    } catch (...) {
        list->decrement_reference_count();
        throw;
    }
}

// Positions count from 1, so a list of three items accepts 1 to 3.
void TAVOList::checkPosition(int index) const {
    if (index < 1 || static_cast<size_t>(index) > count())
        throw CoreException(ERROR_WRONG_INDEX, std::string("Index in getItem"));
}

// ---- Writing ----

byte* TAVOList::reserve(size_t end, size_t additional) {
    // Written as a subtraction so that end + additional cannot wrap around; the limit is INT_MAX
    // because offsets are stored as int.
    if (additional > static_cast<size_t>(INT_MAX) - end)
        throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("List larger than 2 GB"));
    const size_t needed = end + additional;
    // The null test is needed as well, since a new list has a bucket size but no buffer.
    if (m_buffer == nullptr || needed > m_BucketSize) {
        // Starting from at least 1 lets the doubling make progress when the bucket size is 0. From
        // 100 bytes, a need of 350 gives 400.
        size_t capacity = std::max<size_t>(m_BucketSize, 1);
        while (capacity < needed) capacity *= 2;
        std::unique_ptr<byte[]> grown(new byte[capacity]);
        // Copies up to end, not m_listSize, because items of the write in progress already lie
        // beyond m_listSize. Pointers from an earlier reserve() are invalid after this.
        if (end != 0) std::memcpy(grown.get(), m_buffer.get(), end);
        m_buffer = std::move(grown);
        m_BucketSize = capacity;
    }
    return m_buffer.get();
}

void TAVOList::encodeUndefined(size_t& end) {
    byte* buffer = reserve(end, 1);
    // The start is recorded before the encoder advances end past the item.
    m_offsetList.push_back(static_cast<int>(end));
    DBList::setUndefined(buffer, end);
}

void TAVOList::encodeNull(size_t& end) {
    byte* buffer = reserve(end, 2);
    m_offsetList.push_back(static_cast<int>(end));
    DBList::setNull(buffer, end);
}

// Appends the item or items for value at end and records their starts, leaving m_listSize to
// write(). A null pointer becomes a null item, NONE an undefined one.
void TAVOList::encode(const Variable* value, size_t& end) {
    if (value == nullptr) {
        encodeNull(end);
        return;
    }
    switch (value->get_type()) {
    case Variable::NONE:
        encodeUndefined(end);
        return;
    // Nested arrays are flattened by the recursion: (1, (2, 3)) gives three items. An empty array
    // gives none, so setting an existing position to it removes that item.
    case Variable::ARRAY:
        // Each element is an item of its own, with its own offset.
        for (size_t i = 0; i < value->get_length(); ++i) encode(value->get_array_item(i), end);
        return;
    default: {
        // The room is measured before reserve() moves the buffer: a nested
        // list may be this one, whose bytes [0, m_listSize) stay as they are.
        const size_t room = ListWriter::reservation(value);
        byte* buffer = reserve(end, room);
        const size_t start = end;
        DBList::set(value, buffer, end, m_locale, m_compactDouble);
        assert(end - start <= room && "an item outgrew its reservation");
        m_offsetList.push_back(static_cast<int>(start));
        return;
    }
    }
}

// The one path for all additions and replacements. Index 0 appends, 1 to the count replaces, and a
// higher index pads and then appends. New items are encoded behind m_listSize, which changes only
// after everything has succeeded, so a failure leaves the visible list as it was.
template <typename Encode>
void TAVOList::write(int index, Encode&& items) {
    const size_t oldCount = count();
    size_t end = m_listSize;
    try {
        // A position beyond the count is reached through undefined items, a
        // byte each. Padding that would take the list past what its int
        // offsets hold fails before anything is allocated; other padding
        // makes its room at once.
        if (index != 0 && static_cast<size_t>(index) > oldCount + 1) {
            // With 2 items and index 5, two undefined items fill positions 3 and 4.
            const size_t padding = static_cast<size_t>(index) - 1 - oldCount;
            // Equality is refused too, which leaves at least one byte for the item itself.
            if (padding >= static_cast<size_t>(INT_MAX) - end)
                throw CoreException(ERROR_MESSAGE_TOO_LARGE, std::string("List larger than 2 GB"));
            reserve(end, padding);
            m_offsetList.reserve(static_cast<size_t>(index));
            while (count() + 1 < static_cast<size_t>(index)) encodeUndefined(end);
        }
        items(end);
    } catch (...) {
        // Dropping the new offsets is enough to undo the write: bytes past m_listSize are not part
        // of the list.
        m_offsetList.resize(oldCount);
        throw;
    }
    // Appended items already lie where they belong, so raising the size completes the write.
    if (index == 0 || static_cast<size_t>(index) > oldCount) {
        m_listSize = end;
        return;
    }
    // The new items sit at [m_listSize, end) and their starts at the back of
    // m_offsetList; move both in place of item `index`. Nothing here throws.
    byte* buffer = m_buffer.get();
    // Example for the steps below: items of 2, 3 and 2 bytes start at 0, 2 and 5, the size is 7,
    // and item 2 is replaced by one of 4 bytes. Then itemStart is 2, itemEnd 5, written 4, removed
    // 3 and end 11.
    const size_t position = static_cast<size_t>(index) - 1;
    const auto itemStart = static_cast<size_t>(m_offsetList[position]);
    const size_t itemEnd = index < static_cast<int>(oldCount) ? static_cast<size_t>(m_offsetList[position + 1]) : m_listSize;
    const size_t written = end - m_listSize;
    const size_t removed = itemEnd - itemStart;
    // The rotation brings the new bytes to 2..5 and pushes the old item to 6..8 and the tail to
    // 9..10; the memmove then pulls the tail down to 6, over the old item.
    std::rotate(buffer + itemStart, buffer + m_listSize, buffer + end);
    std::memmove(buffer + itemStart + written, buffer + itemEnd + written, m_listSize - itemEnd);
    const size_t added = m_offsetList.size() - oldCount;
    // The offsets 0, 2, 5, 7 become 0, 7, 2, 5, and erasing the replaced item's entry leaves 0, 7,
    // 5.
    std::rotate(m_offsetList.begin() + static_cast<std::ptrdiff_t>(position),
                m_offsetList.begin() + static_cast<std::ptrdiff_t>(oldCount), m_offsetList.end());
    m_offsetList.erase(m_offsetList.begin() + static_cast<std::ptrdiff_t>(position + added));
    // New starts are shifted from the old end to itemStart, 7 to 2, and later ones by the change
    // in length, 5 to 6. m_listSize must keep its old value until this is done.
    for (size_t i = position; i < position + added; ++i)
        m_offsetList[i] = static_cast<int>(static_cast<size_t>(m_offsetList[i]) - m_listSize + itemStart);
    for (size_t i = position + added; i < m_offsetList.size(); ++i)
        m_offsetList[i] = static_cast<int>(static_cast<size_t>(m_offsetList[i]) + written - removed);
    m_listSize = m_listSize + written - removed;
}

void TAVOList::add(const Variable* value) {
    write(0, [&](size_t& end) { encode(value, end); });
}

void TAVOList::addNull() {
    write(0, [&](size_t& end) { encodeNull(end); });
}

// An empty item is stored exactly like a null one.
void TAVOList::addEmpty() { addNull(); }

void TAVOList::addUndefined() {
    write(0, [&](size_t& end) { encodeUndefined(end); });
}

namespace {

// Checks the lower bound only, since write() pads up to higher positions. Zero must be refused
// here because write() would take it as an append.
void checkSetIndex(int index) {
    if (index < 1) throw CoreException(ERROR_WRONG_INDEX, std::string("Index in getItem"));
}

}  // namespace

void TAVOList::set(int index, const Variable* value) {
    checkSetIndex(index);
    write(index, [&](size_t& end) { encode(value, end); });
}

void TAVOList::setNull(int index) {
    checkSetIndex(index);
    write(index, [&](size_t& end) { encodeNull(end); });
}

void TAVOList::setEmpty(int index) { setNull(index); }

void TAVOList::setUndefined(int index) {
    checkSetIndex(index);
    write(index, [&](size_t& end) { encodeUndefined(end); });
}

// An index out of range returns false instead of throwing. Removing item 2 from items of 2, 3 and
// 2 bytes turns the offsets 0, 2, 5 into 0, 2 and the size 7 into 4; the capacity stays.
bool TAVOList::remove(int index) {
    if (index < 1 || static_cast<size_t>(index) > count()) return false;
    const size_t position = static_cast<size_t>(index) - 1;
    const auto itemStart = static_cast<size_t>(m_offsetList[position]);
    const size_t itemEnd = position + 1 < count() ? static_cast<size_t>(m_offsetList[position + 1]) : m_listSize;
    const size_t removed = itemEnd - itemStart;
    std::memmove(m_buffer.get() + itemStart, m_buffer.get() + itemEnd, m_listSize - itemEnd);
    m_offsetList.erase(m_offsetList.begin() + static_cast<std::ptrdiff_t>(position));
    for (size_t i = position; i < m_offsetList.size(); ++i)
        m_offsetList[i] = static_cast<int>(static_cast<size_t>(m_offsetList[i]) - removed);
    m_listSize -= removed;
    return true;
}

TAVOList& TAVOList::clear() {
    // Allocated before anything is changed, so a failed allocation leaves the list intact.
    // Capacity gained by growth is given up.
    std::unique_ptr<byte[]> fresh(new byte[m_initialBucketSize]);
    m_buffer = std::move(fresh);
    m_BucketSize = m_initialBucketSize;
    m_listSize = 0;
    m_offsetList.clear();
    m_currentIndex = s_EMPTY;
    return *this;
}

// ---- Comparing ----

bool TAVOList::equals(const TAVOList* other) const {
    if (other == nullptr) return false;
    if (other == this) return true;
    // Compares encoded bytes, not values, so the same number stored in two encodings is unequal.
    // The size test keeps memcmp from a null buffer, and makes a new list equal to a cleared one.
    return count() == other->count() && m_listSize == other->m_listSize &&
           (m_listSize == 0 || std::memcmp(m_buffer.get(), other->m_buffer.get(), m_listSize) == 0);
}

bool operator==(const TAVOList& a, const TAVOList& b) { return a.equals(&b); }

}  // namespace zorvo
