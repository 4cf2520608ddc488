// The list codec's text writers: 8-bit, wide and UTF-16 text, plain or as an
// object reference, for Unicode and 8-bit servers. Text is checked before
// any byte is written, so a writer that fails leaves the list as it was.

#include "DBList.h"

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CoreException.h"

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

}  // namespace zorvo
