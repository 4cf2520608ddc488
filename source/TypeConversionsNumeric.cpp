// The numeric members of TypeConversions: reading number text of any width
// into integers, decimals and doubles, and writing numbers as the server's
// plain decimal text. Used by the list codec and the value conversions.
//
// Everything works on an 8-bit view of the numeric prefix found by one
// scanner, so the three widths and the three parsers share one reading.
// Only std::from_chars/to_chars and a C-locale strtod are used: the process
// locale never changes a result.

#include "TypeConversions.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string_view>
#include <type_traits>

#include "CoreException.h"

namespace zorvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// Plain text never grows beyond this many digits through an exponent; the
// bound keeps "1E2000000000" from allocating gigabytes.
constexpr size_t kMaxPlainDigits = 4096;

// Decimal mantissas keep at most this many digits (the int64 range).
constexpr size_t kMaxMantissaDigits = 19;
constexpr int kMaxDecimalExponent = 127;
constexpr int kMinDecimalExponent = -128;

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

const char* const kExponentTooLarge = "Decimal exponent too large";

[[noreturn]] void throwExponentTooLarge() {
    throw CoreException(ERROR_DECIMAL_OVERFLOW, kExponentTooLarge);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// One input unit as an 8-bit character; units outside 7-bit ASCII become
// '#', which no number contains.
template <class CharT>
char narrowUnit(CharT c) {
    using U = std::make_unsigned_t<CharT>;
    if constexpr (sizeof(CharT) == 1)
        return static_cast<char>(c);
    else
        return static_cast<U>(c) < 128 ? static_cast<char>(c) : '#';
}

// Largest magnitude a signed 64-bit value of the given sign can hold.
uint64_t magnitudeLimit(bool negative) { return negative ? kInt64Max + 1 : kInt64Max; }

int64_t applySign(uint64_t magnitude, bool negative) {
    // Two's complement negation of the magnitude; 2^63 gives INT64_MIN.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The numeric prefix of a text, as views: the mantissa (digits and at most
// one '.'), the exponent text after 'E' (optional sign, then digits) and
// the whole run from the first mantissa character to the last exponent
// digit. `special` is one of the six names when the text starts with one.
struct NumericText {
    const char* special = nullptr;
    bool negative = false;
    bool hasExponent = false;
    std::string_view mantissa;
    std::string_view exponent;
    std::string_view body;

    bool empty() const { return special == nullptr && !negative && mantissa.empty() && !hasExponent; }

    std::string toString() const {
        if (special != nullptr) return special;
        std::string out;
        out.reserve(body.size() + 2);
        if (negative) out += '-';
        out.append(mantissa);
        if (hasExponent) {
            out += 'E';
            out.append(exponent);
        }
        return out;
    }
};

// Where the numeric prefix lies in the input, in units.
struct NumericSpan {
    const char* special = nullptr;
    bool negative = false;
    size_t mantBegin = 0, mantEnd = 0;  // [mantBegin, mantEnd)
    size_t expBegin = 0, expEnd = 0;    // exponent text, empty when none
    bool hasExponent() const { return expEnd > expBegin; }
    size_t bodyEnd() const { return hasExponent() ? expEnd : mantEnd; }
};

template <class CharT>
const char* matchSpecial(const CharT* s, size_t n) {
    auto matches = [&](const char* name) {
        size_t k = std::strlen(name);
        if (n < k) return false;
        for (size_t i = 0; i < k; ++i)
            if (upperAscii(narrowUnit(s[i])) != name[i]) return false;
        return true;
    };
    // Three-letter names first, so "INFINITY" reads as "INF".
    for (const char* name : {"INF", "NAN", "-INF", "-NAN", "SNAN", "-SNAN"})
        if (matches(name)) return name;
    return nullptr;
}

template <class CharT>
NumericSpan scanNumeric(const CharT* s, size_t n) {
    NumericSpan span;
    if (s == nullptr || n == 0) return span;
    if ((span.special = matchSpecial(s, n)) != nullptr) return span;

    size_t i = 0;
    // Leading signs combine; the first other character ends them for good.
    for (; i < n; ++i) {
        char c = narrowUnit(s[i]);
        if (c == '-')
            span.negative = !span.negative;
        else if (c != '+')
            break;
    }
    span.mantBegin = i;
    bool pointSeen = false;
    for (; i < n; ++i) {
        char c = narrowUnit(s[i]);
        if (c == '.' && !pointSeen)
            pointSeen = true;
        else if (!isDigit(c))
            break;
    }
    span.mantEnd = i;
    if (i + 1 < n && upperAscii(narrowUnit(s[i])) == 'E') {
        size_t j = i + 1;
        char c = narrowUnit(s[j]);
        if (c == '+' || c == '-') ++j;
        size_t digitsBegin = j;
        while (j < n && isDigit(narrowUnit(s[j]))) ++j;
        // A sign alone is no exponent ("1E+" is 1).
        if (j > digitsBegin) {
            span.expBegin = i + 1;
            span.expEnd = j;
        }
    }
    return span;
}

// Scans `s` and hands `fn` the numeric text as 8-bit views. Wide input is
// narrowed first, only over the numeric run, into a buffer that lives for
// the call.
template <class CharT, class Fn>
auto withNumericText(const CharT* s, size_t n, Fn&& fn) {
    NumericSpan span = scanNumeric(s, n);
    NumericText text;
    text.special = span.special;
    text.negative = span.negative;
    text.hasExponent = span.hasExponent();
    const size_t begin = span.mantBegin, end = span.bodyEnd();
    auto makeViews = [&](const char* base) {
        text.body = std::string_view(base, end - begin);
        text.mantissa = text.body.substr(0, span.mantEnd - begin);
        if (text.hasExponent) text.exponent = text.body.substr(span.expBegin - begin);
    };
    if constexpr (sizeof(CharT) == 1) {
        makeViews(reinterpret_cast<const char*>(s) + begin);
        return fn(static_cast<const NumericText&>(text));
    } else {
        char small[64];
        std::string large;
        char* buffer = small;
        if (end - begin > sizeof(small)) {
            large.resize(end - begin);
            buffer = large.data();
        }
        for (size_t i = begin; i < end; ++i) buffer[i - begin] = narrowUnit(s[i]);
        makeViews(buffer);
        return fn(static_cast<const NumericText&>(text));
    }
}

// A mantissa run (digits with at most one '.') indexed by digit, skipping
// the point.
class DigitRun {
public:
    explicit DigitRun(std::string_view text) : text_(text), point_(text.find('.')) {}
    size_t size() const { return text_.size() - (point_ == npos ? 0 : 1); }
    char operator[](size_t i) const { return text_[point_ == npos || i < point_ ? i : i + 1]; }
    size_t fractionLength() const { return point_ == npos ? 0 : text_.size() - point_ - 1; }

private:
    std::string_view text_;
    size_t point_;
};

// The normalised value of numeric text: significant digits [first, last)
// of the run without leading or trailing zeros, and the exponent that
// goes with them.
struct Components {
    enum class Kind { NoDigits, Zero, Value };
    Kind kind = Kind::NoDigits;
    DigitRun run{std::string_view()};
    size_t first = 0, last = 0;
    int exponent = 0;

    size_t digitCount() const { return last - first; }
    char digit(size_t i) const { return run[first + i]; }
    std::string digits() const {
        std::string out(digitCount(), '0');
        for (size_t i = 0; i < out.size(); ++i) out[i] = digit(i);
        return out;
    }
};

// Reads the exponent after "E": an optional sign, then digits; anything
// after the digits is ignored. No digit, or a value outside int64, fails.
int64_t readExponentValue(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t digitsBegin = i;
    uint64_t magnitude = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        uint64_t d = static_cast<uint64_t>(text[i] - '0');
        if (magnitude > (magnitudeLimit(negative) - d) / 10) throwExponentTooLarge();
        magnitude = magnitude * 10 + d;
    }
    if (i == digitsBegin) throwExponentTooLarge();
    return applySign(magnitude, negative);
}

// `hasExponent` says an "E" was present (its text may still be invalid).
Components decompose(std::string_view mantissa, bool hasExponent, std::string_view exponentText) {
    Components c;
    int64_t exponentValue = hasExponent ? readExponentValue(exponentText) : 0;
    if (hasExponent && mantissa.empty()) {
        c.kind = Components::Kind::Zero;
        return c;
    }
    c.run = DigitRun(mantissa);
    const size_t count = c.run.size();
    if (count == 0) return c;  // a lone "." or "-"
    size_t first = 0;
    while (first < count && c.run[first] == '0') ++first;
    if (first == count) {
        c.kind = Components::Kind::Zero;
        return c;
    }
    size_t last = count;
    while (c.run[last - 1] == '0') --last;
    const int64_t trailingZeros = std::min<int64_t>(static_cast<int64_t>(count - last), 2147483646);
    // Every term fits comfortably in 128 bits, so the sum cannot wrap.
    const __int128 total = static_cast<__int128>(trailingZeros) + exponentValue -
                           static_cast<__int128>(c.run.fractionLength());
    if (total > std::numeric_limits<int32_t>::max()) throwExponentTooLarge();
    if (total < std::numeric_limits<int32_t>::min()) {
        c.kind = Components::Kind::Zero;
        return c;
    }
    c.kind = Components::Kind::Value;
    c.first = first;
    c.last = last;
    c.exponent = static_cast<int>(total);
    return c;
}

Components decompose(const NumericText& text) {
    return decompose(text.mantissa, text.hasExponent, text.exponent);
}

// Writes `digits` scaled by 10^exponent as plain text (no sign) into
// `out`. Leading zeros of `digits` are kept, trailing fraction zeros go.
void appendPlain(std::string& out, std::string_view digits, int exponent) {
    const size_t d = digits.size();
    if (exponent >= 0) {
        const size_t zeros = static_cast<size_t>(exponent);
        if (zeros > 0 && zeros > kMaxPlainDigits - std::min(d, kMaxPlainDigits)) throwExponentTooLarge();
        out.append(digits);
        out.append(zeros, '0');
        return;
    }
    const size_t fraction = static_cast<size_t>(-static_cast<int64_t>(exponent));
    if (fraction > d && fraction > kMaxPlainDigits) {
        out += '0';  // below 10^-4096: shown as zero rather than padded
        return;
    }
    const size_t padding = fraction > d ? fraction - d : 0;
    const size_t intDigits = d > fraction ? d - fraction : 0;
    std::string_view frac = digits.substr(intDigits);
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    if (frac.empty()) {
        // Only zeros after the point: padding zeros are zeros too.
        if (intDigits == 0)
            out += '0';
        else
            out.append(digits.substr(0, intDigits));
        return;
    }
    out.append(digits.substr(0, intDigits));
    out += '.';
    out.append(padding, '0');
    out.append(frac);
}

// Magnitude of `count` digits of `c` starting at 0, followed by
// `zeros` zeros; false when it passes `limit`.
template <class DigitAt>
bool magnitudeOf(DigitAt digitAt, size_t count, size_t zeros, uint64_t limit, uint64_t& out) {
    uint64_t value = 0;
    for (size_t i = 0; i < count + zeros; ++i) {
        uint64_t d = i < count ? static_cast<uint64_t>(digitAt(i) - '0') : 0;
        if (value > (limit - d) / 10) return false;
        value = value * 10 + d;
    }
    out = value;
    return true;
}

// "99" -> "100": adds one to a digit string.
void incrementDigits(std::string& digits) {
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

// The integer digits*10^exponent (digits without leading zeros), rounded
// half away from zero when `round` is set and truncated otherwise. Beyond
// 64 bits the digits go to `bigint` and 0 is returned.
int64_t integerFromDigits(std::string_view digits, bool negative, int64_t exponent, bool round,
                          std::string& bigint) {
    const size_t d = digits.size();
    if (d == 0) return 0;
    size_t intDigits = d, zeros = 0;
    bool roundUp = false;
    if (exponent < 0) {
        const uint64_t fraction = static_cast<uint64_t>(-exponent);
        if (fraction > d) return 0;
        intDigits = d - static_cast<size_t>(fraction);
        roundUp = round && digits[intDigits] >= '5';
    } else {
        zeros = static_cast<size_t>(exponent);
        if (zeros > 0 && zeros > kMaxPlainDigits - std::min(d, kMaxPlainDigits)) throwExponentTooLarge();
    }
    uint64_t magnitude = 0;
    const uint64_t limit = magnitudeLimit(negative);
    bool fits = magnitudeOf([&](size_t i) { return digits[i]; }, intDigits, zeros, limit, magnitude);
    if (fits && roundUp) {
        if (magnitude < limit)
            ++magnitude;
        else
            fits = false;
    }
    if (fits) return applySign(magnitude, negative);
    std::string text(digits.substr(0, intDigits));
    text.append(zeros, '0');
    if (roundUp) incrementDigits(text);
    bigint = negative ? "-" + text : text;
    return 0;
}

std::string_view stripLeadingZeros(std::string_view digits) {
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

int64_t parseIntText(const NumericText& text, std::string& bigint) {
    bigint.clear();
    if (text.special != nullptr || text.empty()) return 0;
    if (!text.hasExponent && text.mantissa.find('.') == npos)
        return integerFromDigits(stripLeadingZeros(text.mantissa), text.negative, 0, false, bigint);
    Components c = decompose(text);
    if (c.kind != Components::Kind::Value) return 0;
    return integerFromDigits(c.digits(), text.negative, c.exponent, false, bigint);
}

const locale_t& cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

double parseDoubleText(const NumericText& text) {
    if (text.special != nullptr) {
        std::string_view name = text.special;
        if (name == "INF") return std::numeric_limits<double>::infinity();
        if (name == "-INF") return -std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return name[0] == '-' ? -nan : nan;
    }
    if (text.body.empty()) return 0.0;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.body.data(), text.body.data() + text.body.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow; the
        // C-locale strtod gives the infinity or the (sub)normal remainder.
        std::string copy(text.body);
        value = cLocale() != static_cast<locale_t>(0) ? strtod_l(copy.c_str(), nullptr, cLocale()) : 0.0;
    } else if (ec != std::errc()) {
        return 0.0;
    }
    return text.negative ? -value : value;
}

int64_t parseDecimalText(const NumericText& text, int& exp, std::string& notFinite) {
    exp = 0;
    notFinite.clear();
    if (text.empty()) return 0;
    if (text.special != nullptr) {
        notFinite = text.special;
        return 0;
    }
    Components c = decompose(text);
    if (c.kind == Components::Kind::NoDigits)
        throw CoreException(ERROR_NUM, "Received non numeric value while converting to decimal");
    if (c.kind == Components::Kind::Zero) return 0;

    const bool negative = text.negative;
    const uint64_t limit = magnitudeLimit(negative);
    const size_t d = c.digitCount();
    auto digitAt = [&](size_t i) { return c.digit(i); };
    int64_t exponent = c.exponent;

    // Keep at most 19 digits, rounding on the first one left out; when that
    // passes the int64 range, keep one digit fewer.
    size_t take = std::min(d, kMaxMantissaDigits);
    uint64_t magnitude = 0;
    bool fits = magnitudeOf(digitAt, take, 0, limit, magnitude);
    if (fits && take < d && c.digit(take) >= '5') {
        if (magnitude < limit)
            ++magnitude;
        else
            fits = false;
    }
    if (!fits) {
        --take;
        magnitudeOf(digitAt, take, 0, limit, magnitude);
        if (c.digit(take) >= '5') ++magnitude;  // 18 digits: cannot pass the range
    }
    exponent += static_cast<int64_t>(d - take);

    if (exponent > kMaxDecimalExponent) {
        const int64_t shift = exponent - kMaxDecimalExponent;
        bool ok = take + static_cast<uint64_t>(shift) <= kMaxMantissaDigits;
        for (int64_t i = 0; ok && i < shift; ++i) {
            if (magnitude > limit / 10)
                ok = false;
            else
                magnitude *= 10;
        }
        if (!ok) {
            notFinite = text.toString();
            throw CoreException(ERROR_DECIMAL_OVERFLOW);
        }
        exponent = kMaxDecimalExponent;
    } else if (exponent < kMinDecimalExponent) {
        // Drop digits from the kept ones, rounding on the first dropped.
        const int64_t drop = kMinDecimalExponent - exponent;
        if (static_cast<uint64_t>(drop) > take) {
            magnitude = 0;
        } else {
            const size_t keep = take - static_cast<size_t>(drop);
            magnitudeOf(digitAt, keep, 0, limit, magnitude);
            if (c.digit(keep) >= '5') ++magnitude;
        }
        exponent = magnitude == 0 ? 0 : kMinDecimalExponent;
    }
    exp = static_cast<int>(exponent);
    return applySign(magnitude, negative);
}

// A new[] copy of `text`, NUL-terminated, through `str`.
size_t handOut(std::string_view text, const char** str) {
    char* out = new char[text.size() + 1];
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    *str = out;
    return text.size();
}

// The decimal digits of a 64-bit value's magnitude.
std::string_view magnitudeDigits(int64_t value, char (&buffer)[24]) {
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), magnitude);
    return std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
}

// "%.25G" of a finite non-zero double, written without the C library so
// that the process locale cannot touch the point.
std::string_view printDouble25(double value, char (&buffer)[64]) {
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 25);
    for (char* p = buffer; p != result.ptr; ++p)
        if (*p == 'e') *p = 'E';
    return std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
}

// Digit text: an optional "-", then digits.
void checkDigitText(std::string_view digits) {
    for (char c : digits)
        if (!isDigit(c))
            throw CoreException(ERROR_NUM, "Received non numeric value while converting to integer");
}

}  // namespace

// ---- Text to numbers ----

std::string TypeConversions::convertWideNumeric(const wchar_t* str, size_t len) {
    if (str == nullptr) return std::string();
    std::string out(len, '\0');
    for (size_t i = 0; i < len; ++i) out[i] = narrowUnit(str[i]);
    return out;
}

std::string TypeConversions::convertUnicodeNumeric(const char16_t* str, size_t len) {
    if (str == nullptr) return std::string();
    std::string out(len, '\0');
    for (size_t i = 0; i < len; ++i) out[i] = narrowUnit(str[i]);
    return out;
}

std::string TypeConversions::parseTAVONumeric(std::string toParse) {
    return withNumericText(toParse.data(), toParse.size(), [](const NumericText& t) { return t.toString(); });
}

std::string TypeConversions::toDecimalComponents(int& exponent, bool& negative, std::string toClean) {
    std::string_view text = toClean;
    negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const size_t e = text.find('E');
    Components c = e == npos ? decompose(text, false, {}) : decompose(text.substr(0, e), true, text.substr(e + 1));
    exponent = c.exponent;
    switch (c.kind) {
        case Components::Kind::NoDigits: return std::string();
        case Components::Kind::Zero: exponent = 0; return "0";
        default: return c.digits();
    }
}

void TypeConversions::applyExponent(int exponent, std::string& number) {
    std::string_view digits = number;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    std::string out;
    if (negative) out += '-';
    appendPlain(out, digits, exponent);
    number = std::move(out);
}

std::string TypeConversions::removeScientificNotation(const std::string& toClean) {
    int exponent = 0;
    bool negative = false;
    std::string digits = toDecimalComponents(exponent, negative, toClean);
    if (digits.empty()) return digits;
    std::string out;
    if (negative) out += '-';  // "-0" stays: it is how negative zero travels
    appendPlain(out, digits, exponent);
    return out;
}

int64_t TypeConversions::parseDecimal(int& exp, std::string& notFinite, const char* str, size_t len) {
    return withNumericText(str, len, [&](const NumericText& t) { return parseDecimalText(t, exp, notFinite); });
}

int64_t TypeConversions::parseDecimal(int& exp, std::string& notFinite, const wchar_t* str, size_t len) {
    return withNumericText(str, len, [&](const NumericText& t) { return parseDecimalText(t, exp, notFinite); });
}

int64_t TypeConversions::parseDecimal(int& exp, std::string& notFinite, const char16_t* str, size_t len) {
    return withNumericText(str, len, [&](const NumericText& t) { return parseDecimalText(t, exp, notFinite); });
}

int64_t TypeConversions::parseInt(std::string& bigint, const char* str, size_t len) {
    return withNumericText(str, len, [&](const NumericText& t) { return parseIntText(t, bigint); });
}

int64_t TypeConversions::parseInt(std::string& bigint, const wchar_t* str, size_t len) {
    return withNumericText(str, len, [&](const NumericText& t) { return parseIntText(t, bigint); });
}

int64_t TypeConversions::parseInt(std::string& bigint, const char16_t* str, size_t len) {
    return withNumericText(str, len, [&](const NumericText& t) { return parseIntText(t, bigint); });
}

double TypeConversions::parseDouble(const char* str, size_t len) {
    return withNumericText(str, len, [](const NumericText& t) { return parseDoubleText(t); });
}

double TypeConversions::parseDouble(const wchar_t* str, size_t len) {
    return withNumericText(str, len, [](const NumericText& t) { return parseDoubleText(t); });
}

double TypeConversions::parseDouble(const char16_t* str, size_t len) {
    return withNumericText(str, len, [](const NumericText& t) { return parseDoubleText(t); });
}

// ---- Numbers to text and to one another ----

size_t TypeConversions::toString(int64_t data, const char** str) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), data);
    return handOut(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)), str);
}

size_t TypeConversions::toString(const uint8_t* bytes, size_t len, const char** str) {
    *str = nullptr;
    if (bytes == nullptr && len > 0) return 0;
    for (size_t i = 0; i < len; ++i)
        if (bytes[i] >= 0x80) return 0;
    return handOut(std::string_view(reinterpret_cast<const char*>(bytes), len), str);
}

size_t TypeConversions::toString(int64_t iValue, int expValue, const char** str) {
    char buffer[24];
    std::string text;
    if (iValue < 0) text += '-';
    text.append(magnitudeDigits(iValue, buffer));
    applyExponent(expValue, text);
    return handOut(text, str);
}

size_t TypeConversions::toString(const char* iValue, int expValue, const char** str) {
    if (iValue == nullptr) return handOut({}, str);
    std::string text(iValue);
    applyExponent(expValue, text);
    return handOut(text, str);
}

size_t TypeConversions::toString(double dValue, const char** str) {
    if (dValue == 0.0) return handOut("0", str);
    if (std::isnan(dValue)) return handOut("NAN", str);
    if (std::isinf(dValue)) return handOut(dValue < 0 ? "-INF" : "INF", str);

    char buffer[64];
    std::string_view printed = printDouble25(dValue, buffer);
    // Keep 20 significant digits. The digits after the 20th become zeros;
    // when any of them was not zero, a 20th digit of 0 or 5 moves up by one
    // so the cut value cannot read as exact or as an exact tie.
    size_t significant = 0, i = 0;
    char* digits = buffer;
    for (; i < printed.size() && digits[i] != 'E'; ++i) {
        if (!isDigit(digits[i])) continue;
        if (significant == 0 && digits[i] == '0') continue;
        if (++significant == 20) break;
    }
    if (significant == 20) {
        const size_t twentieth = i;
        bool dropped = false;
        for (++i; i < printed.size() && digits[i] != 'E'; ++i) {
            if (!isDigit(digits[i])) continue;
            dropped |= digits[i] != '0';
            digits[i] = '0';
        }
        if (dropped && (digits[twentieth] == '0' || digits[twentieth] == '5')) ++digits[twentieth];
    }
    return handOut(removeScientificNotation(std::string(printed)), str);
}

int64_t TypeConversions::toInteger(int64_t iValue, int expValue, std::string& bigint) {
    bigint.clear();
    char buffer[24];
    std::string_view digits = stripLeadingZeros(magnitudeDigits(iValue, buffer));
    return integerFromDigits(digits, iValue < 0, expValue, true, bigint);
}

int64_t TypeConversions::toInteger(const char* iValue, int expValue, std::string& bigint) {
    bigint.clear();
    if (iValue == nullptr) return 0;
    std::string_view digits = iValue;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    checkDigitText(digits);
    return integerFromDigits(stripLeadingZeros(digits), negative, expValue, true, bigint);
}

int64_t TypeConversions::toInteger(double dValue, std::string& bigint) {
    bigint.clear();
    if (std::isnan(dValue)) throw CoreException(ERROR_NAN_TO_INT);
    if (std::isinf(dValue)) throw CoreException(ERROR_INF_TO_INT);
    constexpr double kTwo63 = 9223372036854775808.0;
    if (dValue >= -kTwo63 && dValue < kTwo63) return static_cast<int64_t>(std::round(dValue));
    // Beyond 2^63 every double is an integer; its exact digits are the
    // fixed-point text with no fraction.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), dValue, std::chars_format::fixed, 0);
    bigint.assign(buffer, result.ptr);
    return 0;
}

int64_t TypeConversions::toDecimal(int& exp, double dValue, std::string& notFinite) {
    exp = 0;
    notFinite.clear();
    if (std::isnan(dValue)) {
        notFinite = std::signbit(dValue) ? "-NAN" : "NAN";
        return 0;
    }
    if (std::isinf(dValue)) {
        notFinite = dValue < 0 ? "-INF" : "INF";
        return 0;
    }
    if (dValue == 0.0) {
        if (std::signbit(dValue)) notFinite = "-0";
        return 0;
    }
    char buffer[64];
    std::string_view printed = printDouble25(dValue, buffer);
    return parseDecimal(exp, notFinite, printed.data(), printed.size());
}

double TypeConversions::toDouble(int64_t iValue, int expValue) {
    if (iValue == 0) return 0.0;
    char buffer[48];
    auto result = std::to_chars(buffer, buffer + 24, iValue);
    char* end = result.ptr;
    if (expValue != 0) {
        *end++ = 'E';
        end = std::to_chars(end, buffer + sizeof(buffer), expValue).ptr;
    }
    return parseDouble(buffer, static_cast<size_t>(end - buffer));
}

double TypeConversions::toDouble(const char* iValue, int expValue) {
    if (iValue == nullptr || std::strcmp(iValue, "0") == 0) return 0.0;
    std::string text(iValue);
    if (expValue != 0) {
        text += 'E';
        text += std::to_string(expValue);
    }
    return parseDouble(text.data(), text.size());
}

}  // namespace zorvo
