// Variable's conversions: any value into a new value of a wanted kind (bool,
// integer, double, decimal, bytes, text, wide text, list), and wide text
// written into a caller's buffer. Used by native access, the gateway, the
// exported SQL functions and the result rows.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "CoreException.h"
#include "CoreOption.h"
#include "TAVOList.h"
#include "TypeConversions.h"
#include "zorvocore/Variable.h"

namespace zorvo {

namespace {

using Owned = std::unique_ptr<Variable>;

// Both byte kinds carry a code page, so a true answer sends parseText through decodedBytes instead
// of reading the buffer directly.
bool isBytes(Variable::Type type) { return type == Variable::BYTES || type == Variable::RAWBYTES; }

bool isWide(Variable::Type type) { return type == Variable::WCHARS || type == Variable::WCHARS_OREF; }

bool isUtf16(Variable::Type type) { return type == Variable::UCHARS || type == Variable::UCHARS_OREF; }

// The length is tested first, so for an empty value the buffer pointer is not handed to
// std::string, whatever it holds.
std::string eightBitText(const Variable& v) {
    return v.get_length() != 0 ? std::string(v.get_char_buffer(), v.get_length()) : std::string();
}

// True for an optional '-' followed by decimal digits.
bool isDigitText(const std::string& text) {
    // Both "" (start 0, size 0) and "-" (start 1, size 1) leave no digit after the sign and are
    // refused by the next line.
    const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    if (start == text.size()) return false;
    // Only '0' to '9' pass: "-12" is digit text, while "+12", "1.5" and "1e3" are not.
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Takes over a new[] text that a TypeConversions::toString form returned.
template <typename... Args>
std::string convertedText(Args... args) {
    // Stays null if toString stores no text; the result is then an empty string, not a read
    // through a null pointer.
    const char* text = nullptr;
    const size_t length = TypeConversions::toString(args..., &text);
    // Ownership is taken before the std::string is built, so the array is freed even if that copy
    // throws. The array form matches new[].
    std::unique_ptr<const char[]> owner(text);
    return text != nullptr ? std::string(text, length) : std::string();
}

// The canonical text of a number value (plain decimal text, at most 20
// significant digits for a double). Decimal digit text that is not digits
// (the names INF, NAN and the like) is its own text.
std::string numberText(const Variable& v) {
    // Callers pass just the four kinds handled here. Any other kind would land in the default
    // branch and be read as eight-bit text with a scale.
    switch (v.get_type()) {
    case Variable::INT64:
        return convertedText(v.get_int64());
    case Variable::DOUBLE:
        return convertedText(v.get_double());
    case Variable::DECIMAL:
        return convertedText(v.get_int64(), v.get_scale());
    default: {  // DECIMAL_CCHARS
        const std::string digits = eightBitText(v);
        // The scale is applied to real digits only; a name such as INF is returned unchanged,
        // since it has no digits to scale.
        return isDigitText(digits) ? convertedText(digits.c_str(), v.get_scale()) : digits;
    }
    }
}

// Bytes decoded with the code page in the value's auxiliary word, as wide
// or UTF-16 text.
template <typename Unit = wchar_t>
std::basic_string<Unit> decodedBytes(const Variable& v) {
    // The pointer's type picks the toString overload, so the same call yields wchar_t or char16_t
    // units according to Unit.
    const Unit* text = nullptr;
    const size_t length =
        TypeConversions::toString(reinterpret_cast<const char*>(v.get_bytes()), v.get_length(), v.get_locale(), &text);
    std::unique_ptr<const Unit[]> owner(text);
    return text != nullptr ? std::basic_string<Unit>(text, length) : std::basic_string<Unit>();
}

// Runs `parse(units, count)` on the value's text in its own width, or on the
// decoded text of bytes.
template <typename Parse>
auto parseText(const Variable& v, Parse&& parse) {
    // `parse` is instantiated for char, wchar_t and char16_t units and must return the same type
    // for each. For bytes the decoded text lives only until this block ends, so `parse` must not
    // keep the pointer.
    if (isBytes(v.get_type())) {
        const std::wstring text = decodedBytes(v);
        return parse(text.data(), text.size());
    }
    if (isWide(v.get_type())) return parse(static_cast<const wchar_t*>(v.get_wchar_buffer()), v.get_length());
    if (isUtf16(v.get_type())) return parse(static_cast<const char16_t*>(v.get_char16_buffer()), v.get_length());
    // Every remaining kind is read as eight-bit characters, so the caller's switch must already
    // have ruled out kinds that hold no text.
    return parse(static_cast<const char*>(v.get_char_buffer()), v.get_length());
}

// A non-empty `bigint` means the number did not fit 64 bits: `value` is then ignored and the new
// value is built from the digits. Parsing code must therefore leave `bigint` empty for a number
// that fits.
Variable* integerValue(int64_t value, const std::string& bigint) {
    return bigint.empty() ? Variable::new_integer(static_cast<long long>(value)) : Variable::new_integer(bigint.c_str());
}

// Same convention as integerValue: a non-empty `notFinite` replaces the mantissa, while the
// exponent is passed on either way.
Variable* decimalValue(int64_t mantissa, int exponent, const std::string& notFinite) {
    return notFinite.empty() ? Variable::new_decimal(static_cast<long long>(mantissa), exponent)
                             : Variable::new_decimal(notFinite.c_str(), exponent);
}

template <typename T>
Variable* textValue(const std::basic_string<T>& text) {
    return Variable::new_string(text.data(), text.size());
}

// A new wide-text value that takes over `units` (new[]) only once it exists.
Variable* ownedWideText(std::unique_ptr<wchar_t[]> units, size_t length) {
    Variable* value = Variable::new_string_TRANSFER(units.get(), length);
    units.release();
    return value;
}

// Each unit zero-extended into one wide unit.
template <typename Unit>
Variable* widened(const Unit* text, size_t length) {
    // A length of 0 still gives a non-null array, so an empty text is handed over like any other.
    std::unique_ptr<wchar_t[]> units(new wchar_t[length]);
    // The step through the unsigned type stops sign extension: where char is signed, byte 0xE9 is
    // -23 and would otherwise become a huge or negative wide unit instead of 0xE9.
    for (size_t i = 0; i < length; ++i) units[i] = static_cast<wchar_t>(static_cast<std::make_unsigned_t<Unit>>(text[i]));
    return ownedWideText(std::move(units), length);
}

Variable* widened(const std::string& text) { return widened(text.data(), text.size()); }

// Decodes bytes with the code page in the value's auxiliary word into
// `buffer`; false when they do not fit or the code page is not supported.
bool decodeBytesInto(const Variable& v, wchar_t* buffer, size_t bufferSize) {
    try {
        return TypeConversions::translateToWstring(v.get_char_buffer(), v.get_length(), v.get_locale(), buffer,
                                                   bufferSize);
    } catch (const CoreException& e) {
        // Only the unsupported code page is turned into false; any other CoreException goes on to
        // the caller.
        if (e.code() == ERROR_UNSUPPORTED) return false;
        throw;
    }
}

// Units of at most 255 as one byte each, otherwise the units' own bytes.
template <typename Unit>
Variable* unitBytes(const Unit* units, size_t length) {
    // One unit above 0xFF decides for the whole text. Units 0x41 0xE9 give two bytes, but 0x41
    // 0x20AC give 2 * sizeof(Unit) bytes in the machine's byte order, the 0x41 at full width too.
    // The scan stops at the first such unit.
    bool narrow = true;
    for (size_t i = 0; i < length && narrow; ++i) narrow = static_cast<uint32_t>(units[i]) <= 0xFF;
    if (!narrow) return Variable::new_bytes_COPY(reinterpret_cast<const byte*>(units), length * sizeof(Unit));
    std::unique_ptr<byte[]> bytes(new byte[length]);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<byte>(units[i]);
    // The array leaves the unique_ptr only after the value exists, so it is not leaked if making
    // the value throws.
    Variable* value = Variable::new_bytes_TRANSFER(bytes.get(), length);
    bytes.release();
    return value;
}

// Writes `length` units of `text`, zero-extended, and a 0 unit; -1 when
// they do not fit.
template <typename Unit>
int copyUnits(const Unit* text, size_t length, wchar_t* buffer, size_t bufferSize) {
    // The extra unit is for the closing 0: three units need a buffer of four, and a buffer size of
    // 0 is refused even for empty text. Nothing is written on refusal, and the returned length
    // leaves the 0 out.
    if (length + 1 > bufferSize) return -1;
    for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<wchar_t>(static_cast<std::make_unsigned_t<Unit>>(text[i]));
    buffer[length] = 0;
    return static_cast<int>(length);
}

}  // namespace

// Returns a new value, or null for kinds with no truth value, such as dates and lists, so callers
// must test the result.
Variable* Variable::convert_to_bool_variable() const {
    const auto decimalIsTrue = [](auto* text, size_t length) {
        int exponent = 0;
        std::string notFinite;
        // The exponent can be ignored, since it cannot make a zero mantissa non-zero: 0.00 is
        // false and 0.05 is true. The left side of || runs the parse, so `notFinite` is already
        // filled when the right side reads it.
        return TypeConversions::parseDecimal(exponent, notFinite, text, length) != 0 || !notFinite.empty();
    };
    switch (m_iType) {
    case NONE:
        return new_none();
    case BOOL:
        return new_bool(m_iData != 0);
    case INT64:
        return new_bool(m_iData != 0);
    case INTEGER_CCHARS: {
        std::string bigint;
        // The digits of a number beyond 64 bits sit in `bigint`, so the returned integer alone
        // does not show whether it is zero.
        return new_bool(TypeConversions::parseInt(bigint, m_cData, m_iLength) != 0 || !bigint.empty());
    }
    case DOUBLE:
        // NaN counts as true, as do the infinities.
        return new_bool(m_dData != 0 || std::isnan(m_dData));
    case DECIMAL:
        // Only the mantissa is tested; the scale does not affect whether the number is zero.
        return new_bool(m_iData != 0);
    case DECIMAL_CCHARS:
        return new_bool(decimalIsTrue(static_cast<const char*>(m_cData), m_iLength));
    case BYTES:
    case RAWBYTES: {
        // Null bytes are false here, while the integer, double and decimal conversions return null
        // for them.
        if (m_bData == nullptr) return new_bool(false);
        const std::wstring text = decodedBytes(*this);
        int exponent = 0;
        std::string notFinite;
        bool truth = false;
        // Only bytes are parsed under a catch. For the text kinds below, an exception from
        // parseDecimal reaches the caller.
        try {
            truth = TypeConversions::parseDecimal(exponent, notFinite, text.data(), text.size()) != 0 ||
                    !notFinite.empty();
        } catch (const CoreException&) {
            // Text that is no number is false, but one too large for a
            // decimal is still a number other than zero.
            truth = !notFinite.empty();
        }
        return new_bool(truth);
    }
    case CCHARS:
    case CCHARS_OREF:
    case WCHARS:
    case WCHARS_OREF:
    case UCHARS:
    case UCHARS_OREF:
        return new_bool(parseText(*this, decimalIsTrue));
    case EXT_OBJECT:
        return new_bool(m_pData != nullptr);
    default:
        return nullptr;
    }
}

namespace {

// The integer of the kinds that read as one directly: true with `value`
// set, or with `bigint` holding the digits of one beyond 64 bits.
bool directInteger(const Variable& v, int64_t& value, std::string& bigint) {
    // False means only that the kind is not read here, and `value` is then left unset. `bigint`
    // must be empty on entry, because callers take any content as a number too large for 64 bits.
    switch (v.m_iType) {
    case Variable::BOOL:
        value = v.m_iData != 0;
        return true;
    case Variable::INT64:
        value = v.m_iData;
        return true;
    case Variable::DOUBLE:
        value = TypeConversions::toInteger(v.m_dData, bigint);
        return true;
    case Variable::DECIMAL:
        value = TypeConversions::toInteger(static_cast<int64_t>(v.m_iData), v.m_iScale, bigint);
        return true;
    case Variable::BYTES:
    case Variable::RAWBYTES:
        // Refused here, null bytes reach the default branch of convert_to_integer_variable, which
        // returns null, and convert_to_int64 turns that null into ERROR_BAD_ARG.
        if (v.m_bData == nullptr) return false;
        [[fallthrough]];
    case Variable::CCHARS:
    case Variable::CCHARS_OREF:
    case Variable::WCHARS:
    case Variable::WCHARS_OREF:
    case Variable::UCHARS:
    case Variable::UCHARS_OREF:
        // The lambda is generic because parseText calls it with whichever unit width the value
        // has; `bigint` is filled through the capture.
        value = parseText(v, [&](auto* text, size_t length) { return TypeConversions::parseInt(bigint, text, length); });
        return true;
    default:
        return false;
    }
}

}  // namespace

Variable* Variable::convert_to_integer_variable() const {
    std::string bigint;
    int64_t value;
    // The shared reader goes first, so the switch below needs cases only for the kinds it
    // declines.
    if (directInteger(*this, value, bigint)) return integerValue(value, bigint);
    switch (m_iType) {
    case NONE:
        return new_none();
    case INTEGER_CCHARS:
        return make_clone_COPY();
    case DECIMAL_CCHARS: {
        const std::string digits = eightBitText(*this);
        // The names a decimal conversion leaves behind fail as the double would.
        if (digits == "INF" || digits == "-INF") throw CoreException(ERROR_INF_TO_INT);
        if (digits == "NAN" || digits == "-NAN") throw CoreException(ERROR_NAN_TO_INT);
        // Reached only for real digits. The scaled result may itself exceed 64 bits, in which case
        // it comes back in `bigint`.
        value = TypeConversions::toInteger(digits.c_str(), m_iScale, bigint);
        return integerValue(value, bigint);
    }
    default:
        return nullptr;
    }
}

Variable* Variable::convert_to_double_variable() const {
    switch (m_iType) {
    case NONE:
        return new_none();
    case BOOL:
        return new_double(m_iData != 0 ? 1.0 : 0.0);
    case INT64:
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return new_double(static_cast<double>(m_iData));
    case INTEGER_CCHARS:
        return new_double(TypeConversions::parseDouble(m_cData, m_iLength));
    case DOUBLE:
        return new_double(m_dData);
    case DECIMAL:
        return new_double(TypeConversions::toDouble(static_cast<int64_t>(m_iData), m_iScale));
    case DECIMAL_CCHARS:
        return new_double(TypeConversions::toDouble(eightBitText(*this).c_str(), m_iScale));
    case BYTES:
    case RAWBYTES:
        // Null bytes have no double form; convert_to_double reports the null returned here as
        // ERROR_BAD_ARG.
        if (m_bData == nullptr) return nullptr;
        [[fallthrough]];
    case CCHARS:
    case CCHARS_OREF:
    case WCHARS:
    case WCHARS_OREF:
    case UCHARS:
    case UCHARS_OREF:
        return new_double(
            parseText(*this, [](auto* text, size_t length) { return TypeConversions::parseDouble(text, length); }));
    default:
        return nullptr;
    }
}

Variable* Variable::convert_to_decimal_variable() const {
    int exponent = 0;
    std::string notFinite;
    switch (m_iType) {
    case NONE:
        return new_none();
    case BOOL:
        return new_decimal(static_cast<long long>(m_iData != 0), 0);
    case INT64:
        return new_decimal(static_cast<long long>(m_iData), 0);
    case INTEGER_CCHARS:
        // The digits go on as text because they may not fit a 64-bit mantissa; exponent 0 keeps
        // the number whole.
        return new_decimal(eightBitText(*this).c_str(), 0);
    case DOUBLE: {
        // The call also fills `exponent` and `notFinite`, so it needs a statement of its own.
        // Written as an argument of decimalValue, it could run after the exponent had been read.
        const int64_t mantissa = TypeConversions::toDecimal(exponent, m_dData, notFinite);
        return decimalValue(mantissa, exponent, notFinite);
    }
    case DECIMAL:
    case DECIMAL_CCHARS:
        return make_clone_COPY();
    case BYTES:
    case RAWBYTES:
        if (m_bData == nullptr) return nullptr;
        [[fallthrough]];
    case CCHARS:
    case CCHARS_OREF:
    case WCHARS:
    case WCHARS_OREF:
    case UCHARS:
    case UCHARS_OREF: {
        // Kept apart from the decimalValue call for the same reason as in the DOUBLE case: the
        // lambda sets `exponent` and `notFinite`.
        const int64_t mantissa = parseText(*this, [&](auto* text, size_t length) {
            return TypeConversions::parseDecimal(exponent, notFinite, text, length);
        });
        return decimalValue(mantissa, exponent, notFinite);
    }
    default:
        return nullptr;
    }
}

Variable* Variable::convert_to_bytes_variable() const {
    switch (m_iType) {
    case NONE:
        return new_none();
    case BOOL:
        return new_bytes_COPY(reinterpret_cast<const byte*>(m_iData != 0 ? "1" : "0"), 1);
    case INT64:
    case DOUBLE:
    case DECIMAL:
    case DECIMAL_CCHARS: {
        const std::string text = numberText(*this);
        return new_bytes_COPY(reinterpret_cast<const byte*>(text.data()), text.size());
    }
    case INTEGER_CCHARS:
    case CCHARS:
    case CCHARS_OREF:
    case DATE:
    case TIME:
    case DATETIME:
        // These kinds come out as their stored characters, unchanged. convert_to_string_variable
        // reads them through m_cData, so both members must name the same buffer.
        return new_bytes_COPY(m_bData, m_iLength);
    case BYTES:
    case RAWBYTES: {
        Variable* copy = new_bytes_COPY(m_bData, m_iLength);
        copy->m_locale = m_locale;  // the code page stays with the bytes
        return copy;
    }
    case WCHARS:
    case WCHARS_OREF:
        return unitBytes(m_wData, m_iLength);
    case UCHARS:
    case UCHARS_OREF:
        return unitBytes(m_uData, m_iLength);
    case TAVOLIST:
        // A list value without a list object gives null, the same answer as a kind with no byte
        // form.
        return m_pData != nullptr ? static_cast<const TAVOList*>(m_pData)->bytesValue() : nullptr;
    default:
        return nullptr;
    }
}

// For bytes the kind of the result depends on the content, so callers must check its type before
// reading a buffer from it.
Variable* Variable::convert_to_string_variable() const {
    switch (m_iType) {
    case NONE:
        return new_none();
    case BOOL:
        return new_string(m_iData != 0 ? "1" : "0");
    case INT64:
    case DOUBLE:
    case DECIMAL:
    case DECIMAL_CCHARS:
        return new_string(numberText(*this));
    case INTEGER_CCHARS:
    case CCHARS:
    case CCHARS_OREF:
    case DATE:
    case TIME:
    case DATETIME:
        return new_string(m_cData, m_iLength);
    case BYTES:
    case RAWBYTES: {
        bool sevenBit = true;
        // Bytes all below 0x80, such as 0x41 0x42, become eight-bit text without using the code
        // page. A single higher byte, as in 0x41 0xE9, sends the whole value through decoding. An
        // empty value counts as seven-bit.
        for (size_t i = 0; i < m_iLength && sevenBit; ++i) sevenBit = m_bData[i] < 0x80;
        if (sevenBit) return new_string(m_cData, m_iLength);
        // The option chooses only the unit type of decoded text; seven-bit bytes have already
        // returned.
        if (CoreOption::get_CHAR16_OUT()) return textValue(decodedBytes<char16_t>(*this));
        return textValue(decodedBytes(*this));
    }
    case WCHARS:
    case WCHARS_OREF:
        return new_string(m_wData, m_iLength);
    case UCHARS:
    case UCHARS_OREF:
        return new_string(m_uData, m_iLength);
    default:
        return nullptr;
    }
}

Variable* Variable::convert_to_wstring_variable() const {
    switch (m_iType) {
    case NONE:
        return new_none();
    case BOOL:
        return new_string(m_iData != 0 ? L"1" : L"0");
    case INT64:
    case DOUBLE:
    case DECIMAL:
    case DECIMAL_CCHARS:
        return widened(numberText(*this));
    case INTEGER_CCHARS:
    case CCHARS:
    case CCHARS_OREF:
    case DATE:
    case TIME:
    case DATETIME:
        return widened(m_cData, m_iLength);
    case BYTES:
    case RAWBYTES: {
        // With this code page each byte becomes the unit of the same number, so no decoding is
        // needed and it cannot fail.
        if (m_locale == Unicode) return widened(m_cData, m_iLength);
        // Room for one unit per byte and no closing 0. The new value is also given m_iLength as
        // its length, so this relies on the decoder writing one unit for each byte.
        std::unique_ptr<wchar_t[]> units(new wchar_t[m_iLength]);
        // On failure the caller gets null and the unique_ptr frees the array.
        if (!decodeBytesInto(*this, units.get(), m_iLength)) return nullptr;
        return ownedWideText(std::move(units), m_iLength);
    }
    case WCHARS:
    case WCHARS_OREF:
        return new_string(m_wData, m_iLength);
    case UCHARS:
    case UCHARS_OREF:
        // Units are widened one by one, so a surrogate pair stays two units even where wchar_t has
        // 32 bits.
        return widened(m_uData, m_iLength);
    default:
        return nullptr;
    }
}

Variable* Variable::convert_to_tavolist_variable() const {
    switch (m_iType) {
    case NONE:
        return new_none();
    case BYTES:
    case RAWBYTES:
    case CCHARS:
    case CCHARS_OREF:
        // The character kinds are accepted as well, their buffer being read as the list's bytes.
        // Unicode is passed whatever code page the value itself carries.
        return TAVOList::newValue(new TAVOList(m_bData, m_iLength, Unicode, false));
    case TAVOLIST:
        return m_pData != nullptr ? new_tavolist(get_core_object()) : nullptr;
    default:
        return nullptr;
    }
}

namespace {

// Both ways convert_to_int64 can meet too large a number end here, so callers see one error code
// with the digits in the message.
[[noreturn]] void throwBeyond64Bits(const std::string& digits) {
    throw CoreException(ERROR_LARGE_ARG, "Integer beyond 64 bits: " + digits);
}

}  // namespace

int64_t Variable::convert_to_int64() const {
    // The common kinds without an integer value in between.
    std::string bigint;
    // Unset until directInteger returns true, and meaningful only if `bigint` is still empty:
    // 9223372036854775808, one past the largest int64_t, is reported through `bigint` and throws.
    int64_t direct;
    if (directInteger(*this, direct, bigint)) {
        if (!bigint.empty()) throwBeyond64Bits(bigint);
        return direct;
    }
    // Reached by the kinds directInteger declines. Owned frees the temporary value on return and
    // on each throw below.
    Owned value(convert_to_integer_variable());
    if (value == nullptr || value->is_none())
        throw CoreException(ERROR_BAD_ARG, std::string("Value has no integer form"));
    // A result still held as digits is taken to be beyond 64 bits without being parsed again.
    if (value->get_type() == INTEGER_CCHARS) throwBeyond64Bits(value->get_string());
    return value->get_int64();
}

double Variable::convert_to_double() const {
    // A missing result and a NONE result are both errors here, since a plain double cannot express
    // either.
    Owned value(convert_to_double_variable());
    if (value == nullptr || value->is_none())
        throw CoreException(ERROR_BAD_ARG, std::string("Value has no double form"));
    return value->get_double();
}

// Returns the number of units without the closing 0, or -1 on failure. Callers must not use the
// buffer's content after -1.
int Variable::output_to_wstring(wchar_t* buffer, size_t buffer_size) const {
    if (buffer == nullptr) return -1;
    switch (m_iType) {
    case NONE:
        if (buffer_size == 0) return -1;
        buffer[0] = 0;
        return 0;
    case BYTES:
    case RAWBYTES:
        if (m_locale != Unicode) {
            // The length is returned as an int, so a larger one is refused before anything is
            // decoded.
            if (m_iLength > static_cast<size_t>(INT32_MAX)) return -1;
            if (!decodeBytesInto(*this, buffer, buffer_size)) return -1;
            return static_cast<int>(m_iLength);
        }
        // Bytes with the Unicode code page are widened one to one like eight-bit text, matching
        // convert_to_wstring_variable.
        [[fallthrough]];
    case CCHARS:
    case CCHARS_OREF:
    case DATE:
    case TIME:
    case DATETIME:
        return TypeConversions::widenToWstring(m_cData, m_iLength, buffer, buffer_size);
    case WCHARS:
    case WCHARS_OREF:
        return copyUnits(m_wData, m_iLength, buffer, buffer_size);
    case UCHARS:
    case UCHARS_OREF:
        return copyUnits(m_uData, m_iLength, buffer, buffer_size);
    case BOOL:
    case INT64:
    case INTEGER_CCHARS:
    case DOUBLE:
    case DECIMAL:
    case DECIMAL_CCHARS: {
        // The result is used without a null test and read through m_cData. That holds because
        // convert_to_string_variable gives eight-bit text for each kind listed here; a kind added
        // to this case must do the same.
        Owned text(convert_to_string_variable());
        return TypeConversions::widenToWstring(text->m_cData, text->m_iLength, buffer, buffer_size);
    }
    default:
        return -1;
    }
}

Variable* Variable::output_to_wstring_as_variable(wchar_t* buffer, size_t buffer_size) const {
    const int length = output_to_wstring(buffer, buffer_size);
    // Covers a null buffer, one that is too small and a kind with no text form; the caller cannot
    // tell them apart.
    if (length < 0) return nullptr;
    // The new value is given the caller's buffer itself, so the buffer must stay alive and
    // unchanged while the value is in use.
    return new_string_BORROW(buffer, static_cast<size_t>(length));
}

Variable* Variable::widen_to_wstring(const char* str, size_t strLen, bool to_deallocate) {
    // Taken over first, so that `str` is freed on every way out, including a failed allocation
    // below. With `to_deallocate` set, `str` must come from new[]; otherwise the pointer held is
    // null and nothing is freed.
    std::unique_ptr<const char[]> release(to_deallocate ? str : nullptr);
    // Zero-filled with one unit to spare: the text ends in a 0 that the length passed on does not
    // count, and a null `str` gives strLen zero units.
    std::unique_ptr<wchar_t[]> units(new wchar_t[strLen + 1]());
    if (str != nullptr)
        for (size_t i = 0; i < strLen; ++i) units[i] = static_cast<unsigned char>(str[i]);
    return ownedWideText(std::move(units), strLen);
}

}  // namespace zorvo
