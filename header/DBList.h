// DBList: the item-level functions of the list format (walking items, their
// headers, writing and reading each kind of value) and the two load-time
// locale tables used to convert 8-bit server text.
#pragma once

#include "ListItem.h"
#include "ObjectRefs.h"

#include <map>
#include <string>

#include "zorvocore/TAVOLocale.h"

namespace zorvo {

class DBList {
public:
    DBList() = delete;

    // ---- Locale tables ----

    // For each server character set: the platform locale whose wide ctype
    // facet converts its 8-bit text to wide text (toUnixLocale), and the iconv
    // code set that converts it to UTF-16 (toICONVLocale). 44 entries each;
    // UTF_8 has none, so at() on it throws std::out_of_range. The name
    // "unknown" marks a character set that has no such conversion. Built on
    // first use (safe during static initialisation of other files), read-only
    // afterwards and readable from any thread without a lock.
    static const std::map<TAVOLocale, std::string>& toUnixLocale();
    static const std::map<TAVOLocale, std::string>& toICONVLocale();

    // ---- end of locale tables ----

    // ---- List items ----
    //
    // Writers put one item at `offset` in `buffer` and move `offset` past it.
    // They never check capacity: the caller reserves room first. A writer
    // that throws leaves `offset` where it was (bytes past it may have been
    // overwritten). Readers take the payload of the item a ListItem is on.

    // Item walking. getListElement decodes the item at it->m_nextOffset into
    // the cursor and returns the offset of the item after it. The header and
    // the whole payload must lie inside [0, it->m_listBufferEnd); otherwise
    // it throws 1035 "No more data" and leaves the cursor unchanged. A next
    // offset of -1 (a buffer that starts with a message header) becomes 14
    // and nothing is decoded.
    static int getListElement(ListItem* it);
    // True when `buffer` holds nothing but whole items, back to back.
    static bool isList(const byte* buffer, size_t listSize);
    // Offset of the item after the one at `iOffset`, or -1 when that item
    // does not lie inside the first `listSize` bytes.
    static int next(const byte* buffer, int iOffset, size_t listSize);
    // The same for a list this process wrote or one isList accepted; -1 for
    // a 32-bit length of 0.
    static int next(const byte* buffer, int iOffset);
    // Writes the header for a `len`-byte payload at `off`; returns the
    // payload's offset.
    static int addListLengthAndType(byte* buffer, int off, size_t len, ListType type);
    // Header size (1, 3 or 7 length bytes, plus the type byte) for a payload.
    static size_t headerSize(size_t len) { return len <= 253 ? 2 : len <= 65534 ? 4 : 8; }

    // Special items.
    static void setUndefined(byte* buffer, size_t& offset);
    static void setNull(byte* buffer, size_t& offset);
    static void setEmpty(byte* buffer, size_t& offset);
    static void setSQLEmptyString(byte* buffer, size_t& offset);

    // Numbers.
    static void set(const bool& Value, byte* buffer, size_t& offset);
    static void set(const int64_t& iValue, byte* buffer, size_t& offset);
    // The same 64 bits as a signed value: 2^63 and up are written negative.
    static void set(const size_t& iValue, byte* buffer, size_t& offset);
    static void set(const double& Value, byte* buffer, size_t& offset, bool compDouble);
    static void set(const float& Value, byte* buffer, size_t& offset, bool compDouble);
    // A decimal iValue * 10^scale.
    static void set(const int64_t& iValue, const int scale, byte* buffer, size_t& offset);
    // A decimal from digit text (optional '-', digits) times 10^scale; the
    // texts NAN, -NAN, INF and -INF give the double of that name.
    static void set(const char* iValue, const size_t strlen, const int scale, byte* buffer,
                    size_t& offset);
    static void set(const std::string& iValue, const int scale, byte* buffer, size_t& offset);

    static void stuffInt(const int64_t& intValue, byte* buffer, size_t& offset);
    static void stuffRawInt(const int64_t& intValue, size_t length, byte* buffer, size_t& offset);
    static size_t getPosIntLength(int64_t value);
    static size_t getNegIntLength(int64_t value);

    // Bytes as they are: type 2 (26 with isOref) when bUnicode, else 1 (25).
    static void set(const byte* str, size_t len, bool bUnicode, byte* buffer, size_t& offset,
                    bool isOref);

    // 8-bit text, which must be 7-bit: a byte of 0x80 or more is 1025 and
    // nothing is written. Type 25 with isOref, else 1. The locale is unused.
    static void set(const char* str, size_t len, byte* buffer, size_t& offset, bool isOref,
                    TAVOLocale locale);
    static void set(const char* str, byte* buffer, size_t& offset, bool isOref, TAVOLocale locale);
    static void set(const std::string& str, byte* buffer, size_t& offset, bool isOref,
                    TAVOLocale locale);
    static void set(const COREF& str, byte* buffer, size_t& offset, TAVOLocale locale);

    // One byte a character, when every character is at most 127 (7-bit) or
    // 255 (8-bit); otherwise false, with nothing written.
    static bool stuff7BitString(const char* str, size_t len, ListType type, byte* buffer,
                                size_t& offset);
    static bool stuff7BitString(const wchar_t* str, size_t len, ListType type, byte* buffer,
                                size_t& offset);
    static bool stuff7BitString(const char16_t* str, size_t len, ListType type, byte* buffer,
                                size_t& offset);
    static bool stuff8BitString(const wchar_t* str, size_t len, ListType type, byte* buffer,
                                size_t& offset);
    static bool stuff8BitString(const char16_t* str, size_t len, ListType type, byte* buffer,
                                size_t& offset);

    // Adds the by-reference mark to the item that begins at `offset`.
    static void set_saved_offset_type_as_pass_by_reference(byte* buffer, size_t offset);

    // Payload readers: no conversion; a wrong type is 1002, a payload longer
    // than the result's word is 1033.
    static void read(double& returnValue, const byte* cur_pointer, size_t iLen, ListType type);
    static void read(int64_t& returnValue, const byte* cur_pointer, size_t iLen, ListType type);
    static void read(int64_t& returnIntValue, int& returnExpValue, const byte* cur_pointer,
                     size_t iLen, ListType type);


    // Text payloads (types 1 and 25 for 8-bit text, 2 and 26 for UTF-16).
    // Pointer results are new arrays with a terminating 0, freed with
    // delete[] by the caller; with the borrowing option on, the 8-bit form
    // instead points at the payload itself (not terminated), valid only as
    // long as the list buffer. A null destination is 1002.
    static void read(const char** returnValue, size_t& strSize, const byte* cur_pointer,
                     size_t iLen, ListType type);
    static void read(std::string& returnValue, const byte* cur_pointer, size_t iLen, ListType type);
    // One wide character per 16-bit unit; surrogates are not combined.
    static void read(const wchar_t** returnValue, size_t& strSize, const byte* cur_pointer,
                     size_t iLen, ListType type);
    static void read(std::wstring& returnValue, const byte* cur_pointer, size_t iLen,
                     ListType type);
    static void read(const char16_t** returnValue, size_t& strSize, const byte* cur_pointer,
                     size_t iLen, ListType type);
    static void read(std::u16string& returnValue, const byte* cur_pointer, size_t iLen,
                     ListType type);
    static void read(COREF& returnValue, const byte* cur_pointer, size_t iLen, ListType type);
    static void read(WOREF& returnValue, const byte* cur_pointer, size_t iLen, ListType type);
    static void read(UOREF& returnValue, const byte* cur_pointer, size_t iLen, ListType type);

    // ---- end of list items ----
};

}  // namespace zorvo
