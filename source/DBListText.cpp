// The list codec's text writers: 8-bit, wide and UTF-16 text, plain or as an
// object reference, for Unicode and 8-bit servers. Text is checked before
// any byte is written, so a writer that fails leaves the list as it was.

#include "DBList.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CodePageCache.h"
#include "CoreException.h"
#include "Utils.h"

namespace zorvo {

namespace {

ListType textType(bool isOref) { return isOref ? ListType::ITEM_OREF_BYTES : ListType::ITEM_BYTES; }

// Copies the units of `str` into `out` one byte each, and tells whether
// every unit was at most `limit` (127 or 255). A unit is above the limit
// exactly when it has a bit outside that mask, so or-ing all units answers
// for the whole text in the same pass as the copy.
template <typename Char>
bool narrowCopy(byte* out, const Char* str, size_t len, uint32_t limit) {
    using Unit = std::make_unsigned_t<Char>;
    size_t i = 0;
    uint64_t bits = 0;
    if constexpr (sizeof(Char) == 1) {
#if defined(__SSE2__)
        __m128i acc1 = _mm_setzero_si128(), acc2 = _mm_setzero_si128();
        for (; i + 32 <= len; i += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(str + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(str + i + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
            acc1 = _mm_or_si128(acc1, a);
            acc2 = _mm_or_si128(acc2, b);
        }
        // Only 7-bit checks reach here (an 8-bit unit is never above 255).
        if (_mm_movemask_epi8(_mm_or_si128(acc1, acc2)) != 0) bits = 0x80;
#else
        for (; i + 8 <= len; i += 8) {
            uint64_t w;
            std::memcpy(&w, str + i, 8);
            std::memcpy(out + i, &w, 8);
            bits |= w;
        }
        bits = (bits | bits >> 32) & 0xFFFFFFFFu;
        bits = (bits | bits >> 16) & 0xFFFFu;
        bits = (bits | bits >> 8) & 0xFFu;
#endif
    }
    for (; i < len; ++i) {
        const Unit u = static_cast<Unit>(str[i]);
        bits |= u;
        out[i] = static_cast<byte>(u);
    }
    return (bits & ~uint64_t{limit}) == 0;
}

// The payload goes in first, behind the room its header needs; the header
// follows only when every unit fitted, so a refused text moves nothing.
template <typename Char>
bool stuffNarrow(const Char* str, size_t len, uint32_t limit, ListType type, byte* buffer,
                 size_t& offset) {
    if (str == nullptr) len = 0;
    byte* p = buffer + offset;
    const size_t hdr = DBList::headerSize(len);
    if (!narrowCopy(p + hdr, str, len, limit)) return false;
    DBList::addListLengthAndType(p, 0, len, type);
    offset += hdr + len;
    return true;
}

// The byte of the server code page that decodes to `c`, or -1. The tables
// map each byte to the character it decodes to; bytes that decode to their
// own value are the common case and are tried first.
int utf16CodePageByte(const CodePageCache::Utf16Table& table, uint32_t c) {
    if (c < 256 && table.defined[c] && table.unit[c] == c) return static_cast<int>(c);
    for (int b = 0; b < 256; ++b) {
        if (table.defined[b] && table.unit[b] == c) return b;
    }
    return -1;
}

// Text for an 8-bit server, through the server's code page: the payload is
// converted in place first and the header follows, so a character that does
// not convert (1025) or a code page that cannot be opened (1029) leaves the
// list as it was.
template <typename Char, typename Lookup>
void putCodePageText(const Char* str, size_t len, ListType type, byte* buffer, size_t& offset,
                     Lookup lookup) {
    byte* p = buffer + offset;
    const size_t hdr = DBList::headerSize(len);
    for (size_t i = 0; i < len; ++i) {
        const int b = lookup(static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(str[i])));
        if (b < 0) throw CoreException(ERROR_ENCODING, "Could not convert to the server code page");
        p[hdr + i] = static_cast<byte>(b);
    }
    DBList::addListLengthAndType(p, 0, len, type);
    offset += hdr + len;
}

// UTF-16 units, little-endian, as a type 2 (or 26) item. Wide characters
// above U+FFFF go as surrogate pairs.
template <typename Char>
void putUnicodeText(const Char* str, size_t len, bool isOref, byte* buffer, size_t& offset) {
    size_t units = len;
    if constexpr (sizeof(Char) == 4) {
        for (size_t i = 0; i < len; ++i) {
            const uint32_t c = static_cast<uint32_t>(str[i]);
            if (c > 0x10FFFF) throw CoreException(ERROR_ENCODING, "Character beyond U+10FFFF");
            units += c > 0xFFFF;
        }
    }
    if (!isValidUnicode(str, len)) throw CoreException(ERROR_ENCODING, "Bad surrogates");
    byte* p = buffer + offset;
    const int payload = DBList::addListLengthAndType(
        p, 0, 2 * units, isOref ? ListType::ITEM_OREF_UNICODE : ListType::ITEM_UNICODE);
    byte* out = p + payload;
    for (size_t i = 0; i < len; ++i) {
        uint32_t c = static_cast<uint32_t>(str[i]);
        if (c > 0xFFFF) {
            c -= 0x10000;
            const uint32_t high = 0xD800 + (c >> 10);
            out[0] = static_cast<byte>(high);
            out[1] = static_cast<byte>(high >> 8);
            out += 2;
            c = 0xDC00 + (c & 0x3FF);
        }
        out[0] = static_cast<byte>(c);
        out[1] = static_cast<byte>(c >> 8);
        out += 2;
    }
    offset += static_cast<size_t>(payload) + 2 * units;
}

template <typename Char>
void putWideOrUtf16(const Char* str, size_t len, byte* buffer, size_t& offset, bool isOref,
                    TAVOLocale locale) {
    if (str == nullptr) len = 0;
    const ListType type = textType(isOref);
    if (locale != Unicode) {
        if (stuffNarrow(str, len, 127, type, buffer, offset)) return;
        if constexpr (sizeof(Char) == 4) {
            const auto& table = CodePageCache::wideTable(locale);
            putCodePageText(str, len, type, buffer, offset,
                            [&table](uint32_t c) { return CodePageCache::byteOf(table, c); });
        } else {
            const auto& table = CodePageCache::utf16Table(locale);
            putCodePageText(str, len, type, buffer, offset,
                            [&table](uint32_t c) { return utf16CodePageByte(table, c); });
        }
        return;
    }
    if (stuffNarrow(str, len, 255, type, buffer, offset)) return;
    putUnicodeText(str, len, isOref, buffer, offset);
}

template <typename Char>
size_t unitCount(const Char* str) {
    size_t n = 0;
    if (str != nullptr) {
        while (str[n] != 0) ++n;
    }
    return n;
}

}  // namespace

bool DBList::stuff7BitString(const char* str, size_t len, ListType type, byte* buffer,
                             size_t& offset) {
    return stuffNarrow(str, len, 127, type, buffer, offset);
}

bool DBList::stuff7BitString(const wchar_t* str, size_t len, ListType type, byte* buffer,
                             size_t& offset) {
    return stuffNarrow(str, len, 127, type, buffer, offset);
}

bool DBList::stuff7BitString(const char16_t* str, size_t len, ListType type, byte* buffer,
                             size_t& offset) {
    return stuffNarrow(str, len, 127, type, buffer, offset);
}

bool DBList::stuff8BitString(const wchar_t* str, size_t len, ListType type, byte* buffer,
                             size_t& offset) {
    return stuffNarrow(str, len, 255, type, buffer, offset);
}

bool DBList::stuff8BitString(const char16_t* str, size_t len, ListType type, byte* buffer,
                             size_t& offset) {
    return stuffNarrow(str, len, 255, type, buffer, offset);
}

bool DBList::isSevenBit(const byte* p, size_t n) {
    size_t i = 0;
    uint64_t bits = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    }
    if (_mm_movemask_epi8(acc) != 0) return false;
#endif
    for (; i < n; ++i) bits |= p[i];
    return (bits & 0x80) == 0;
}

void DBList::set(const char* str, size_t len, byte* buffer, size_t& offset, bool isOref,
                 TAVOLocale /*locale*/) {
    if (!stuff7BitString(str, len, textType(isOref), buffer, offset)) {
        throw CoreException(ERROR_ENCODING, "Could not convert to ascii string");
    }
}

void DBList::set(const char* str, byte* buffer, size_t& offset, bool isOref, TAVOLocale locale) {
    set(str, str != nullptr ? std::strlen(str) : 0, buffer, offset, isOref, locale);
}

void DBList::set(const std::string& str, byte* buffer, size_t& offset, bool isOref,
                 TAVOLocale locale) {
    set(str.data(), str.size(), buffer, offset, isOref, locale);
}

void DBList::set(const COREF& str, byte* buffer, size_t& offset, TAVOLocale locale) {
    set(str.val.data(), str.val.size(), buffer, offset, true, locale);
}

void DBList::set(const wchar_t* str, size_t len, byte* buffer, size_t& offset, bool isOref,
                 TAVOLocale locale) {
    putWideOrUtf16(str, len, buffer, offset, isOref, locale);
}

void DBList::set(const wchar_t* str, byte* buffer, size_t& offset, bool isOref, TAVOLocale locale) {
    putWideOrUtf16(str, unitCount(str), buffer, offset, isOref, locale);
}

void DBList::set(const std::wstring& str, byte* buffer, size_t& offset, bool isOref,
                 TAVOLocale locale) {
    putWideOrUtf16(str.data(), str.size(), buffer, offset, isOref, locale);
}

void DBList::set(const WOREF& str, byte* buffer, size_t& offset, TAVOLocale locale) {
    putWideOrUtf16(str.val.data(), str.val.size(), buffer, offset, true, locale);
}

void DBList::set(const char16_t* str, size_t len, byte* buffer, size_t& offset, bool isOref,
                 TAVOLocale locale) {
    putWideOrUtf16(str, len, buffer, offset, isOref, locale);
}

void DBList::set(const char16_t* str, byte* buffer, size_t& offset, bool isOref,
                 TAVOLocale locale) {
    putWideOrUtf16(str, unitCount(str), buffer, offset, isOref, locale);
}

void DBList::set(const std::u16string& str, byte* buffer, size_t& offset, bool isOref,
                 TAVOLocale locale) {
    putWideOrUtf16(str.data(), str.size(), buffer, offset, isOref, locale);
}

void DBList::set(const UOREF& str, byte* buffer, size_t& offset, TAVOLocale locale) {
    putWideOrUtf16(str.val.data(), str.val.size(), buffer, offset, true, locale);
}

}  // namespace zorvo
