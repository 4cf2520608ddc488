// DBList: the item-level functions of the list format (walking items, their
// headers, writing and reading each kind of value) and the two load-time
// locale tables used to convert 8-bit server text.
#pragma once

#include "ListItem.h"
#include "ObjectRefs.h"
#include "zorvocore/MetaType.h"
#include "zorvocore/Variable.h"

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
    // it throws 1035 "No more data" and leaves the cursor unchanged (an item
    // reaching past 2^31 - 1 bytes, which int offsets cannot hold, counts as
    // outside; so does a 32-bit length of 0). A next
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

    // Wide text, one UTF-16 unit a character (a character above U+FFFF
    // becomes a surrogate pair; above U+10FFFF is 1025). On an 8-bit server
    // (locale not 0) 7-bit text goes as it is and other text through the
    // server's code page: a character the code page lacks is 1025, a code
    // page that cannot be opened 1029. On a Unicode server text within
    // Latin-1 goes one byte a character, other text as UTF-16 (type 2, or 26
    // with isOref) after the surrogate check (1025 "Bad surrogates"). Nothing
    // is written when a writer throws.
    static void set(const wchar_t* str, size_t len, byte* buffer, size_t& offset, bool isOref,
                    TAVOLocale locale);
    static void set(const wchar_t* str, byte* buffer, size_t& offset, bool isOref,
                    TAVOLocale locale);
    static void set(const std::wstring& str, byte* buffer, size_t& offset, bool isOref,
                    TAVOLocale locale);
    static void set(const WOREF& str, byte* buffer, size_t& offset, TAVOLocale locale);
    // UTF-16 text, by the same rules.
    static void set(const char16_t* str, size_t len, byte* buffer, size_t& offset, bool isOref,
                    TAVOLocale locale);
    static void set(const char16_t* str, byte* buffer, size_t& offset, bool isOref,
                    TAVOLocale locale);
    static void set(const std::u16string& str, byte* buffer, size_t& offset, bool isOref,
                    TAVOLocale locale);
    static void set(const UOREF& str, byte* buffer, size_t& offset, TAVOLocale locale);
    // UTF-16 units wide text takes: one a character, and a second for each
    // character above U+FFFF (a surrogate pair). A null `str` takes `len`.
    static size_t utf16Units(const wchar_t* str, size_t len);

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

    // Shared empty texts, handed out (never freed) where a borrowed empty
    // result is wanted.
    static constexpr char emptyString[1] = {};
    static constexpr wchar_t emptyWString[1] = {};

    // True when every byte is below 0x80.
    static bool isSevenBit(const byte* p, size_t n);

    // The value `item` as list items (an ARRAY as its elements one after
    // another, a null pointer as the null item). A kind with no item form
    // is 1034.
    static void set(const Variable* item, byte* buffer, size_t& offset, TAVOLocale locale,
                    bool compDouble);

    // Item getters: convert whatever item `it` is on into the requested
    // form. A type the getter cannot convert is 1033 "type detected : N".
    // A getter that throws leaves no owned result behind.
    //
    // A number beyond 64 bits leaves its digits in `bigint` (the returned
    // number is then meaningless); NaN is 1023 and infinity 1024.
    static void get(int64_t& Return, std::string& bigint, ListItem* it);
    // The same, where a number beyond 64 bits is 1019 rather than digit
    // text; the size form keeps the same 64 bits.
    static int64_t getInt64(ListItem* it);
    static void get(size_t& Return, ListItem* it);
    static void get(double& Return, ListItem* it);
    // A decimal: mantissa and exponent, or the text of a value without a
    // decimal form (INF, NAN, -0, an overflow) in `notFinite`.
    static void get(int64_t& Return, int& exponent, std::string& notFinite, ListItem* it);
    static void get(bool& Return, ListItem* it);
    // 8-bit text of a text item (a Unicode item is 1025), or the number text
    // of a numeric one. The result is a new[] array with a terminating NUL,
    // except that with the borrowing option on, a text item's result points
    // into the list buffer instead. `owned`, when given, says which it is:
    // delete[] the result exactly when it is true.
    static void get(const char** str, size_t& strSize, ListItem* it, TAVOLocale locale,
                    bool* owned = nullptr);
    static void get(std::string& str, ListItem* it, TAVOLocale locale);
    static void get(COREF& str, ListItem* it, TAVOLocale locale);
    // The payload bytes of a text or Unicode item (bUnicode tells which), or
    // the number text of a numeric item. Ownership as for the 8-bit text.
    static void get(const byte** Return, size_t& iLength, ListItem* it, bool& bUnicode,
                    bool* owned = nullptr);
    // Wide or UTF-16 text: 8-bit text decoded with the server's code page,
    // Unicode items after the surrogate check (1025 "Bad surrogates"), number
    // text widened. Always a new[] array with a terminating 0.
    static void get(const wchar_t** wstr, size_t& wstrSize, ListItem* it, TAVOLocale locale);
    static void get(const char16_t** ustr, size_t& ustrSize, ListItem* it, TAVOLocale locale);
    static void get(std::wstring& wstr, ListItem* it, TAVOLocale locale);
    static void get(WOREF& wstr, ListItem* it, TAVOLocale locale);
    static void get(std::u16string& ustr, ListItem* it, TAVOLocale locale);
    static void get(UOREF& ustr, ListItem* it, TAVOLocale locale);

    // Decoders into a new Variable, which the caller owns and deletes. With
    // the borrowing option on, text and byte values may borrow the list
    // buffer: they are valid only as long as it is (persist() them to keep
    // them longer). The natural decoding picks the kind from the item's type;
    // with asBytes every item gives its payload as BYTES.
    static Variable* get(ListItem* it, TAVOLocale locale, bool asBytes);
    // The decoding by the kind the caller asks for. The undefined item is
    // NONE whatever is asked; so is the null item for TUPLE and the values
    // above TIME. Any other item asked for a MetaType without a decoding
    // (TUPLE, values above TIME or below NONE) is 1029.
    static Variable* get(MetaType type, ListItem* it, TAVOLocale locale, bool asBytes);

    // ---- end of list items ----
};

}  // namespace zorvo
