// CodePageCache: the one place where the text conversions reach the platform's
// named locales and iconv. Each server code page is turned, on first use, into
// a table of what every byte value decodes to; the text conversions of
// TypeConversions read those tables.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "zorvocore/TAVOLocale.h"

namespace zorvo {

class CodePageCache {
public:
    CodePageCache() = delete;

    // What each byte value widens to through the platform locale that
    // DBList::toUnixLocale names; a byte the code page does not define gives
    // U+FFFD.
    using WideTable = std::array<wchar_t, 256>;

    // What each byte value converts to through iconv from the code set that
    // DBList::toICONVLocale names; `defined` is false for a byte that the code
    // set has no character for (its unit is then 0).
    struct Utf16Table {
        std::array<char16_t, 256> unit{};
        std::bitset<256> defined;
    };

    // The tables of `locale`, built once per process under a lock and then
    // read by every thread without one; the reference stays valid for the
    // library's lifetime. A character set
    // without a table entry, or whose locale or code set the platform cannot
    // open, throws CoreException ERROR_UNSUPPORTED, "Locale not supported".
    // Failures are not remembered: a later call tries again.
    static const WideTable& wideTable(TAVOLocale locale);
    static const Utf16Table& utf16Table(TAVOLocale locale);

    // The byte that decodes to character `c` in `table`, or -1 when the code
    // page has none (U+FFFD, the mark of an undefined byte, never matches).
    static int byteOf(const WideTable& table, uint32_t c);

    // What each byte value reads as when server text is decoded into UTF-16:
    // the wide table where the platform locale opens, so that the same bytes
    // read as the same characters whichever text the caller asks for (U+FFFD
    // for a byte the code page does not define); otherwise the iconv code
    // set's units, again with U+FFFD for an undefined byte. 1029 when
    // neither opens. Cached and valid as the two tables above.
    static const WideTable& utf16ReadTable(TAVOLocale locale);

    // Opens iconv from `fromCode` to `toCode`, trying glibc's spelling of a
    // name it refuses ("LATIN-2" as "LATIN2", "ISO8859-2" as "ISO-8859-2").
    // Returns (iconv_t)-1 when no spelling opens.
    static void* openIconv(const char* toCode, const char* fromCode);
};

}  // namespace zorvo
