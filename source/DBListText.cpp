// The list codec's text writers: 8-bit, wide and UTF-16 text, plain or as an
// object reference, for Unicode and 8-bit servers. Text is checked before
// any byte is written, so a writer that fails leaves the list as it was.

#include "DBList.h"

#include <cstring>

#include "CoreException.h"

namespace zorvo {

namespace {

ListType textType(bool isOref) { return isOref ? ListType::ITEM_OREF_BYTES : ListType::ITEM_BYTES; }

template <typename Char>
bool allAtMost(const Char* str, size_t len, uint32_t limit) {
    // Or-ing the units keeps the loop branch-free for the common short texts.
    uint32_t over = 0;
    for (size_t i = 0; i < len; ++i) {
        over |= static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(str[i])) > limit;
    }
    return over == 0;
}

template <typename Char>
bool stuffNarrow(const Char* str, size_t len, uint32_t limit, ListType type, byte* buffer,
                 size_t& offset) {
    if (str == nullptr) len = 0;
    if (!allAtMost(str, len, limit)) return false;
    byte* p = buffer + offset;
    const int payload = DBList::addListLengthAndType(p, 0, len, type);
    if constexpr (sizeof(Char) == 1) {
        if (len != 0) std::memcpy(p + payload, str, len);
    } else {
        for (size_t i = 0; i < len; ++i) p[payload + i] = static_cast<byte>(str[i]);
    }
    offset += static_cast<size_t>(payload) + len;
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
