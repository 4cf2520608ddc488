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
#include "PowersOfTen.h"

namespace zorvo {

namespace {

constexpr size_t npos = std::string_view::npos;

// Plain text never holds more than this many digits, however they arise
// (written out, added by an exponent, or fraction zeros); the bound keeps
// "1E2000000000" from allocating gigabytes. A longer result is 1022, never
// a shortened or zero value.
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

[[noreturn]] void throwBeyondPlainBound() {
    throw CoreException(ERROR_DECIMAL_OVERFLOW, "Number beyond 4096 digits");
}

// 1022 when plain text of `digits` digits and `more` more would pass the
// bound (the sum is formed without overflow).
void checkPlainDigits(size_t digits, size_t more = 0) {
    if (digits > kMaxPlainDigits || more > kMaxPlainDigits - digits) throwBeyondPlainBound();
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
    size_t point = npos;  // index of the '.' in the mantissa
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
    size_t point = npos;
    size_t expBegin = 0, expEnd = 0;    // exponent text, empty when none
    bool hasExponent() const { return expEnd > expBegin; }
    size_t bodyEnd() const { return hasExponent() ? expEnd : mantEnd; }
};

template <class CharT>
const char* matchSpecial(const CharT* s, size_t n) {
    auto is = [&](std::string_view name) {
        if (n < name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (upperAscii(narrowUnit(s[i])) != name[i]) return false;
        return true;
    };
    // Three-letter names first, so "INFINITY" reads as "INF".
    switch (upperAscii(narrowUnit(s[0]))) {
        case 'I': return is("INF") ? "INF" : nullptr;
        case 'N': return is("NAN") ? "NAN" : nullptr;
        case 'S': return is("SNAN") ? "SNAN" : nullptr;
        case '-': {
            // Most texts starting with '-' are numbers: one look at the
            // second unit keeps them from three name comparisons.
            if (n < 4) return nullptr;
            const char second = upperAscii(narrowUnit(s[1]));
            if (second != 'I' && second != 'N' && second != 'S') return nullptr;
            if (is("-INF")) return "-INF";
            if (is("-NAN")) return "-NAN";
            return is("-SNAN") ? "-SNAN" : nullptr;
        }
        default: return nullptr;
    }
}

// Leading signs combine ("--5" is 5); the first other character ends them
// for good. Returns the index after them.
template <class CharT>
size_t skipSigns(const CharT* s, size_t n, bool& negative) {
    size_t i = 0;
    for (; i < n; ++i) {
        const char c = narrowUnit(s[i]);
        if (c == '-')
            negative = !negative;
        else if (c != '+')
            break;
    }
    return i;
}

template <class CharT>
NumericSpan scanNumeric(const CharT* s, size_t n) {
    NumericSpan span;
    if (s == nullptr || n == 0) return span;
    // No name starts with a digit, and most texts do.
    if (!isDigit(narrowUnit(s[0])) && (span.special = matchSpecial(s, n)) != nullptr) return span;

    size_t i = skipSigns(s, n, span.negative);
    span.mantBegin = i;
    while (i < n && isDigit(narrowUnit(s[i]))) ++i;
    if (i < n && narrowUnit(s[i]) == '.') {
        span.point = i - span.mantBegin;
        ++i;
        while (i < n && isDigit(narrowUnit(s[i]))) ++i;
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
    text.point = span.point;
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
    bool belowRange = false;  // a Zero that is a value below 10^-2147483648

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

// Normalises a mantissa run times 10^exponentValue.
Components decompose(std::string_view mantissa, int64_t exponentValue) {
    Components c;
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
        c.belowRange = true;
        return c;
    }
    c.kind = Components::Kind::Value;
    c.first = first;
    c.last = last;
    c.exponent = static_cast<int>(total);
    return c;
}

// The same for a mantissa and exponent text; `hasExponent` says an "E"
// was present, whose text must then hold an integer. "E5" alone is zero.
Components decompose(std::string_view mantissa, bool hasExponent, std::string_view exponentText) {
    const int64_t exponentValue = hasExponent ? readExponentValue(exponentText) : 0;
    if (hasExponent && mantissa.empty()) {
        Components zero;
        zero.kind = Components::Kind::Zero;
        return zero;
    }
    return decompose(mantissa, exponentValue);
}

Components decompose(const NumericText& text) {
    return decompose(text.mantissa, text.hasExponent, text.exponent);
}

// Plain text is built in a std::string, or for the short texts of a
// double in this fixed buffer, which saves an allocation per call.
class FixedText {
public:
    void append(std::string_view s) {
        reserve(s.size());
        std::memcpy(data_ + size_, s.data(), s.size());
        size_ += s.size();
    }
    void append(size_t n, char c) {
        reserve(n);
        std::memset(data_ + size_, c, n);
        size_ += n;
    }
    void push_back(char c) { append(1, c); }
    std::string_view view() const { return std::string_view(data_, size_); }

private:
    void reserve(size_t n) {
        if (n > sizeof(data_) - size_) throw CoreException(ERROR_INTERNAL, "Number text too long");
    }
    char data_[512];
    size_t size_ = 0;
};

// Writes `digits` scaled by 10^exponent as plain text (no sign) into
// `out`. Leading zeros of `digits` are kept, trailing fraction zeros go.
// The bound applies to the digits written.
template <class Out>
void appendPlain(Out& out, std::string_view digits, int exponent) {
    const size_t d = digits.size();
    if (exponent >= 0) {
        const size_t zeros = static_cast<size_t>(exponent);
        checkPlainDigits(d, zeros);
        out.append(digits);
        out.append(zeros, '0');
        return;
    }
    const size_t fraction = static_cast<size_t>(-static_cast<int64_t>(exponent));
    const size_t intDigits = d > fraction ? d - fraction : 0;
    std::string_view frac = digits.substr(intDigits);
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    if (frac.empty()) {
        // Only zeros after the point: padding zeros are zeros too.
        checkPlainDigits(intDigits);
        if (intDigits == 0)
            out.push_back('0');
        else
            out.append(digits.substr(0, intDigits));
        return;
    }
    const size_t padding = fraction > d ? fraction - d : 0;
    checkPlainDigits(intDigits + frac.size(), padding);
    out.append(digits.substr(0, intDigits));
    out.push_back('.');
    out.append(padding, '0');
    out.append(frac);
}

// Magnitude of the first `count` significant digits of `c` followed by
// `zeros` zeros; false when it passes `limit` (at most 2^63). The leading
// digit is not zero, so twenty places or more never fit.
bool magnitudeOf(const Components& c, size_t count, size_t zeros, uint64_t limit, uint64_t& out) {
    if (count == 0) {
        out = 0;
        return true;
    }
    if (count > 19 || zeros > 19 - count) return false;
    uint64_t value = 0;  // 19 places fit in 64 unsigned bits
    for (size_t i = 0; i < count; ++i) value = value * 10 + static_cast<uint64_t>(c.digit(i) - '0');
    for (size_t i = 0; i < zeros; ++i) value *= 10;
    if (value > limit) return false;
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

// The integer value of normalised components, rounded half away from
// zero when `round` is set and truncated otherwise. Beyond 64 bits its
// digits go to `bigint` and 0 is returned.
int64_t integerOf(const Components& c, bool negative, bool round, std::string& bigint) {
    if (c.kind != Components::Kind::Value) return 0;
    const size_t d = c.digitCount();
    size_t intDigits = d, zeros = 0;
    bool roundUp = false;
    if (c.exponent < 0) {
        const size_t fraction = static_cast<size_t>(-static_cast<int64_t>(c.exponent));
        if (fraction > d) return 0;
        intDigits = d - fraction;
        roundUp = round && c.digit(intDigits) >= '5';
    } else {
        zeros = static_cast<size_t>(c.exponent);
    }
    uint64_t magnitude = 0;
    const uint64_t limit = magnitudeLimit(negative);
    bool fits = magnitudeOf(c, intDigits, zeros, limit, magnitude);
    if (fits && roundUp) {
        if (magnitude < limit)
            ++magnitude;
        else
            fits = false;
    }
    if (fits) return applySign(magnitude, negative);
    checkPlainDigits(intDigits, zeros);
    std::string text = c.digits().substr(0, intDigits);
    text.append(zeros, '0');
    if (roundUp) incrementDigits(text);
    checkPlainDigits(text.size());
    bigint = negative ? "-" + text : text;
    return 0;
}

// The common decimal: at most 18 digits and a short exponent, so neither
// rounding nor the exponent range can come into play. False when the
// general path must decide.
bool shortDecimal(const NumericText& text, int64_t& mantissa, int& exp) {
    const size_t digits = text.mantissa.size() - (text.point == npos ? 0 : 1);
    if (digits == 0 || digits > 18) return false;
    int exponent = text.point == npos ? 0 : -static_cast<int>(text.mantissa.size() - text.point - 1);
    if (text.hasExponent) {
        std::string_view e = text.exponent;
        const bool negative = e.front() == '-';
        if (e.front() == '+' || e.front() == '-') e.remove_prefix(1);
        if (e.size() > 4) return false;
        int value = 0;
        for (char c : e) value = value * 10 + (c - '0');
        exponent += negative ? -value : value;
    }
    uint64_t value = 0;
    for (char c : text.mantissa)
        if (c != '.') value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value == 0) {
        mantissa = 0;
        exp = 0;
        return true;
    }
    while (value % 10 == 0) {
        value /= 10;
        ++exponent;
    }
    if (exponent < kMinDecimalExponent || exponent > kMaxDecimalExponent) return false;
    mantissa = applySign(value, text.negative);
    exp = exponent;
    return true;
}

int64_t parseIntText(const NumericText& text, std::string& bigint) {
    bigint.clear();
    if (text.special != nullptr || text.empty()) return 0;
    if (!text.hasExponent) {
        // The common case: up to 18 integer digits always fit.
        std::string_view integerPart = text.mantissa.substr(0, text.point);
        if (integerPart.size() <= 18) {
            uint64_t value = 0;
            for (char c : integerPart) value = value * 10 + static_cast<uint64_t>(c - '0');
            return applySign(value, text.negative);
        }
    }
    int64_t mantissa = 0, value = 0;
    int exp = 0;
    if (shortDecimal(text, mantissa, exp)) {
        if (exp < 0) return -exp > 18 ? 0 : mantissa / kPowersOfTen[-exp];
        if (exp <= 18 && !__builtin_mul_overflow(mantissa, kPowersOfTen[exp], &value)) return value;
        // Beyond 64 bits with a short exponent: the digits followed by the
        // exponent's zeros, written into the caller's string without the
        // general decomposition.
        char digits[24];
        const uint64_t magnitude = mantissa < 0 ? 0 - static_cast<uint64_t>(mantissa) : static_cast<uint64_t>(mantissa);
        const auto written = std::to_chars(digits, digits + sizeof(digits), magnitude).ptr;
        if (text.negative) bigint.push_back('-');
        bigint.append(digits, written);
        bigint.append(static_cast<size_t>(exp), '0');
        return 0;
    }
    return integerOf(decompose(text), text.negative, false, bigint);
}

const locale_t& cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

double specialDouble(std::string_view name) {
    if (name == "INF") return std::numeric_limits<double>::infinity();
    if (name == "-INF") return -std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return name[0] == '-' ? -nan : nan;
}

// Reads the double at [p, end), which follows the signs. std::from_chars
// takes the same longest prefix as the numeric text (digits with at most
// one point, then an optional exponent), so the numeric run need not be
// found first. Its names ("inf", "nan") are kept out by the first
// character.
double readDouble(bool negative, const char* p, const char* end) {
    if (p == end || !(isDigit(*p) || *p == '.')) return 0.0;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(p, end, value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow; the
        // C-locale strtod gives the infinity or the (sub)normal remainder.
        std::string copy(p, ptr);
        value = cLocale() != static_cast<locale_t>(0) ? strtod_l(copy.c_str(), nullptr, cLocale()) : 0.0;
    } else if (ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

double parseDoubleText(const NumericText& text) {
    if (text.special != nullptr) return specialDouble(text.special);
    return readDouble(text.negative, text.body.data(), text.body.data() + text.body.size());
}

int64_t parseDecimalText(const NumericText& text, int& exp, std::string& notFinite) {
    exp = 0;
    notFinite.clear();
    if (text.empty()) return 0;
    if (text.special != nullptr) {
        notFinite = text.special;
        return 0;
    }
    if (int64_t mantissa; shortDecimal(text, mantissa, exp)) return mantissa;
    Components c = decompose(text);
    if (c.kind == Components::Kind::NoDigits)
        throw CoreException(ERROR_NUM, "Received non numeric value while converting to decimal");
    if (c.kind == Components::Kind::Zero) return 0;

    const bool negative = text.negative;
    const uint64_t limit = magnitudeLimit(negative);
    const size_t d = c.digitCount();
    int64_t exponent = c.exponent;

    // Keep at most 19 digits, rounding on the first one left out; when that
    // passes the int64 range, keep one digit fewer.
    size_t take = std::min(d, kMaxMantissaDigits);
    uint64_t magnitude = 0;
    bool fits = magnitudeOf(c, take, 0, limit, magnitude);
    if (fits && take < d && c.digit(take) >= '5') {
        if (magnitude < limit)
            ++magnitude;
        else
            fits = false;
    }
    if (!fits) {
        --take;
        magnitudeOf(c, take, 0, limit, magnitude);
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
            magnitudeOf(c, keep, 0, limit, magnitude);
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

namespace {

// The components of numeric text: an optional "-", then the mantissa and
// an optional "E" with its exponent.
Components componentsOf(std::string_view text, bool& negative) {
    negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const size_t e = text.find('E');
    return e == npos ? decompose(text, false, {}) : decompose(text.substr(0, e), true, text.substr(e + 1));
}

}  // namespace

std::string TypeConversions::toDecimalComponents(int& exponent, bool& negative, std::string toClean) {
    Components c = componentsOf(toClean, negative);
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
    bool negative = false;
    const Components c = componentsOf(toClean, negative);
    if (c.kind == Components::Kind::NoDigits) return std::string();
    // A value too small for any plain text is refused, not shown as 0.
    if (c.belowRange) throwBeyondPlainBound();
    std::string out;
    if (negative) out += '-';  // "-0" stays: it is how negative zero travels
    if (c.kind == Components::Kind::Zero)
        out += '0';
    else
        appendPlain(out, c.digits(), c.exponent);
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

namespace {

// The common integer text, an optional '-' and 1 to 18 digits, perhaps
// with a fraction (cut off), but without an exponent, read in one pass;
// false sends every other text to the general reading, which gives the
// same value for these.
template <class CharT>
bool readShortInteger(const CharT* s, size_t n, int64_t& value) {
    if (s == nullptr || n == 0) return false;
    const bool negative = narrowUnit(s[0]) == '-';
    size_t i = negative ? 1 : 0;
    const size_t first = i;
    uint64_t magnitude = 0;
    for (; i < n && isDigit(narrowUnit(s[i])); ++i) {
        if (i - first == 18) return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(narrowUnit(s[i]) - '0');
    }
    if (i == first) return false;
    if (i < n && narrowUnit(s[i]) == '.') {
        for (++i; i < n && isDigit(narrowUnit(s[i])); ++i) {
        }
    }
    if (i < n && upperAscii(narrowUnit(s[i])) == 'E') return false;
    value = applySign(magnitude, negative);
    return true;
}

template <class CharT>
int64_t parseIntOf(std::string& bigint, const CharT* str, size_t len) {
    int64_t value;
    if (readShortInteger(str, len, value)) {
        bigint.clear();
        return value;
    }
    return withNumericText(str, len, [&](const NumericText& t) { return parseIntText(t, bigint); });
}

}  // namespace

int64_t TypeConversions::parseInt(std::string& bigint, const char* str, size_t len) {
    return parseIntOf(bigint, str, len);
}

int64_t TypeConversions::parseInt(std::string& bigint, const wchar_t* str, size_t len) {
    return parseIntOf(bigint, str, len);
}

int64_t TypeConversions::parseInt(std::string& bigint, const char16_t* str, size_t len) {
    return parseIntOf(bigint, str, len);
}

double TypeConversions::parseDouble(const char* str, size_t len) {
    // 8-bit text goes straight to the reader: no copy, one pass.
    if (str == nullptr || len == 0) return 0.0;
    if (const char* name = matchSpecial(str, len)) return specialDouble(name);
    bool negative = false;
    const size_t start = skipSigns(str, len, negative);
    return readDouble(negative, str + start, str + len);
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

    // The 25 significant digits of "%.25G", read from the fixed layout of
    // the scientific form "-d.<24 digits>e-XXX" (the same digits; "%G" only
    // drops trailing zeros, which the plain text drops anyway).
    char buffer[48];
    const char* end =
        std::to_chars(buffer, buffer + sizeof(buffer), dValue, std::chars_format::scientific, 24).ptr;
    const char* p = buffer;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[25];
    digits[0] = p[0];
    std::memcpy(digits + 1, p + 2, 24);
    // The exponent: a sign and two or three digits after the "e".
    const char* exponentText = p + 27;
    const bool negativeExponent = *exponentText == '-';
    if (*exponentText == '+' || negativeExponent) ++exponentText;
    int exponent = 0;
    for (; exponentText < end; ++exponentText) exponent = exponent * 10 + (*exponentText - '0');
    if (negativeExponent) exponent = -exponent;

    // Keep 20 significant digits. When anything but zeros is cut off, a
    // 20th digit of 0 or 5 moves up by one, so that the cut value cannot
    // read as exact or as an exact tie.
    bool dropped = false;
    for (size_t i = 20; i < 25; ++i) dropped |= digits[i] != '0';
    if (dropped && (digits[19] == '0' || digits[19] == '5')) ++digits[19];
    size_t count = 20;
    while (digits[count - 1] == '0') --count;  // digits[0] is never 0

    FixedText out;
    if (negative) out.push_back('-');
    appendPlain(out, std::string_view(digits, count), exponent - static_cast<int>(count - 1));
    return handOut(out.view(), str);
}

namespace {

// Decimal to integer, rounded half away from zero. A zero with an exponent
// of 19 or more comes back as the digit text "0", as every value with such
// an exponent does.
int64_t decimalToInteger(const Components& c, bool negative, int expValue, std::string& bigint) {
    if (c.kind == Components::Kind::Zero && expValue >= 19) {
        bigint = "0";
        return 0;
    }
    return integerOf(c, negative, true, bigint);
}

}  // namespace

namespace {

// A decimal whose integer fits 64 bits and whose exponent is below 19, in
// integer arithmetic; false leaves every other one to the digit-text path.
bool shortDecimalToInteger(int64_t mantissa, int exp, int64_t& value) {
    const bool negative = mantissa < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(mantissa) : static_cast<uint64_t>(mantissa);
    if (exp >= 0) {
        if (exp > 18) return false;
        uint64_t scaled;
        if (__builtin_mul_overflow(magnitude, static_cast<uint64_t>(kPowersOfTen[exp]), &scaled) ||
            scaled > magnitudeLimit(negative))
            return false;
        value = applySign(scaled, negative);
        return true;
    }
    // A magnitude below 2^63 < 10^19: 19 places leave 0 or, from half of
    // 10^19 on, 1; more leave 0.
    uint64_t rounded;
    if (exp < -19) {
        rounded = 0;
    } else if (exp == -19) {
        rounded = magnitude >= 5000000000000000000ull ? 1 : 0;
    } else {
        const uint64_t divisor = static_cast<uint64_t>(kPowersOfTen[-exp]);
        rounded = magnitude / divisor + (magnitude % divisor >= divisor / 2 ? 1 : 0);
    }
    value = applySign(rounded, negative);
    return true;
}

}  // namespace

int64_t TypeConversions::toInteger(int64_t iValue, int expValue, std::string& bigint) {
    bigint.clear();
    int64_t value;
    if (shortDecimalToInteger(iValue, expValue, value)) return value;
    char buffer[24];
    return decimalToInteger(decompose(magnitudeDigits(iValue, buffer), expValue), iValue < 0, expValue, bigint);
}

int64_t TypeConversions::toInteger(const char* iValue, int expValue, std::string& bigint) {
    bigint.clear();
    if (iValue == nullptr) return 0;
    std::string_view digits = iValue;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    checkDigitText(digits);
    return decimalToInteger(decompose(digits, expValue), negative, expValue, bigint);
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
