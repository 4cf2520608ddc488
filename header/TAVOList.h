// TAVOList: a free-standing list in the server's list format that the host
// creates, edits, compares and prints without a connection. It keeps the
// encoded items themselves, so it can be nested into a message or another
// list as one item. Reached by the host through zorvocore_executeTAVOList;
// the list decoders and ListReader::getList build lists from received bytes.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ListItem.h"
#include "zorvocore/CoreObject.h"
#include "zorvocore/MetaType.h"
#include "zorvocore/TAVOLocale.h"
#include "zorvocore/Variable.h"

namespace zorvo {

// Positions are 1-based. Every mutating operation either succeeds or throws
// and leaves the list exactly as it was (bytes, offsets and capacity).
// A list is used by one thread at a time.
class TAVOList : public CoreObject {
public:
    static constexpr int s_EMPTY = -1;
    static constexpr size_t m_initialBucketSize = 1024;  // capacity after clear()

    // An empty list; the buffer is allocated at the first write.
    TAVOList(TAVOLocale locale, bool compactDouble);
    // A deep copy whose capacity is the other list's size.
    TAVOList(const TAVOList& other);
    // A list of a copy of `bufferLen` encoded bytes, which must be whole
    // items back to back (1031 ERROR_NOT_LIST otherwise). A null buffer or a
    // length of 0 gives an empty list.
    TAVOList(const byte* buffer, size_t bufferLen, TAVOLocale locale, bool compactDouble);
    ~TAVOList() override;

    TAVOList& operator=(const TAVOList&) = delete;

    TAVOLocale getCharSet() const { return m_locale; }
    void setCharSet(TAVOLocale locale) { m_locale = locale; }
    bool isCompactDoubleEnabled() const { return m_compactDouble; }
    void setCompactDouble(bool enable) { m_compactDouble = enable; }

    // Encoded size in bytes, and number of items.
    size_t size() const { return m_listSize; }
    size_t count() const { return m_offsetList.size(); }

    // A new[] copy of the encoded bytes that the caller releases with
    // delete[]; null when the list has never held a buffer.
    byte* getBuffer() const;
    // A new BYTES value owning a copy of the encoded bytes.
    Variable* bytesValue() const;
    // A new TAVOLIST value that takes over `list`'s only reference; when
    // building the value fails, the list is released.
    static Variable* newValue(TAVOList* list);
    // The encoded bytes themselves, valid until the list next changes; null
    // when the list has never held a buffer.
    const byte* data() const { return m_buffer.get(); }

    // The item at `index` decoded by `type` with the list's locale, as a new
    // Variable the caller owns (it always owns its bytes, since the list's
    // buffer moves when the list changes). 1032 for a position outside the list.
    Variable* get(int index, MetaType type);

    // Appends `value`: NONE as the undefined item 01, a null pointer as the
    // null item 02 01, a TAVOLIST as one item holding the nested list's bytes
    // (1037 when the nested list has compact doubles and this one has not),
    // an ARRAY as one item per element (a NONE element as 01, a null element
    // as 02 01), anything else by the Variable item writer. Values without an
    // item form (objects, references, metatypes) fail with 1034.
    void add(const Variable* value);
    void addNull();
    void addEmpty();
    void addUndefined();

    // Replaces the item at `index` by `value`, written as add() writes it (an
    // ARRAY puts its elements at index, index + 1, ...). An index beyond the
    // count first pads the list with undefined items; padding that would take
    // the list past 2^31 - 1 bytes is 1041, before anything is allocated.
    // 1032 for an index below 1.
    void set(int index, const Variable* value);
    void setNull(int index);
    void setEmpty(int index);
    void setUndefined(int index);

    // Removes the item at `index`; false, changing nothing, when there is none.
    bool remove(int index);
    // Removes every item; the capacity goes back to 1024 bytes.
    TAVOList& clear();

    // Same count, size and bytes.
    bool equals(const TAVOList* other) const;

    // "$lb(" then the items separated by "," then ")". A null item prints
    // "", a byte item that holds a whole list prints as that list (read with
    // locale 0), anything else as its Variable::toString().
    std::wstring toString() const;

    // Bytes reserved per element of a value of each type before it is
    // written. DATE, TIME and DATETIME reserve one byte a character; the
    // other types without an entry reserve nothing of their own.
    static const std::map<Variable::Type, size_t>& estimateSizeMap();

private:
    // Runs `items`, which writes items past the bytes in use (from the
    // offset it is given, recording each item's start in m_offsetList),
    // then moves what it wrote into place: appended when `index` is 0,
    // after undefined items that pad the list to `index` - 1 when `index`
    // is beyond the count, else in place of the item at `index`. A failing
    // `items` leaves the list as it was.
    template <typename Encode>
    void write(int index, Encode&& items);
    // Writers used by `items`: each makes room first and records its item.
    void encode(const Variable* value, size_t& end);
    void encodeUndefined(size_t& end);
    void encodeNull(size_t& end);
    // The buffer, grown so that `additional` bytes fit at `end`.
    byte* reserve(size_t end, size_t additional);
    // 1032 unless `index` is a position of the list.
    void checkPosition(int index) const;

    std::unique_ptr<byte[]> m_buffer;
    std::vector<int> m_offsetList;   // start of every item, in position order
    size_t m_BucketSize;             // capacity of m_buffer
    size_t m_listSize;               // bytes in use
    int m_currentIndex;              // position of the item last read, less one
    TAVOLocale m_locale;
    bool m_compactDouble;
};

bool operator==(const TAVOList& a, const TAVOList& b);

}  // namespace zorvo
