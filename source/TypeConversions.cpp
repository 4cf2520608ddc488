// The text and date routines of TypeConversions: server code pages to wide
// and UTF-16 text, byte widening, and the text of server dates, times and
// time stamps. Used by the list readers, the value conversions and the rows.

#include "TypeConversions.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "CodePageCache.h"
#include "CoreException.h"

namespace zorvo {

namespace {

constexpr int64_t s_DAYS_PER_ERA = 146097;  // 400 Gregorian years
// Day number of 0000-03-01: eras start on 1 March so that the leap day ends
// the year.
constexpr int64_t s_MARCH_1_YEAR_0 = -672351;
constexpr int64_t s_DAY_OF_1970_01_01 = 47117;
constexpr int64_t s_MICROS_PER_SECOND = 1000000;
constexpr int64_t s_SECONDS_PER_DAY = 86400;

template <typename Unit>
void widenBytes(const char* bytes, size_t len, Unit* out) {
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<Unit>(static_cast<unsigned char>(bytes[i]));
}

template <typename Unit>
int widenTerminated(const char* str, size_t len, Unit* out, size_t outLen) {
    if (len >= outLen || len > static_cast<size_t>(INT_MAX) || (len > 0 && (!str || !out))) return 0;
    widenBytes(str, len, out);
    out[len] = 0;
    return static_cast<int>(len);
}

// Decodes text that starts with a byte of 0x80 or above.
void decodeEightBit(const char* bytes, size_t len, TAVOLocale locale, wchar_t* out) {
    if (locale == Unicode) return widenBytes(bytes, len, out);
    const CodePageCache::WideTable& table = CodePageCache::wideTable(locale);
    for (size_t i = 0; i < len; ++i) out[i] = table[static_cast<unsigned char>(bytes[i])];
}

// The same characters as the wide decoding (U+FFFD for a byte the code page
// does not define), so that the output option never changes what server
// bytes read as.
void decodeEightBit(const char* bytes, size_t len, TAVOLocale locale, char16_t* out) {
    if (locale == Unicode) return widenBytes(bytes, len, out);
    const CodePageCache::WideTable& table = CodePageCache::utf16ReadTable(locale);
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<uint32_t>(table[static_cast<unsigned char>(bytes[i])]);
        out[i] = c > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(c);
    }
}

// Pure 7-bit text is the same in every code page of the table, so it is
// widened without looking at the locale; from the first byte of 0x80 or above
// on, the code page decodes the rest.
template <typename Unit>
void decode(const char* bytes, size_t len, TAVOLocale locale, Unit* out) {
    size_t i = 0;
    for (; i < len; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) break;
        out[i] = static_cast<Unit>(byte);
    }
    if (i < len) decodeEightBit(bytes + i, len - i, locale, out + i);
}

template <typename Unit>
bool translate(const char* buffer, size_t bufferLen, TAVOLocale locale, Unit* out, size_t outLen) {
    if (outLen < bufferLen) return false;
    if (bufferLen == 0) return true;
    if (!buffer || !out) return false;
    decode(buffer, bufferLen, locale, out);
    return true;
}

template <typename Unit>
size_t allocatingToString(const char* bytes, size_t len, TAVOLocale locale, const Unit** str) {
    *str = nullptr;
    if (!bytes) return 0;
    if (len >= std::numeric_limits<size_t>::max() / sizeof(Unit))
        throw CoreException(ERROR_LARGE_ARG, "Text too long to convert");
    std::unique_ptr<Unit[]> text(new Unit[len + 1]);
    text[len] = 0;
    decode(bytes, len, locale, text.get());
    *str = text.release();
    return len;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

const char* copyText(const char* text, int length) {
    char* out = new char[static_cast<size_t>(length) + 1];
    std::memcpy(out, text, static_cast<size_t>(length) + 1);
    return out;
}

struct CivilDate {
    int64_t year;
    int month;
    int day;
};

// O(1) for every int64_t: the day number is split into 400-year eras first,
// so no intermediate value can overflow.
CivilDate civilFromDayNumber(int64_t dayNumber) {
    int64_t era = floorDiv(dayNumber, s_DAYS_PER_ERA);
    int64_t shifted = floorMod(dayNumber, s_DAYS_PER_ERA) - s_MARCH_1_YEAR_0;
    era += floorDiv(shifted, s_DAYS_PER_ERA);
    const int64_t dayOfEra = floorMod(shifted, s_DAYS_PER_ERA);
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    date.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

int formatDate(int64_t dayNumber, char* out, size_t size) {
    CivilDate date = civilFromDayNumber(dayNumber);
    return std::snprintf(out, size, "%04lld-%02d-%02d", static_cast<long long>(date.year), date.month, date.day);
}

}  // namespace

bool TypeConversions::translateToWstring(const char* buffer, size_t bufferLen, TAVOLocale bufferLocale,
                                         wchar_t* wstr, size_t wstrLen) {
    return translate(buffer, bufferLen, bufferLocale, wstr, wstrLen);
}

bool TypeConversions::translateToUstring(const char* buffer, size_t bufferLen, TAVOLocale bufferLocale,
                                         char16_t* ustr, size_t ustrLen) {
    return translate(buffer, bufferLen, bufferLocale, ustr, ustrLen);
}

size_t TypeConversions::toString(const char* bytes, size_t len, TAVOLocale locale, const wchar_t** str) {
    return allocatingToString(bytes, len, locale, str);
}

size_t TypeConversions::toString(const char* bytes, size_t len, TAVOLocale locale, const char16_t** str) {
    return allocatingToString(bytes, len, locale, str);
}

int TypeConversions::widenToWstring(const char* str, size_t len, wchar_t* wstr, size_t wstrLen) {
    return widenTerminated(str, len, wstr, wstrLen);
}

int TypeConversions::widenToUstring(const char* str, size_t len, char16_t* ustr, size_t ustrLen) {
    return widenTerminated(str, len, ustr, ustrLen);
}

size_t TypeConversions::toStringDateFromHorolog(int64_t indate, const char** str) {
    char text[32];
    int length = formatDate(indate, text, sizeof text);
    *str = copyText(text, length);
    return static_cast<size_t>(length);
}

size_t TypeConversions::toStringTimeFromHorolog(int64_t intime, int64_t frac, const char** str) {
    // Truncating division, as the server's seconds count is never negative;
    // hours keep counting past 24.
    const long long hours = intime / 3600;
    const long long minutes = (intime % 3600) / 60;
    const long long seconds = intime % 60;
    char text[64];
    int length = frac == 0
                     ? std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", hours, minutes, seconds)
                     : std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%06d", hours, minutes, seconds,
                                     static_cast<int32_t>(frac));
    *str = copyText(text, length);
    return static_cast<size_t>(length);
}

size_t TypeConversions::toStringTimestampFromHorolog(int64_t posix, const char** str) {
    constexpr uint64_t s_MARK_BIT = uint64_t{1} << 60;
    constexpr uint64_t s_HIGH_BITS = uint64_t{0xF} << 60;
    const uint64_t raw = static_cast<uint64_t>(posix);
    const int64_t micros = static_cast<int64_t>(posix >= 0 ? raw ^ s_MARK_BIT : raw | s_HIGH_BITS);

    const int64_t fraction = floorMod(micros, s_MICROS_PER_SECOND);
    const int64_t seconds = floorDiv(micros, s_MICROS_PER_SECOND);
    const int64_t day = floorDiv(seconds, s_SECONDS_PER_DAY);
    const int64_t secondOfDay = floorMod(seconds, s_SECONDS_PER_DAY);

    char date[32];
    formatDate(day + s_DAY_OF_1970_01_01, date, sizeof date);
    const int hh = static_cast<int>(secondOfDay / 3600);
    const int mm = static_cast<int>(secondOfDay % 3600 / 60);
    const int ss = static_cast<int>(secondOfDay % 60);
    char text[50];
    int length = fraction == 0 ? std::snprintf(text, sizeof text, "%s %02d:%02d:%02d", date, hh, mm, ss)
                               : std::snprintf(text, sizeof text, "%s %02d:%02d:%02d.%06d", date, hh, mm, ss,
                                               static_cast<int>(fraction));
    *str = copyText(text, length);
    return static_cast<size_t>(length);
}

}  // namespace zorvo
