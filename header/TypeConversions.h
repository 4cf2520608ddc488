// TypeConversions: the static conversions of text (code pages, wide, UTF-16),
// dates and times, and numbers. Every routine is re-entrant. Text returned
// through a pointer-to-pointer argument is allocated with new[] and belongs
// to the caller, who frees it with delete[].
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zorvocore/TAVOLocale.h"

namespace zorvo {

class TypeConversions {
public:
    TypeConversions() = delete;

    // ---- Text, code pages, dates and times ----

    // 8-bit server text to wide text, one unit per byte, into the caller's
    // buffer (no terminating unit). Locale 0 and pure 7-bit text widen byte
    // for byte; other text goes through the platform locale of
    // DBList::toUnixLocale, a byte the code page does not define giving
    // U+FFFD. False, writing nothing, when `wstrLen` < `bufferLen`. Throws
    // ERROR_UNSUPPORTED "Locale not supported" when the locale has no entry
    // or the platform cannot open it.
    static bool translateToWstring(const char* buffer, size_t bufferLen, TAVOLocale bufferLocale,
                                   wchar_t* wstr, size_t wstrLen);

    // The same into UTF-16 units, through iconv from the code set of
    // DBList::toICONVLocale. False, writing nothing, when `ustrLen` <
    // `bufferLen`. Throws ERROR_UNSUPPORTED "Locale not supported" when the
    // code set has no entry or iconv cannot open it, and ERROR_ENCODING when a
    // byte has no character in it; after an exception the buffer's contents
    // are unspecified.
    static bool translateToUstring(const char* buffer, size_t bufferLen, TAVOLocale bufferLocale,
                                   char16_t* ustr, size_t ustrLen);

    // Allocating forms: *str receives a new[] array of `len` units and a 0
    // unit (null for null `bytes`), owned by the caller; the result is `len`
    // (0 for null `bytes`). On an exception *str is null and nothing leaks.
    static size_t toString(const char* bytes, size_t len, TAVOLocale locale, const wchar_t** str);
    static size_t toString(const char* bytes, size_t len, TAVOLocale locale, const char16_t** str);

    // Zero-extends each byte into one unit and adds a 0 unit. Returns `len`,
    // or 0 without writing when `len` + 1 exceeds the buffer's `wstrLen` units.
    static int widenToWstring(const char* str, size_t len, wchar_t* wstr, size_t wstrLen);
    static int widenToUstring(const char* str, size_t len, char16_t* ustr, size_t ustrLen);

    // Day number (day 1 = 1841-01-01, proleptic Gregorian) as "YYYY-MM-DD";
    // years past 9999 take more digits, years before 1 print as 0 or
    // negative. *str receives a new[] NUL-terminated text owned by the caller;
    // the result is its length.
    static size_t toStringDateFromHorolog(int64_t indate, const char** str);

    // Seconds since midnight as "HH:MM:SS", with ".ffffff" when `frac` (the
    // microseconds) is not 0. Hours are not reduced modulo 24. Ownership as
    // for the date.
    static size_t toStringTimeFromHorolog(int64_t intime, int64_t frac, const char** str);

    // A marked microsecond time stamp (bit 60 flipped when not negative) as
    // "YYYY-MM-DD HH:MM:SS" with ".ffffff" when the microseconds are not 0.
    // Ownership as for the date.
    static size_t toStringTimestampFromHorolog(int64_t posix, const char** str);

    // ---- end of text, code pages, dates and times ----

    // ---- Numeric text parsing and numeric conversions ----

    // ---- end of numeric text parsing and numeric conversions ----
};

}  // namespace zorvo
