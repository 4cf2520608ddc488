// ListReader: walks an encoded list item by item and hands each item out
// through the DBList getters and decoders. BufferReader holds received
// messages on it; cursors and native access read their replies with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ListItem.h"
#include "ObjectRefs.h"
#include "zorvocore/MetaType.h"
#include "zorvocore/TAVOLocale.h"
#include "zorvocore/Variable.h"

namespace zorvo {

class TAVOList;

class ListReader {
public:
    static constexpr size_t s_BUFFER_SIZE = 1024;

    // Reads an owned buffer of s_BUFFER_SIZE zero bytes.
    explicit ListReader(TAVOLocale locale);
    // Reads the caller's `bufferSize` bytes, which must outlive the reader;
    // with a null `buffer` the reader owns a zeroed buffer of that size.
    // Lists beyond 2 GB do not fit the cursor's offsets and fail with 1041.
    ListReader(byte* buffer, size_t bufferSize, TAVOLocale locale);
    virtual ~ListReader();

    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    // Moves the cursor to the next item. An item whose header or payload
    // would reach past the end fails with 1035 "No more data" and leaves the
    // cursor where it was.
    virtual void next();
    // True when the cursor's payload lies beyond the end of the list. An
    // empty item that closes the list (02 01, 02 04) is still an item.
    virtual bool isPastLastItem();
    // True when the cursor is on the undefined item (01).
    virtual bool isUndefined();
    // next(), then 1035 when no item is left and 1036 when the item is the
    // undefined one (an output parameter the server did not assign).
    virtual void nextUnlessUndefined();

    // True when the next item would start at or past the end of the list.
    bool isEnd() const { return m_listitem->m_nextOffset >= static_cast<int64_t>(m_listitem->m_listBufferEnd); }
    void moveToEnd() { m_listitem->m_nextOffset = static_cast<int>(m_listitem->m_listBufferEnd); }
    // Offset of the next item.
    int getOffset() const { return m_listitem->m_nextOffset; }
    size_t getBufferSize() const { return m_bufferSize; }
    // The reader's cursor (its buffer, end and position), for code that
    // indexes items without reading them, such as result rows. Owned by the
    // reader and valid while it lives; moving it moves the reader.
    ListItem* getListItem() const { return m_listitem; }

    // Typed readers. Each steps to the next item as next() does, then reads
    // it with the reader's locale. Results that are pointers belong to the
    // caller: a Variable is released with delete, a byte array with
    // delete[]. With the borrowing option on, text and bytes in a Variable
    // point into this reader's buffer and are valid only until that buffer
    // changes (for a receive buffer, the next message), unless persist()ed.
    Variable* get();
    Variable* getVariable(MetaType type);
    // The item at `offset` (an offset getOffset() returned), decoded as get().
    Variable* getAtOffset(int offset);
    // A number beyond 64 bits fails with 1019 rather than coming out cut.
    int64_t getInt();
    size_t getSize();
    double getDouble();
    // getDouble() is not 0, or is NaN.
    bool getBool();
    // The mantissa; the power of ten through `exponent`. A value without a
    // finite decimal form (INF, NAN) fails with 1019.
    int64_t getDecimal(int& exponent);
    // Always a new array, copied even when decoded values borrow the buffer.
    byte* getBytes(size_t& bufferLen, bool& bUnicode);
    COREF getCOREF();
    WOREF getWOREF();
    UOREF getUOREF();
    std::string getAsciiString();
    std::wstring getWideString();
    std::u16string getUnicodeString();
    // A new list with one reference, the caller's, of the item's bytes, read
    // with the Unicode-server rules and compact doubles off (1031 when the
    // bytes are not a list). A null item gives an empty list.
    TAVOList* getList();

    // The same readers that, when the item read is an object reference
    // (type 25 or 26), also fill `oref` with its text.
    size_t getSize(WOREF& oref);
    size_t getSize(UOREF& oref);
    Variable* get(bool unused, WOREF& oref);
    Variable* get(bool unused, UOREF& oref);
    Variable* getVariable(MetaType type, WOREF& oref);
    Variable* getVariable(MetaType type, UOREF& oref);
    int64_t getInt(WOREF& oref);
    int64_t getInt(UOREF& oref);
    bool getBool(WOREF& oref);
    bool getBool(UOREF& oref);
    double getDouble(WOREF& oref);
    double getDouble(UOREF& oref);
    int64_t getDecimal(int& exponent, WOREF& oref);
    int64_t getDecimal(int& exponent, UOREF& oref);
    byte* getBytes(size_t& bufferLen, bool& bUnicode, WOREF& oref);
    byte* getBytes(size_t& bufferLen, bool& bUnicode, UOREF& oref);
    std::string getAsciiString(WOREF& oref);
    std::string getAsciiString(UOREF& oref);
    std::wstring getWideString(WOREF& oref);
    std::wstring getWideString(UOREF& oref);
    std::u16string getUnicodeString(WOREF& oref);
    std::u16string getUnicodeString(UOREF& oref);
    TAVOList* getList(WOREF& oref);
    TAVOList* getList(UOREF& oref);

    // Readers of nested lists. Each steps over one item as next() does and
    // returns a new reader, owned by the caller, over its own copy of the
    // bytes, so it stays valid after this reader moves on or is destroyed.
    //
    // The payload of the item as a list read with `locale`; null for a null
    // item.
    ListReader* getInnerList(TAVOLocale locale);
    // The items from offset `begin` up to the cursor's next offset (the ones
    // stepped over since `begin`), preceded by the SQL empty string item
    // 03 01 00 when `addNull` is set. Does not move the cursor.
    ListReader* getOutputParameterList(int begin, bool addNull);

protected:
    // Puts the cursor over `list` with `end` bytes, before its first item.
    void pointCursorAt(const byte* list, size_t end);

    byte* m_buffer;
    ListItem* m_listitem;
    TAVOLocale m_locale;
    size_t m_bufferSize;
    bool m_ownsBuffer;

private:
    // next(), then the item as text of kind `Text` with the reader's locale.
    template <typename Text>
    Text readText();
    // Fill `oref` from the item just read when it is an object reference
    // (with the Unicode-server rules).
    void loadWOREF(WOREF& oref);
    void loadUOREF(UOREF& oref);
    // `value`, read by a plain reader, once `oref` is loaded; an owned
    // result is released if loading fails.
    template <typename T, typename Ref>
    T withOref(T value, Ref& oref);
};

}  // namespace zorvo
