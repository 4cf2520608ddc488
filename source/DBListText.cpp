// The list codec's text writers: 8-bit, wide and UTF-16 text, plain or as an
// object reference, for Unicode and 8-bit servers. Text is checked before
// any byte is written, so a writer that fails leaves the list as it was.

#include "DBList.h"

#include <bit>
#include <climits>
#include <cstdint>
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
        // Only 7-bit checks reach here (an 8-bit unit is never above 255), so
        // the or of the bytes by words tells it all. Short texts, the most
        // common, take one or two overlapping words rather than a byte loop.
        uint64_t high = 0;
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
        if (_mm_movemask_epi8(_mm_or_si128(acc1, acc2)) != 0) high = 0x80;
#endif
        for (; i + 8 <= len; i += 8) {
            uint64_t w;
            std::memcpy(&w, str + i, 8);
            std::memcpy(out + i, &w, 8);
            high |= w;
        }
        if (i < len && len >= 8) {
            uint64_t w;
            std::memcpy(&w, str + len - 8, 8);
            std::memcpy(out + len - 8, &w, 8);
            high |= w;
            i = len;
        } else if (len - i >= 4) {
            uint32_t first, last;
            std::memcpy(&first, str, 4);
            std::memcpy(&last, str + len - 4, 4);
            std::memcpy(out, &first, 4);
            std::memcpy(out + len - 4, &last, 4);
            high |= first | last;
            i = len;
        }
        if ((high & 0x8080808080808080ull) != 0) bits = 0x80;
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

// What one read of wide or UTF-16 text tells about it: the or of all its
// units (so whether it fits 7 or 8 bits), how many wide characters lie
// above U+FFFF, whether any lies beyond U+10FFFF, and whether any unit is a
// surrogate at all (only then must the pairs be checked one by one).
struct TextScan {
    uint32_t bits = 0;
    size_t aboveBmp = 0;
    bool beyondUnicode = false;
    bool surrogate = false;
};

bool isSurrogateUnit(uint32_t c) { return (c & 0xFFFFF800u) == 0xD800u; }

#if defined(__SSE2__)
uint32_t orLanes32(__m128i v) {
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}
#endif

// The or of all characters, and whether any is a surrogate.
template <typename Char>
void scanUnits(TextScan& scan, const Char* str, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    // Eight characters a round, in two independent halves.
    constexpr size_t perVector = 16 / sizeof(Char);
    const __m128i mask = sizeof(Char) == 4 ? _mm_set1_epi32(static_cast<int>(0xFFFFF800u))
                                           : _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i base = sizeof(Char) == 4 ? _mm_set1_epi32(0xD800) : _mm_set1_epi16(static_cast<short>(0xD800));
    __m128i bits1 = _mm_setzero_si128(), bits2 = _mm_setzero_si128();
    __m128i surrogate1 = _mm_setzero_si128(), surrogate2 = _mm_setzero_si128();
    for (; i + 2 * perVector <= len; i += 2 * perVector) {
        const auto* in = reinterpret_cast<const __m128i*>(str + i);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        bits1 = _mm_or_si128(bits1, a);
        bits2 = _mm_or_si128(bits2, b);
        if constexpr (sizeof(Char) == 4) {
            surrogate1 = _mm_or_si128(surrogate1, _mm_cmpeq_epi32(_mm_and_si128(a, mask), base));
            surrogate2 = _mm_or_si128(surrogate2, _mm_cmpeq_epi32(_mm_and_si128(b, mask), base));
        } else {
            surrogate1 = _mm_or_si128(surrogate1, _mm_cmpeq_epi16(_mm_and_si128(a, mask), base));
            surrogate2 = _mm_or_si128(surrogate2, _mm_cmpeq_epi16(_mm_and_si128(b, mask), base));
        }
    }
    const uint32_t bits = orLanes32(_mm_or_si128(bits1, bits2));
    scan.bits = sizeof(Char) == 4 ? bits : (bits | bits >> 16) & 0xFFFFu;
    scan.surrogate = orLanes32(_mm_or_si128(surrogate1, surrogate2)) != 0;
#endif
    for (; i < len; ++i) {
        const uint32_t c = static_cast<std::make_unsigned_t<Char>>(str[i]);
        scan.bits |= c;
        scan.surrogate |= isSurrogateUnit(c);
    }
}

// The or of all wide characters, alone.
uint32_t orOfUnits(const wchar_t* str, size_t len) {
    size_t i = 0;
    uint32_t bits = 0;
#if defined(__SSE2__)
    __m128i bits1 = _mm_setzero_si128(), bits2 = _mm_setzero_si128();
    for (; i + 8 <= len; i += 8) {
        const auto* in = reinterpret_cast<const __m128i*>(str + i);
        bits1 = _mm_or_si128(bits1, _mm_loadu_si128(in));
        bits2 = _mm_or_si128(bits2, _mm_loadu_si128(in + 1));
    }
    bits = orLanes32(_mm_or_si128(bits1, bits2));
#endif
    for (; i < len; ++i) bits |= static_cast<uint32_t>(str[i]);
    return bits;
}

// Wide characters above U+FFFF, and whether any is beyond U+10FFFF: only
// text whose or of characters passes U+FFFF has any, so only that text
// takes this second read.
void countAboveBmp(TextScan& scan, const wchar_t* str, size_t len) {
    if (scan.bits <= 0xFFFF) return;
    for (size_t i = 0; i < len; ++i) {
        const uint32_t c = static_cast<uint32_t>(str[i]);
        scan.aboveBmp += c > 0xFFFF;
        scan.beyondUnicode |= c > 0x10FFFF;
    }
}

TextScan scanText(const wchar_t* str, size_t len) {
    static_assert(sizeof(wchar_t) == 4);
    TextScan scan;
    scanUnits(scan, str, len);
    countAboveBmp(scan, str, len);
    return scan;
}

TextScan scanText(const char16_t* str, size_t len) {
    TextScan scan;
    scanUnits(scan, str, len);
    return scan;
}

// Units known to fit a byte, one byte each.
template <typename Char>
void narrowWrite(byte* out, const Char* str, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(Char) == 4) {
        for (; i + 16 <= len; i += 16) {
            const auto* in = reinterpret_cast<const __m128i*>(str + i);
            const __m128i lo = _mm_packs_epi32(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
            const __m128i hi = _mm_packs_epi32(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
        }
    } else {
        for (; i + 16 <= len; i += 16) {
            const auto* in = reinterpret_cast<const __m128i*>(str + i);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packus_epi16(_mm_loadu_si128(in), _mm_loadu_si128(in + 1)));
        }
    }
#endif
    for (; i < len; ++i) out[i] = static_cast<byte>(str[i]);
}

// Text whose units all fit a byte, as the 8-bit item: payload, then header.
template <typename Char>
void putNarrow(const Char* str, size_t len, ListType type, byte* buffer, size_t& offset) {
    byte* p = buffer + offset;
    const size_t hdr = DBList::headerSize(len);
    narrowWrite(p + hdr, str, len);
    DBList::addListLengthAndType(p, 0, len, type);
    offset += hdr + len;
}

// Units known to be at most U+FFFF, as little-endian UTF-16.
template <typename Char>
void utf16Write(byte* out, const Char* str, size_t len) {
    size_t i = 0;
    if constexpr (sizeof(Char) == 2) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, str, 2 * len);
            return;
        }
    }
#if defined(__SSE2__)
    if constexpr (sizeof(Char) == 4) {
        // Shifted by 0x8000 each value fits a signed 16-bit lane, so the
        // saturating pack keeps it; the shift is undone afterwards.
        const __m128i shift32 = _mm_set1_epi32(0x8000);
        const __m128i shift16 = _mm_set1_epi16(INT16_MIN);
        for (; i + 8 <= len; i += 8) {
            const auto* in = reinterpret_cast<const __m128i*>(str + i);
            const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(_mm_loadu_si128(in), shift32),
                                                   _mm_sub_epi32(_mm_loadu_si128(in + 1), shift32));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_xor_si128(packed, shift16));
        }
    }
#endif
    for (; i < len; ++i) {
        const uint32_t c = static_cast<uint32_t>(str[i]);
        out[2 * i] = static_cast<byte>(c);
        out[2 * i + 1] = static_cast<byte>(c >> 8);
    }
}

// UTF-16 units, little-endian, as a type 2 (or 26) item. Wide characters
// above U+FFFF go as surrogate pairs.
template <typename Char>
void putUnicodeText(const Char* str, size_t len, const TextScan& scan, bool isOref, byte* buffer,
                    size_t& offset) {
    if (scan.beyondUnicode) throw CoreException(ERROR_ENCODING, "Character beyond U+10FFFF");
    if (scan.surrogate && !isValidUnicode(str, len)) throw CoreException(ERROR_ENCODING, "Bad surrogates");
    const size_t units = len + scan.aboveBmp;
    byte* p = buffer + offset;
    const int payload = DBList::addListLengthAndType(
        p, 0, 2 * units, isOref ? ListType::ITEM_OREF_UNICODE : ListType::ITEM_UNICODE);
    byte* out = p + payload;
    if (scan.aboveBmp == 0) {
        utf16Write(out, str, len);
    } else {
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
    }
    offset += static_cast<size_t>(payload) + 2 * units;
}

// One read of the text decides its form; only then is anything written.
template <typename Char>
void putWideOrUtf16(const Char* str, size_t len, byte* buffer, size_t& offset, bool isOref,
                    TAVOLocale locale) {
    if (str == nullptr) len = 0;
    const ListType type = textType(isOref);
    const TextScan scan = scanText(str, len);
    if (locale != Unicode) {
        if (scan.bits <= 127) return putNarrow(str, len, type, buffer, offset);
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
    if (scan.bits <= 255) return putNarrow(str, len, type, buffer, offset);
    putUnicodeText(str, len, scan, isOref, buffer, offset);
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

size_t DBList::utf16Units(const wchar_t* str, size_t len) {
    if (str == nullptr) return len;
    TextScan scan;
    scan.bits = orOfUnits(str, len);
    countAboveBmp(scan, str, len);
    return len + scan.aboveBmp;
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
