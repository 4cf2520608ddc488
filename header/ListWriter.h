// ListWriter: appends list items to a byte buffer, reserving room by a table
// of per-type size estimates before each item is written. BufferWriter
// builds messages on it; TAVOList and the cursor parameters use it directly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "DBList.h"
#include "ListItemWriters.h"
#include "ListType.h"
#include "ObjectRefs.h"
#include "zorvocore/TAVOLocale.h"
#include "zorvocore/Variable.h"

namespace zorvo {

class TAVOList;

class ListWriter {
public:
    static constexpr size_t s_BUFFER_SIZE = 1024;

    // An owned, growable buffer of s_BUFFER_SIZE zero bytes; offset 0.
    ListWriter(TAVOLocale locale, bool compactDouble);
    // With a null `buffer`: as above, but of `bufferSize` zero bytes (0 is
    // allowed; the first write then allocates what it needs). Otherwise the
    // writer appends to the caller's buffer, which it neither owns nor
    // grows and which must outlive it; the offset starts at `bufferSize`.
    ListWriter(byte* buffer, size_t bufferSize, TAVOLocale locale, bool compactDouble);
    virtual ~ListWriter();

    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    size_t getBufferSize() const { return m_bufferSize; }
    // The items written so far are the first getOffset() bytes; valid until
    // the next write (which may move the buffer) or the writer's end.
    const byte* getBuffer() const { return m_buffer; }
    int getOffset() const { return m_offset; }
    // Forgets the items written; the bytes stay.
    void clear() {
        m_offset = 0;
        m_size = 0;
    }
    void setCompactDoubleEnabled(bool enabled) { m_compactDouble = enabled; }

    // Remember the write offset, write one argument, then mark that
    // argument as passed by reference (type byte + 32).
    void save_current_offset() { m_savedOffset = m_offset; }
    void set_saved_offset_type_as_pass_by_reference();

    // Item writers. Each reserves room for its item first, so a writer over
    // a fixed buffer fails with 1043 before anything is written; a write
    // that fails leaves the offset where it was.
    void setUndefined();
    void setNull();
    void setEmpty();
    void setSQLEmptyString();
    void set(bool data);
    void set(int data) { set(static_cast<long>(data)); }
    void set(long data) {
        checkBufferSize(s_NUMBER_ROOM);
        m_offset += static_cast<int>(listitems::putInt(m_buffer + m_offset, data));
        ++m_size;
    }
    // The same 64 bits as a signed integer: 2^63 and above go out negative.
    void set(unsigned long data);
    // 0.0 and -0.0 go out as the integer zero; every other value as a full
    // 8-byte double, whatever the compact-double setting.
    void set(double data) {
        checkBufferSize(s_NUMBER_ROOM);
        byte* p = m_buffer + m_offset;
        m_offset += static_cast<int>(data == 0.0 ? listitems::putInt(p, 0)
                                                 : listitems::putDoubleBits(p, std::bit_cast<uint64_t>(data)));
        ++m_size;
    }
    // A decimal data * 10^exponent, or from digit text (optional '-').
    void set(int64_t data, int exponent);
    void set(const char* data, size_t len, int exponent);
    // Bytes as they are, type 1. A null pointer writes the null item, a
    // length of 0 the empty item; so do the text writers below.
    void set(const byte* data, size_t len);

    // 8-bit text, which must be 7-bit (1025 otherwise).
    void set(const char* data);
    void set(const char* data, size_t len);
    void set(const std::string& data);
    // Object references always go out by the Unicode-server rules.
    void set(const COREF& data);

    // Wide text, one UTF-16 unit a character (a character above U+FFFF
    // takes two), or one byte a character where the server's rules allow.
    void set(const wchar_t* data, size_t len);
    void set(const std::wstring& data);
    void setAsOref(const std::wstring& data);
    void set(const WOREF& data);
    // UTF-16 text by the same rules.
    void set(const char16_t* data, size_t len);
    void set(const std::u16string& data);
    void set(const UOREF& data);
    // The number's decimal digits as an object reference.
    void setAsOref(unsigned long long number);

    // One item holding the list's encoded bytes; an empty list writes the
    // null item. A list with compact doubles cannot go into a writer
    // without them (1037).
    void set(const TAVOList& list);

    // `count` items exactly as `items` holds them: `len` bytes that a writer
    // of the same locale put down, so writers that repeat a few fixed items
    // can encode them once.
    void setEncoded(const byte* items, size_t len, size_t count = 1) {
        checkBufferSize(len);
        byte* const out = m_buffer + m_offset;
        if (len > 16) {
            std::memcpy(out, items, len);
        } else {
            for (size_t i = 0; i < len; ++i) out[i] = items[i];
        }
        m_offset += static_cast<int>(len);
        m_size += count;
    }

    // A value by its kind: a null pointer writes the null item, a TAVOLIST
    // its list as one item, and an ARRAY its elements one after another (all
    // or, on failure, none). Kinds without an item form fail with 1034.
    void set(const Variable* value);
    void set(const Variable& value) { set(&value); }

    // Bytes reserved per element of a value of each type, before the item
    // header. Types without an entry have no item form of their own.
    static const std::map<Variable::Type, size_t>& estimateSizeMap();

    // Bytes to reserve before DBList::set writes `value` (a null pointer
    // included): never less than the writer puts down for it, whatever the
    // locale. The estimate of its type times its length with the header
    // that length needs, except that wide text counts a second unit for
    // each character above U+FFFF (written as a surrogate pair) and a list
    // reserves its own size. An ARRAY reserves the sum of its elements'.
    // The list writer and TAVOList both reserve by this, so the two cannot
    // disagree. A length beyond 2^31 - 1 is 1041.
    static size_t reservation(const Variable* value);

    // Bytes an item header needs beyond its type byte for a payload of
    // `len` bytes: 1, 3 or 7.
    static size_t getbytesForLength(size_t len) { return DBList::headerSize(len) - 1; }

protected:
    // Makes sure `additional` more bytes fit at the offset. A fixed buffer
    // that is too small fails with 1043; a list that would outgrow the
    // 32-bit offset fails with 1041.
    void checkBufferSize(size_t additional) {
        if (additional > m_bufferSize - static_cast<size_t>(m_offset)) makeRoom(additional);
    }
    // Replaces the buffer by one of at least `needed` bytes, doubling the
    // capacity; the old bytes are copied. Subclasses that keep pointers into
    // the buffer re-point them after calling this.
    virtual void growBuffer(size_t needed);

    byte* m_buffer;
    int m_offset;
    size_t m_bufferSize;
    bool m_compactDouble;
    TAVOLocale m_locale;
    size_t m_size;
    bool ownsBuffer;
    bool m_bCanRealocate;
    int m_savedOffset;

private:
    // Room reserved for an integer or double item: an 8-byte word and a
    // short header, the most either takes. The two are written inline, as
    // most items of most lists are numbers.
    static constexpr size_t s_NUMBER_ROOM = 10;
    // The growth path of checkBufferSize.
    void makeRoom(size_t additional);
    // Reserves `reserve` bytes, runs `write` at the offset and counts the item.
    template <typename Write>
    void put(size_t reserve, Write&& write);
    // 8-bit text of `len` bytes, as an object reference or not, by `locale`.
    void putChars(const char* data, size_t len, bool isOref, TAVOLocale locale);
    void putWide(const wchar_t* data, size_t len, bool isOref, TAVOLocale locale);
    void putUtf16(const char16_t* data, size_t len, bool isOref, TAVOLocale locale);
    // Room for a `len`-byte payload with its header.
    static size_t itemRoom(size_t len) { return len + 1 + getbytesForLength(len); }
};

}  // namespace zorvo
