// The list codec's item getters: whatever an item holds (text, Unicode text,
// an integer, a decimal, a double), converted into the form the caller asks
// for through the text and number conversions. Used by the list reader, the
// decoders into Variable and the result rows.

#include "DBList.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "CoreException.h"
#include "CoreOption.h"
#include "TypeConversions.h"
#include "Utils.h"

namespace zorvo {

namespace {

// Converts the payload of one list item into the number or text form a caller wants. Each public
// getter reduces the item to a Kind, then either reads the stored value directly or passes it
// through TypeConversions. The pointer getters hand out new[] arrays that the caller frees, except
// where the borrow option makes them point at memory they do not own, which the owned flag
// reports. The string getters copy into the caller's object and free any temporary array. Most
// getters throw for a type they do not know, while the bool getter answers false.
enum class Kind { NUL, TEXT, UNICODE, INTEGER, DECIMAL, DOUBLE, OTHER };

// The null flag is looked at before the type, so a typed null is NUL whatever its type. Object
// references fold into the same kinds as ordinary text, and signs are folded together for integers
// and decimals.
Kind kindOf(const ListItem* it) {
    if (it->m_isNull) return Kind::NUL;
    switch (it->m_type) {
    case ListType::ITEM_BYTES:
    case ListType::ITEM_OREF_BYTES:
        return Kind::TEXT;
    case ListType::ITEM_UNICODE:
    case ListType::ITEM_OREF_UNICODE:
        return Kind::UNICODE;
    case ListType::ITEM_POSINT:
    case ListType::ITEM_NEGINT:
        return Kind::INTEGER;
    case ListType::ITEM_POSNUM:
    case ListType::ITEM_NEGNUM:
        return Kind::DECIMAL;
    case ListType::ITEM_DOUBLE:
    case ListType::ITEM_COMPACT_DOUBLE:
        return Kind::DOUBLE;
    default:
        return Kind::OTHER;
    }
}

const byte* payload(const ListItem* it) { return it->m_buffer + it->m_dataOffset; }
size_t payloadLength(const ListItem* it) { return static_cast<size_t>(it->m_dataLength); }
// The payload has no terminator of its own, because the next item follows directly, so the length
// must always go along with this pointer.
const char* payloadText(const ListItem* it) { return reinterpret_cast<const char*>(payload(it)); }

[[noreturn]] void throwUnknownType(const ListItem* it) {
    throw CoreException(ERROR_UNKNOWN_TYPE,
                        "type detected : " + std::to_string(static_cast<unsigned>(it->m_type)));
}

int64_t readInteger(const ListItem* it) {
    int64_t v;
    DBList::read(v, payload(it), payloadLength(it), it->m_type);
    return v;
}

// Returns the mantissa and sets exp; the value is the mantissa times ten to that exponent, so 125
// with -2 stands for 1.25.
int64_t readDecimal(const ListItem* it, int& exp) {
    int64_t m;
    DBList::read(m, exp, payload(it), payloadLength(it), it->m_type);
    return m;
}

double readDouble(const ListItem* it) {
    double d;
    DBList::read(d, payload(it), payloadLength(it), it->m_type);
    return d;
}

// Returns an owned copy. A payload can start at an odd address in the list, where char16_t units
// cannot be read in place.
std::u16string readUnits(const ListItem* it) {
    std::u16string u;
    DBList::read(u, payload(it), payloadLength(it), it->m_type);
    return u;
}

// The canonical number text of a numeric item, as a new[] array.
size_t numberText(const ListItem* it, const char** out) {
    // The returned length leaves out any terminator, and the caller must free the array with
    // delete[]. A kind without a number throws.
    switch (kindOf(it)) {
    case Kind::INTEGER:
        return TypeConversions::toString(readInteger(it), out);
    case Kind::DECIMAL: {
        int exp;
        const int64_t m = readDecimal(it, exp);
        return TypeConversions::toString(m, exp, out);
    }
    case Kind::DOUBLE:
        return TypeConversions::toString(readDouble(it), out);
    default:
        throwUnknownType(it);
    }
}

template <typename Unit>
Unit* emptyArray() {
    // One zero unit instead of a null pointer, so that callers can read a terminator and use
    // delete[] as they would for any other result.
    Unit* p = new Unit[1];
    p[0] = 0;
    return p;
}

// Number text widened one unit a character into a new[] array.
template <typename Unit>
size_t widenedNumberText(const ListItem* it, const Unit** out) {
    const char* text = nullptr;
    const size_t n = numberText(it, &text);
    // Owns the narrow text from here on, so it is freed even if the allocation below throws.
    std::unique_ptr<const char[]> hold(text);
    Unit* w = new Unit[n + 1];
    // Going through unsigned char keeps a character above 127 from being sign-extended into a
    // wrong wide unit.
    for (size_t i = 0; i < n; ++i) w[i] = static_cast<unsigned char>(text[i]);
    w[n] = 0;
    *out = w;
    return n;
}

// A decimal as wide text: the mantissa's digits with the decimal point
// placed by the exponent (125, -2 gives 1.25; 5, -2 gives .05; 125, 0 gives
// "125."), or followed by zeros for a positive exponent.
std::wstring decimalWideText(int64_t m, int e) {
    // The longest int64_t text, the minimum with its sign, has 20 characters, so 24 are enough and
    // the result of to_chars needs no check.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, m).ptr;
    std::string s(digits, static_cast<size_t>(end - digits));
    std::string sign;
    // The sign is set aside so that zeros and the point go in front of the digits and not in front
    // of the minus: -5 with exponent -2 gives -.05.
    if (s[0] == '-') {
        sign = "-";
        s.erase(0, 1);
    }
    if (e > 0) {
        s.append(static_cast<size_t>(e), '0');
    } else {
        // Widened before negation, as the smallest int has no positive counterpart.
        const size_t frac = static_cast<size_t>(-static_cast<int64_t>(e));
        // Pads with zeros until there are as many digits as decimal places. For 5 with exponent
        // -2, frac is 2, the digits become 05 and the point goes in at position 0.
        if (s.size() < frac) s.insert(0, frac - s.size(), '0');
        s.insert(s.size() - frac, 1, '.');
    }
    return widenBytes(sign + s);
}

// 8-bit text decoded with the server's code page, one unit a byte; empty
// after any failure.
bool translate(const ListItem* it, TAVOLocale locale, std::wstring& out) {
    return TypeConversions::translateToWstring(payloadText(it), payloadLength(it), locale,
                                               out.data(), out.size());
}

bool translate(const ListItem* it, TAVOLocale locale, std::u16string& out) {
    return TypeConversions::translateToUstring(payloadText(it), payloadLength(it), locale,
                                               out.data(), out.size());
}

template <typename String>
void translateText(String& out, const ListItem* it, TAVOLocale locale) {
    // The buffer is sized before the conversion because translate writes into the string's own
    // storage, one unit for each payload byte.
    out.resize(payloadLength(it));
    try {
        if (!translate(it, locale, out)) throw CoreException(ERROR_BUFFER_TOO_SMALL);
    } catch (...) {
        // Without this a failed conversion would leave the caller a string of the full length with
        // unfinished content.
        out.clear();
        throw;
    }
}

// Wide (wchar_t) or UTF-16 (char16_t) text of any item, as a new[] array.
template <typename Unit>
void getWideUnits(const Unit** out, size_t& size, ListItem* it, TAVOLocale locale) {
    // Shared by the wchar_t and char16_t getters. On success the caller owns the array, a null
    // item included, which gives an empty terminated one.
    if (out == nullptr) throw CoreException(ERROR_INTERNAL, "Cannot read data in nullptr");
    switch (kindOf(it)) {
    case Kind::NUL:
        *out = emptyArray<Unit>();
        size = 0;
        return;
    case Kind::TEXT:
        size = TypeConversions::toString(payloadText(it), payloadLength(it), locale, out);
        return;
    case Kind::UNICODE: {
        const Unit* units = nullptr;
        size_t n = 0;
        DBList::read(&units, n, payload(it), payloadLength(it), it->m_type);
        // Checked before out and size are set to the result. On a bad surrogate the array is freed
        // and the pointer reset, since a caller that gets an exception has nothing to free.
        if (!isValidUnicode(units, n)) {
            delete[] units;
            *out = nullptr;
            throw CoreException(ERROR_ENCODING, "Bad surrogates");
        }
        *out = units;
        size = n;
        return;
    }
    case Kind::INTEGER:
    case Kind::DECIMAL:
    case Kind::DOUBLE:
        // A number is formatted as 8-bit text first and then widened, so both unit types show the
        // same characters.
        size = widenedNumberText(it, out);
        return;
    default:
        throwUnknownType(it);
    }
}

}  // namespace

// ---- Numbers ----

void DBList::get(int64_t& Return, std::string& bigint, ListItem* it) {
    // A value beyond 64 bits is reported through bigint as digits, and Return is then not the
    // answer. The null and integer cases leave bigint alone, so it must come in empty for the
    // caller's test to mean anything.
    switch (kindOf(it)) {
    case Kind::NUL:
        Return = 0;
        return;
    case Kind::TEXT:
        Return = TypeConversions::parseInt(bigint, payloadText(it), payloadLength(it));
        return;
    case Kind::UNICODE: {
        // The copy has to stay alive through the parse, which works on a pointer into it.
        const std::u16string u = readUnits(it);
        Return = TypeConversions::parseInt(bigint, u.data(), u.size());
        return;
    }
    case Kind::INTEGER:
        Return = readInteger(it);
        return;
    case Kind::DECIMAL: {
        int exp;
        const int64_t m = readDecimal(it, exp);
        Return = TypeConversions::toInteger(m, exp, bigint);
        return;
    }
    case Kind::DOUBLE: {
        const double d = readDouble(it);
        // Infinity and NaN have no digits to give as a big integer, so they are refused before the
        // conversion, each with its own error code.
        if (std::isinf(d)) throw CoreException(ERROR_INF_TO_INT);
        if (std::isnan(d)) throw CoreException(ERROR_NAN_TO_INT);
        Return = TypeConversions::toInteger(d, bigint);
        return;
    }
    default:
        throwUnknownType(it);
    }
}

int64_t DBList::getInt64(ListItem* it) {
    // For callers that can take only 64 bits: digit text from the getter is turned into an
    // exception here.
    int64_t v = 0;
    std::string bigint;
    get(v, bigint, it);
    // Digit text "0" (a zero decimal with a large exponent) is no overflow.
    if (!bigint.empty() && bigint != "0")
        throw CoreException(ERROR_NUM, std::string("Integer beyond 64 bits: ") + bigint);
    // Non-empty text that reaches this line can only be "0", so the result is 0 whatever was left
    // in v.
    return bigint.empty() ? v : 0;
}

// A negative integer wraps to a large size_t, which undoes the cast made when a size_t is written.
void DBList::get(size_t& Return, ListItem* it) { Return = static_cast<size_t>(getInt64(it)); }

// Null reads as 0.0. Text is parsed as a number, so what is not numeric is left to the parser to
// judge.
void DBList::get(double& Return, ListItem* it) {
    switch (kindOf(it)) {
    case Kind::NUL:
        Return = 0.0;
        return;
    case Kind::TEXT:
        Return = TypeConversions::parseDouble(payloadText(it), payloadLength(it));
        return;
    case Kind::UNICODE: {
        const std::u16string u = readUnits(it);
        Return = TypeConversions::parseDouble(u.data(), u.size());
        return;
    }
    case Kind::INTEGER:
        // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
        Return = static_cast<double>(readInteger(it));
        return;
    case Kind::DECIMAL: {
        int exp;
        const int64_t m = readDecimal(it, exp);
        Return = TypeConversions::toDouble(m, exp);
        return;
    }
    case Kind::DOUBLE:
        Return = readDouble(it);
        return;
    default:
        throwUnknownType(it);
    }
}

// Gives the value as mantissa and exponent, or as text in notFinite when it has no decimal form.
// As with bigint above, several cases do not touch notFinite, so it must be passed in empty.
void DBList::get(int64_t& Return, int& exponent, std::string& notFinite, ListItem* it) {
    switch (kindOf(it)) {
    case Kind::NUL:
        Return = 0;
        exponent = 0;
        return;
    case Kind::TEXT:
        Return = TypeConversions::parseDecimal(exponent, notFinite, payloadText(it), payloadLength(it));
        return;
    case Kind::UNICODE: {
        const std::u16string u = readUnits(it);
        Return = TypeConversions::parseDecimal(exponent, notFinite, u.data(), u.size());
        return;
    }
    case Kind::INTEGER:
        Return = readInteger(it);
        // An integer is already a decimal with exponent 0, so no conversion is made.
        exponent = 0;
        return;
    case Kind::DECIMAL:
        Return = readDecimal(it, exponent);
        return;
    case Kind::DOUBLE:
        Return = TypeConversions::toDecimal(exponent, readDouble(it), notFinite);
        return;
    default:
        throwUnknownType(it);
    }
}

void DBList::get(bool& Return, ListItem* it) {
    switch (kindOf(it)) {
    case Kind::TEXT:
    case Kind::UNICODE: {
        // True for a number that is not zero, or one without a decimal form;
        // text that is no number at all is false.
        int exp = 0;
        std::string notFinite;
        // The parser's exception is caught because text that is no number is an ordinary answer
        // here and not an error.
        try {
            int64_t m = 0;
            if (kindOf(it) == Kind::TEXT) {
                m = TypeConversions::parseDecimal(exp, notFinite, payloadText(it), payloadLength(it));
            } else {
                const std::u16string u = readUnits(it);
                m = TypeConversions::parseDecimal(exp, notFinite, u.data(), u.size());
            }
            Return = m != 0 || !notFinite.empty();
        } catch (const CoreException&) {
            // The parser may have filled notFinite before it threw, and such text still counts as
            // true.
            Return = !notFinite.empty();
        }
        return;
    }
    case Kind::INTEGER:
        Return = readInteger(it) != 0;
        return;
    case Kind::DECIMAL: {
        int exp;
        const int64_t m = readDecimal(it, exp);
        const double d = TypeConversions::toDouble(m, exp);
        // NaN is named for clarity of the rule: like any value that is not zero, it counts as
        // true.
        Return = d != 0.0 || std::isnan(d);
        return;
    }
    case Kind::DOUBLE: {
        const double d = readDouble(it);
        Return = d != 0.0 || std::isnan(d);
        return;
    }
    default:  // null items and types without a value
        Return = false;
        return;
    }
}

// ---- 8-bit text and bytes ----

void DBList::get(const char** str, size_t& strSize, ListItem* it, TAVOLocale /*locale*/,
                 bool* owned) {
    if (str == nullptr) throw CoreException(ERROR_INTERNAL, "Cannot read data in nullptr");
    // True unless the borrowing text case below changes it: the empty array and the number text
    // are freshly allocated.
    bool isOwned = true;
    switch (kindOf(it)) {
    case Kind::NUL:
        *str = emptyArray<char>();
        strSize = 0;
        break;
    case Kind::TEXT:
        read(str, strSize, payload(it), payloadLength(it), it->m_type);
        // With the borrow option on, the pointer leads into the list buffer: it has no terminator
        // and must not be freed.
        isOwned = !CoreOption::get_BORROW_BUFFER_ELEMENTS();
        break;
    case Kind::UNICODE:
        // 8-bit output has no place for Unicode units, so this throws even when the text is plain
        // ASCII.
        throw CoreException(ERROR_ENCODING, "Could not convert unicode to ascii string");
    case Kind::INTEGER:
    case Kind::DECIMAL:
    case Kind::DOUBLE:
        strSize = numberText(it, str);
        break;
    default:
        throwUnknownType(it);
    }
    // The flag is optional; a caller that passes null has to know by other means whether to free
    // the result.
    if (owned != nullptr) *owned = isOwned;
}

void DBList::get(std::string& str, ListItem* it, TAVOLocale locale) {
    const char* p = nullptr;
    size_t n = 0;
    bool owned = false;
    // Cleared first, so an exception from the getter leaves an empty string and not the previous
    // value.
    str.clear();
    get(&p, n, it, locale, &owned);
    str.assign(p, n);
    // The text has been copied by now, so an array made by the getter is released, while a
    // borrowed pointer is left alone.
    if (owned) delete[] p;
}

void DBList::get(COREF& str, ListItem* it, TAVOLocale locale) { get(str.val, it, locale); }

void DBList::get(const byte** Return, size_t& iLength, ListItem* it, bool& bUnicode, bool* owned) {
    if (Return == nullptr) throw CoreException(ERROR_INTERNAL, "Cannot read data in nullptr");
    // Reset at the start because only the Unicode case sets it; number text and 8-bit text are
    // reported as not Unicode.
    bUnicode = false;
    const bool borrow = CoreOption::get_BORROW_BUFFER_ELEMENTS();
    bool isOwned = true;
    switch (kindOf(it)) {
    case Kind::NUL:
        if (borrow) {
            *Return = reinterpret_cast<const byte*>(emptyString);
            // This points at a shared constant, so the caller must not free it; marking it as not
            // owned says so.
            isOwned = false;
        } else {
            *Return = emptyArray<byte>();
        }
        iLength = 0;
        break;
    case Kind::UNICODE:
        // Unicode goes out as its raw stored bytes, undecoded. The flag tells the caller how to
        // read them, and iLength counts bytes, not characters.
        bUnicode = true;
        [[fallthrough]];
    case Kind::TEXT:
        iLength = payloadLength(it);
        if (borrow) {
            *Return = payload(it);
            isOwned = false;
        } else {
            // The extra byte holds a terminating zero that iLength does not count. A borrowed
            // payload has none, so callers must go by the length in both cases.
            byte* copy = new byte[iLength + 1];
            if (iLength != 0) std::memcpy(copy, payload(it), iLength);
            copy[iLength] = 0;
            *Return = copy;
        }
        break;
    case Kind::INTEGER:
    case Kind::DECIMAL:
    case Kind::DOUBLE: {
        const char* text = nullptr;
        // Number text is always a new array, even with the borrow option on, because the list
        // holds no such text to point at.
        iLength = numberText(it, &text);
        *Return = reinterpret_cast<const byte*>(text);
        break;
    }
    default:
        throw CoreException(ERROR_NUM, std::wstring(L"item = ListType::ITEM_UNICODE. 22008"));
    }
    if (owned != nullptr) *owned = isOwned;
}

// ---- Wide and UTF-16 text ----

void DBList::get(const wchar_t** wstr, size_t& wstrSize, ListItem* it, TAVOLocale locale) {
    getWideUnits(wstr, wstrSize, it, locale);
}

void DBList::get(const char16_t** ustr, size_t& ustrSize, ListItem* it, TAVOLocale locale) {
    getWideUnits(ustr, ustrSize, it, locale);
}

void DBList::get(std::wstring& wstr, ListItem* it, TAVOLocale locale) {
    // Clearing first gives a null item its empty result and keeps old text from surviving an
    // exception.
    wstr.clear();
    switch (kindOf(it)) {
    case Kind::NUL:
        return;
    case Kind::TEXT:
        translateText(wstr, it, locale);
        return;
    case Kind::UNICODE:
        read(wstr, payload(it), payloadLength(it), it->m_type);
        return;
    case Kind::INTEGER: {
        char text[24];
        // An integer is formatted straight into a local buffer, which saves the heap array that
        // numberText would make.
        const char* end = std::to_chars(text, text + sizeof text, readInteger(it)).ptr;
        wstr = widenBytes(std::string(text, static_cast<size_t>(end - text)));
        return;
    }
    case Kind::DECIMAL: {
        int exp;
        const int64_t m = readDecimal(it, exp);
        // Decimals use the fixed layout of decimalWideText here, so 125 with exponent 0 reads
        // "125." with a trailing point. The pointer getters and the UTF-16 getter use the number
        // text from TypeConversions instead.
        wstr = decimalWideText(m, exp);
        return;
    }
    case Kind::DOUBLE: {
        // The full number text, as the UTF-16 getter gives it.
        const wchar_t* w = nullptr;
        const size_t n = widenedNumberText(it, &w);
        wstr.assign(w, n);
        // The widened array belongs to this function once returned, so it is freed after its units
        // are copied.
        delete[] w;
        return;
    }
    default:
        throwUnknownType(it);
    }
}

void DBList::get(WOREF& wstr, ListItem* it, TAVOLocale locale) { get(wstr.val, it, locale); }

void DBList::get(std::u16string& ustr, ListItem* it, TAVOLocale locale) {
    // Same contract as the wide string getter: empty for a null item and after a failed
    // conversion.
    ustr.clear();
    switch (kindOf(it)) {
    case Kind::NUL:
        return;
    case Kind::TEXT:
        translateText(ustr, it, locale);
        return;
    case Kind::UNICODE:
        read(ustr, payload(it), payloadLength(it), it->m_type);
        return;
    case Kind::INTEGER:
    case Kind::DECIMAL:
    case Kind::DOUBLE: {
        const char16_t* u = nullptr;
        // All three numeric kinds share one path here, decimals included, and the temporary array
        // is freed after the copy.
        const size_t n = widenedNumberText(it, &u);
        ustr.assign(u, n);
        delete[] u;
        return;
    }
    default:
        throwUnknownType(it);
    }
}

void DBList::get(UOREF& ustr, ListItem* it, TAVOLocale locale) { get(ustr.val, it, locale); }

}  // namespace zorvo
