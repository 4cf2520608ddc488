// The core's free helpers: surrogate checks, base64, UTF-8 <-> wide text,
// the credential scramblers, the library closer and little-endian reads.

#include "Utils.h"

#include <cwctype>

#include <dlfcn.h>

#include "CoreException.h"

namespace zorvo {

namespace {

// The two halves of a UTF-16 surrogate pair: a high unit comes first, a low unit second. Neither
// is a character by itself, so the UTF-8 reader also uses these tests to refuse encoded
// surrogates.
bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

template <typename Unit>
bool validSurrogates(const Unit* str, size_t strLen) {
    // The length is tested before the pointer, so an empty text passes even when str is null,
    // while null with a length fails.
    if (strLen == 0) return true;
    if (!str) return false;
    for (size_t i = 0; i < strLen; ++i) {
        if (!isHighSurrogate(static_cast<uint32_t>(str[i]))) continue;
        // The end test comes first, so a high surrogate in last place fails without str[i + 1]
        // being read.
        if (i + 1 == strLen || !isLowSurrogate(static_cast<uint32_t>(str[i + 1]))) return false;
        ++i;
    }
    return true;
}

// Returns the six-bit value of a base64 digit, or -1, which base64Decode takes as the end of the
// data.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// XORs with the mask, adds the low byte of the position, then rotates the eight bits right. Each
// step can be undone, and because of the position equal bytes at different places usually give
// different results.
uint8_t scrambleByte(uint8_t value, size_t position) {
    const uint8_t mixed = static_cast<uint8_t>((value ^ s_SCRAMBLE_MASK) + (position & 0xFF));
    return static_cast<uint8_t>((mixed >> s_SCRAMBLE_ROTATION) | (mixed << (8 - s_SCRAMBLE_ROTATION)));
}

// The size of the code point picks one to four bytes. U+20AC takes three: 0xE0 | 2, 0x80 | 2 and
// 0x80 | 0x2C give E2 82 AC. Callers must rule out surrogates and values above U+10FFFF first.
void appendUtf8(uint32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

[[noreturn]] void invalidUtf8() { throw CoreException(ERROR_ENCODING, "Invalid UTF-8 text"); }

}  // namespace

bool isValidUnicode(const wchar_t* str, size_t strLen) { return validSurrogates(str, strLen); }

bool isValidUnicode(const char16_t* str, size_t strLen) { return validSurrogates(str, strLen); }

std::string base64Decode(const std::string& encodedString) {
    std::string decoded;
    decoded.reserve(encodedString.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (unsigned char c : encodedString) {
        const int value = base64Value(c);
        if (value < 0) break;  // '=' or any other character ends the data
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            decoded += static_cast<char>(group >> 16);
            decoded += static_cast<char>(group >> 8);
            decoded += static_cast<char>(group);
            group = 0;
            count = 0;
        }
    }
    // Leftover digits hold whole bytes plus padding bits, which the shifts drop. "TWE=" stops with
    // count 3 and group 79236: >> 10 gives 77 ('M') and >> 2 ends in byte 97 ('a'). A single
    // leftover digit has too few bits for a byte and adds nothing.
    if (count == 2) {
        decoded += static_cast<char>(group >> 4);
    } else if (count == 3) {
        decoded += static_cast<char>(group >> 10);
        decoded += static_cast<char>(group >> 2);
    }
    return decoded;
}

void UTF16wideStringtoUTF8(const std::wstring& widestring, std::string& utf8string) {
    // Built in a local and swapped in at the end, so utf8string keeps its old content if a bad
    // character throws.
    std::string out;
    out.reserve(widestring.size() * 3 + 1);
    for (size_t i = 0; i < widestring.size(); ++i) {
        uint32_t unit = static_cast<uint32_t>(widestring[i]);
        if (unit > 0x10FFFF) throw CoreException(ERROR_ENCODING, "Character beyond U+10FFFF");
        if (isLowSurrogate(unit)) throw CoreException(ERROR_ENCODING, "Bad surrogates");
        if (isHighSurrogate(unit)) {
            const uint32_t next = i + 1 < widestring.size() ? static_cast<uint32_t>(widestring[i + 1]) : 0;
            if (!isLowSurrogate(next)) throw CoreException(ERROR_ENCODING, "Bad surrogates");
            // Joins a pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600. The extra ++i then steps over the low half.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        }
        appendUtf8(unit, out);
    }
    utf8string.swap(out);
}

void UTF8toUC2wideString(const std::string& utf8string, std::wstring& widestring) {
    std::wstring out;
    out.reserve(utf8string.size() + 1);
    const size_t size = utf8string.size();
    for (size_t i = 0; i < size;) {
        const auto lead = static_cast<unsigned char>(utf8string[i]);
        uint32_t codePoint;
        size_t extra;
        // The smallest code point that needs this many bytes. It exposes overlong forms: E0 80 80
        // decodes to 0, below 0x800, and is refused.
        uint32_t minimum;
        if (lead < 0x80) {
            codePoint = lead, extra = 0, minimum = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            codePoint = lead & 0x1F, extra = 1, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            codePoint = lead & 0x0F, extra = 2, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            codePoint = lead & 0x07, extra = 3, minimum = 0x10000;
        } else {
            invalidUtf8();
        }
        // i is below size here, so the subtraction cannot wrap. The check keeps the loop below
        // from reading past a sequence cut short.
        if (extra > size - i - 1) invalidUtf8();
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8string[i + k]);
            if ((next & 0xC0) != 0x80) invalidUtf8();
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || isHighSurrogate(codePoint) || isLowSurrogate(codePoint))
            invalidUtf8();
        // Code points above U+FFFF are written as two surrogate units, even where wchar_t could
        // hold them in one.
        if (codePoint >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(codePoint);
        }
        i += extra + 1;
    }
    // The terminator is part of the result, so widestring.size() is one more than the number of
    // text units.
    out += L'\0';
    widestring.swap(out);
}

// Writes the scrambled bytes in reverse order, keyed by their output position. The output needs
// room for len units, gets no terminator and must not overlap the input, since its end is written
// while that part of the input is still unread.
void multiByteEncode(size_t len, const char* ipnt, wchar_t* opnt) {
    for (size_t i = 0; i < len; ++i) {
        const size_t position = len - 1 - i;
        opnt[position] = static_cast<wchar_t>(scrambleByte(static_cast<uint8_t>(ipnt[i]), position));
    }
}

void unicodeEncode(size_t len, const wchar_t* ipnt, wchar_t* opnt) {
    for (size_t i = 0; i < len; ++i) {
        const size_t position = len - 1 - i;
        const auto unit = static_cast<uint32_t>(ipnt[i]);
        // Scrambles the low byte alone and carries bits 8 to 15 over unchanged.
        opnt[position] = static_cast<wchar_t>((unit & 0xFF00) | scrambleByte(static_cast<uint8_t>(unit), position));
    }
}

void obfuscate(const char* b, const char* e, char* o) {
    // A null or empty range leaves o untouched.
    if (!b || !e || e <= b) return;
    const size_t len = static_cast<size_t>(e - b);
    for (size_t i = 0; i < len; ++i) {
        const size_t position = len - 1 - i;
        o[position] = static_cast<char>(scrambleByte(static_cast<uint8_t>(b[i]), position));
    }
}

bool closeLibrary(void* x) { return x == nullptr || dlclose(x) == 0; }

// Bytes FE FF give 0xFFFE, which the cast turns into -2.
int16_t as2ByteInt(const unsigned char* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

int32_t as4ByteInt(const unsigned char* p) {
    // Widened to unsigned before shifting, because a top byte of 0x80 or more shifted by 24 would
    // overflow a signed int.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Accepts leading white space, one optional sign and then digits up to the end, so trailing blanks
// fail. value is written on success and left alone otherwise.
bool parseWholeInteger(const std::wstring& text, int64_t& value) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    const bool negative = i < text.size() && text[i] == L'-';
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    if (i == text.size()) return false;
    // Accumulated as a negative number, whose range reaches INT64_MIN.
    int64_t result = 0;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c < L'0' || c > L'9') return false;
        const int digit = c - L'0';
        // Tests for overflow before it can happen. At -922337203685477580 the digit 8 gives a
        // limit of -922337203685477580 and passes, reaching INT64_MIN; the digit 9 gives
        // -922337203685477579 and fails.
        if (result < (INT64_MIN + digit) / 10) return false;
        result = result * 10 - digit;
    }
    // INT64_MIN has no positive counterpart, so without a minus sign the number is out of range
    // and must not be negated.
    if (!negative && result == INT64_MIN) return false;
    value = negative ? result : -result;
    return true;
}

}  // namespace zorvo
