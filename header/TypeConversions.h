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

    // Number text is read the way the server reads it: a numeric prefix is
    // taken and the rest ignored, leading signs combine ("--5" is 5), an
    // exponent follows "E", and the names INF, NAN and SNAN come back as
    // names. Nothing here depends on the process locale.

    // Maps wide or UTF-16 units to exactly `len` 8-bit characters: a unit
    // below 128 keeps its value, any other becomes '#' (which ends a number).
    static std::string convertWideNumeric(const wchar_t* str, size_t len);
    static std::string convertUnicodeNumeric(const char16_t* str, size_t len);

    // The numeric prefix of `toParse`, upper-cased: one of "INF", "-INF",
    // "NAN", "-NAN", "SNAN", "-SNAN", or an optional "-", digits with at most
    // one ".", and an optional "E" with a signed exponent. Digits stay as
    // written. Text without a numeric prefix gives "".
    static std::string parseTAVONumeric(std::string toParse);

    // Splits numeric text into mantissa digits (no leading or trailing
    // zeros; "0" for zero; "" when there is no digit), a sign and an
    // exponent. Throws ERROR_DECIMAL_OVERFLOW ("Decimal exponent too large")
    // for an exponent that is not a 64-bit integer or a total beyond 32 bits.
    static std::string toDecimalComponents(int& exponent, bool& negative, std::string toClean);

    // Rewrites the digit string `number` (optionally "-"-prefixed) scaled by
    // 10^exponent as plain decimal text: no "0" before the point, no
    // trailing fraction zeros. Appending zeros beyond 4096 digits throws
    // ERROR_DECIMAL_OVERFLOW ("Decimal exponent too large"); padding the
    // fraction beyond 4096 digits gives "0".
    static void applyExponent(int exponent, std::string& number);

    // Numeric text to plain decimal text ("1.5E3" gives "1500"; text
    // without a digit gives ""). Errors as for the two routines above.
    static std::string removeScientificNotation(const std::string& toClean);

    // Decimal: returns the mantissa (at most 19 significant digits, rounded
    // half away from zero) and sets `exp` to an exponent in -128..127.
    // The special names leave `notFinite` holding the name and return 0.
    // Throws ERROR_NUM for a sign or point without digits, and
    // ERROR_DECIMAL_OVERFLOW when the value is too large (then `notFinite`
    // holds the numeric text). `notFinite` is cleared on entry.
    static int64_t parseDecimal(int& exp, std::string& notFinite, const char* str, size_t len);
    static int64_t parseDecimal(int& exp, std::string& notFinite, const wchar_t* str, size_t len);
    static int64_t parseDecimal(int& exp, std::string& notFinite, const char16_t* str, size_t len);

    // Integer: a fraction is cut toward zero. A value beyond 64 bits is
    // returned as its integer digits in `bigint` (cleared on entry), which
    // then replaces the result. INF and NAN read as 0. An exponent that
    // would add zeros beyond 4096 digits throws ERROR_DECIMAL_OVERFLOW.
    static int64_t parseInt(std::string& bigint, const char* str, size_t len);
    static int64_t parseInt(std::string& bigint, const wchar_t* str, size_t len);
    static int64_t parseInt(std::string& bigint, const char16_t* str, size_t len);

    // Double, correctly rounded. Text beyond the double range gives an
    // infinity; text without a numeric prefix gives 0.0.
    static double parseDouble(const char* str, size_t len);
    static double parseDouble(const wchar_t* str, size_t len);
    static double parseDouble(const char16_t* str, size_t len);

    // The toString forms below return a new[] array, NUL-terminated, owned
    // by the caller (delete[]), through `str`, and its length as the result.

    // The integer in decimal.
    static size_t toString(int64_t data, const char** str);
    // A copy of 7-bit bytes; with any byte of 0x80 or above `*str` is null
    // and the result 0.
    static size_t toString(const uint8_t* bytes, size_t len, const char** str);
    // The decimal iValue * 10^expValue as plain decimal text ("123.45",
    // ".5", "-.5", "500"). The digit-text form takes an optional "-" and
    // digits; a null text gives "". The 4096-digit bound of applyExponent
    // holds.
    static size_t toString(int64_t iValue, int expValue, const char** str);
    static size_t toString(const char* iValue, int expValue, const char** str);
    // The double as plain decimal text with at most 20 significant digits
    // ("0", "INF", "-INF" and "NAN" for the special values).
    static size_t toString(double dValue, const char** str);

    // Decimal to integer, rounded half away from zero. A result beyond 64
    // bits goes to `bigint` (cleared on entry) as its digits and 0 is
    // returned; an exponent that would add zeros beyond 4096 digits throws
    // ERROR_DECIMAL_OVERFLOW. The digit-text form throws ERROR_NUM for text
    // that is not an optional "-" and digits; a null text reads as 0.
    static int64_t toInteger(int64_t iValue, int expValue, std::string& bigint);
    static int64_t toInteger(const char* iValue, int expValue, std::string& bigint);
    // Double to integer, rounded half away from zero; beyond 64 bits as
    // above. Throws ERROR_NAN_TO_INT for a NaN and ERROR_INF_TO_INT for an
    // infinity.
    static int64_t toInteger(double dValue, std::string& bigint);

    // Double to decimal through its 25-digit text and parseDecimal, whose
    // ERROR_DECIMAL_OVERFLOW it passes on for magnitudes beyond the
    // exponent range. `notFinite` (cleared on entry) receives "NAN", "-NAN",
    // "INF", "-INF" or, for negative zero, "-0".
    static int64_t toDecimal(int& exp, double dValue, std::string& notFinite);

    // Decimal to double, correctly rounded.
    static double toDouble(int64_t iValue, int expValue);
    static double toDouble(const char* iValue, int expValue);

    // ---- end of numeric text parsing and numeric conversions ----
};

}  // namespace zorvo
