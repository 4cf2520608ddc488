// The list format's item headers, the walker over encoded items, and the
// writers of numbers (integers, decimals, doubles, floats, bools), raw bytes
// and the special items. Used by the list writer, TAVOList and the readers.

#include "DBList.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "CoreException.h"
#include "ListItemHeader.h"
#include "ListItemWriters.h"

namespace zorvo {

// Encodes values as items of a packed byte list and steps from one item to the next. An item
// carries its length, usually a type byte, and a payload. The writers take a buffer and an offset,
// put their bytes there and move the offset past them, so successive calls append; the caller must
// have reserved the room beforehand. Decimals that need rounding or scaling pass through
// putDecimal, and putDecimalWord lays out the bytes. getListElement, isList and the bounded next
// leave header parsing to decodeItemHeader, while the unbounded next reads the header forms
// itself.
static_assert(std::endian::native == std::endian::little,
              "the list format is little-endian and is copied as host words");

namespace {

using listitems::typeByte;
using listitems::putLowBytes;
using listitems::intLength;

// Writes the header of a `len`-byte payload of type `type` at `p` and
// returns where the payload goes.
inline byte* putHeader(byte* p, size_t len, uint8_t type) {
    // Short form: the single length byte counts itself and the type byte, so a payload of 253
    // gives 255, the largest value it can hold. The smallest result is 2, which leaves 0 free to
    // announce a longer form and 1 free for the undefined item.
    if (len <= 253) {
        p[0] = static_cast<byte>(len + 2);
        p[1] = type;
        return p + 2;
    }
    // Middle form: a zero byte, then a 16-bit count of the type byte and the payload. A payload of
    // 254 bytes stores 255 and takes 258 bytes in all; a payload of 65534 stores 65535, the limit
    // of the field.
    if (len <= 65534) {
        const uint16_t n = static_cast<uint16_t>(len + 1);
        p[0] = 0;
        std::memcpy(p + 1, &n, 2);
        p[3] = type;
        return p + 4;
    }
    // The 32-bit count includes the type byte, so 4294967294 is the last length for which len + 1
    // does not wrap to zero.
    if (len > 0xFFFFFFFEu) {
        throw CoreException(ERROR_LARGE_ARG, "List item longer than 4294967294 bytes");
    }
    const uint32_t n = static_cast<uint32_t>(len + 1);
    // The 16-bit count is left at zero to tell a reader that a 32-bit count follows in the next
    // four bytes.
    p[0] = 0;
    p[1] = 0;
    p[2] = 0;
    std::memcpy(p + 3, &n, 4);
    p[7] = type;
    return p + 8;
}

inline void putInt(byte* buffer, size_t& offset, int64_t v) { offset += listitems::putInt(buffer + offset, v); }

inline void putDoubleBits(byte* buffer, size_t& offset, uint64_t bits) {
    offset += listitems::putDoubleBits(buffer + offset, bits);
}

// The high-order bytes of `bits` (a word of `width` bytes) without its
// trailing zero bytes, as a payload of type `type`.
inline void putHighBytes(byte* buffer, size_t& offset, uint64_t bits, size_t width, uint8_t type) {
    // Zero is handled apart because countr_zero would return 64 whatever the width. The division
    // rounds down to whole bytes: the float 1.0 is 0x3F800000 with 23 trailing zero bits, so 2
    // bytes are dropped and 2 remain.
    const size_t dropped = bits == 0 ? width : static_cast<size_t>(std::countr_zero(bits)) / 8;
    const size_t n = width - dropped;
    byte* p = buffer + offset;
    p[0] = static_cast<byte>(n + 2);
    p[1] = type;
    // The shift brings the kept bytes to the low end of the word, so 0x3F800000 becomes 0x3F80 and
    // is written as 80 3F. An empty payload skips it, since for an 8-byte word the shift by 64
    // would be undefined.
    if (n != 0) putLowBytes(p + 2, bits >> (8 * dropped), n);
    offset += n + 2;
}

// Tells whether a double survives the trip to float and back unchanged, as 0.5 does and 0.1 does
// not. NaN answers false, so its bits are written from the double; infinity answers true, ahead of
// the range test that would refuse it.
bool floatExact(double v) {
    if (std::isnan(v)) return false;
    if (std::isinf(v)) return true;
    if (std::fabs(v) > std::numeric_limits<float>::max()) return false;  // the cast would be undefined
    return static_cast<double>(static_cast<float>(v)) == v;
}

// Indexed by the power itself. The last entry, 10^19, is the largest power of ten that fits 64
// unsigned bits, so an index must be checked to be below 20 first.
constexpr uint64_t kPow10[20] = {1ull,
                                 10ull,
                                 100ull,
                                 1000ull,
                                 10000ull,
                                 100000ull,
                                 1000000ull,
                                 10000000ull,
                                 100000000ull,
                                 1000000000ull,
                                 10000000000ull,
                                 100000000000ull,
                                 1000000000000ull,
                                 10000000000000ull,
                                 100000000000000ull,
                                 1000000000000000ull,
                                 10000000000000000ull,
                                 100000000000000000ull,
                                 1000000000000000000ull,
                                 10000000000000000000ull};

// Value of up to 19 decimal digits.
inline uint64_t digitValue(const char* d, size_t n) {
    // No overflow check is needed up to 19 digits, because 9999999999999999999 is below 2^64. The
    // caller must already have made sure that the characters are digits.
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<uint64_t>(d[i] - '0');
    return v;
}

// Any 19-digit number fits an unsigned 64-bit word, though not always a signed one; putDecimal
// drops one more digit when the signed range is exceeded.
constexpr size_t kMaxMantissaDigits = 19;

// The decimal m * 10^exp, exp in -128..127, as an item: a zero mantissa is
// the integer zero.
void putDecimalWord(byte* buffer, size_t& offset, int64_t m, int exp) {
    if (m == 0) {
        putInt(buffer, offset, 0);
        return;
    }
    const bool negative = m < 0;
    const size_t n = intLength(m);
    byte* p = buffer + offset;
    // The length byte counts itself, the type byte, the exponent byte and the n mantissa bytes.
    // With at most 8 mantissa bytes the short header form is always enough.
    p[0] = static_cast<byte>(n + 3);
    p[1] = negative ? typeByte(ListType::ITEM_NEGNUM) : typeByte(ListType::ITEM_POSNUM);
    p[2] = static_cast<byte>(static_cast<int8_t>(exp));
    // The mantissa goes out in two's complement, cut to n bytes. The type byte records the sign.
    putLowBytes(p + 3, static_cast<uint64_t>(m), n);
    offset += n + 3;
}

// Writes the decimal (-1)^negative * digits * 10^exp. `digits` are decimal
// digits without leading zeros. Mantissas keep at most 19 digits, rounded
// half away from zero; the exponent is brought into -128..127.
void putDecimal(byte* buffer, size_t& offset, bool negative, const char* digits, size_t nd,
                int64_t exp) {
    if (nd == 0) {
        putInt(buffer, offset, 0);
        return;
    }
    // Largest magnitude the signed mantissa can take: a negative one reaches 2^63, a positive one
    // stops one short of it.
    const uint64_t limit = negative ? (1ull << 63) : (1ull << 63) - 1;
    size_t keep = nd;
    char roundDigit = '0';
    // Digits past the nineteenth are cut off and counted into the exponent, and the first of them
    // decides the rounding. 12345678901234567895 with exponent 0 becomes 1234567890123456790 with
    // exponent 1.
    if (nd > kMaxMantissaDigits) {
        keep = kMaxMantissaDigits;
        roundDigit = digits[kMaxMantissaDigits];
        exp += static_cast<int64_t>(nd - kMaxMantissaDigits);
    }
    uint64_t mag = digitValue(digits, keep);
    // The second test catches a magnitude that fits but would leave the range once rounded up. One
    // digit less always fits, since 10^18 is below 2^63: a positive 9223372036854775808 turns into
    // 922337203685477581 with the exponent raised by 1.
    if (mag > limit || mag + (roundDigit > '4') > limit) {
        roundDigit = digits[keep - 1];
        --keep;
        ++exp;
        // The value is read again from the digits, not divided down from a rounded one, so
        // rounding happens once.
        mag = digitValue(digits, keep);
    }
    mag += roundDigit > '4';

    if (exp > 127) {
        // An exponent above 127 is lowered by multiplying the mantissa: 5 with exponent 129 gives
        // k = 2 and is stored as 500 with exponent 127. The test of k comes first because it
        // guards the table index, and a nonzero mantissa times 10^20 could not fit anyway.
        const int64_t k = exp - 127;
        uint64_t scaled = 0;
        if (k >= 20 || __builtin_mul_overflow(mag, kPow10[k], &scaled) || scaled > limit) {
            throw CoreException(ERROR_DECIMAL_OVERFLOW);
        }
        mag = scaled;
        exp = 127;
    } else if (exp < -128) {
        // Drop the last d kept digits, rounding on the first one dropped.
        const int64_t d = -128 - exp;
        // For digits 1256 and exponent -130, d is 2, so 12 is kept and the 5 after it rounds it up
        // to 13 with exponent -128. Starting from the digits again discards the earlier rounding,
        // which would otherwise be applied twice.
        if (d < static_cast<int64_t>(keep)) {
            const size_t remain = keep - static_cast<size_t>(d);
            mag = digitValue(digits, remain) + (digits[remain] > '4');
        } else if (d == static_cast<int64_t>(keep)) {
            // Every kept digit falls away here, and the leading one decides between 1 and 0: 7
            // with exponent -129 becomes 1 with exponent -128, while 4 becomes zero.
            mag = digits[0] > '4';
        } else {
            // The value is below a tenth of the smallest step and vanishes; putDecimalWord then
            // writes the integer zero.
            mag = 0;
        }
        exp = -128;
    }
    // Negation is done unsigned so that a magnitude of 2^63 gives the smallest int64_t without
    // signed overflow.
    putDecimalWord(buffer, offset, negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag),
                   static_cast<int>(exp));
}

}  // namespace

// ---- Walking ----

int DBList::getListElement(ListItem* it) {
    // The first call on a cursor at -1 decodes nothing: it only moves the cursor to offset 14. The
    // caller has to call again to stand on an item.
    if (it->m_nextOffset == -1) {
        it->m_nextOffset = 14;
        return 14;
    }
    const int64_t end = addressableEnd(it->m_listBufferEnd);
    const int64_t off = it->m_nextOffset;
    ItemHeader h;
    // A failed decode throws before the cursor is touched, so it still holds the item it was on.
    if (!decodeItemHeader(it->m_buffer, off, end, h)) {
        throw CoreException(ERROR_END_OF_LIST, "No more data");
    }
    positionOn(*it, h);
    return it->m_nextOffset;
}

bool DBList::isList(const byte* buffer, size_t listSize) {
    // Item offsets are handed out as int, so a longer buffer could not be walked.
    if (listSize > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    const int64_t end = static_cast<int64_t>(listSize);
    ItemHeader h;
    // Accepts the buffer when headers can be followed from offset 0 up to its end. Zero bytes
    // count as a valid, empty list because the loop does not run.
    for (int64_t off = 0; off < end; off = h.next) {
        if (!decodeItemHeader(buffer, off, end, h)) return false;
    }
    return true;
}

// Returns the offset of the item after the one at iOffset, or -1 when no header can be decoded
// there before the end.
int DBList::next(const byte* buffer, int iOffset, size_t listSize) {
    ItemHeader h;
    if (!decodeItemHeader(buffer, iOffset, addressableEnd(listSize), h)) return -1;
    return static_cast<int>(h.next);
}

int DBList::next(const byte* buffer, int iOffset) {
    // Without a size nothing bounds the reads, so a complete item must start at iOffset. The steps
    // mirror putHeader: the short length covers the whole item, while the longer counts start
    // after themselves, hence the added 3 and 7. A payload of 254 bytes has a count of 255 and
    // gives iOffset + 258.
    const byte* p = buffer + iOffset;
    if (p[0] == 1) return iOffset + 1;
    if (p[0] >= 2) return iOffset + p[0];
    uint16_t n16;
    std::memcpy(&n16, p + 1, 2);
    if (n16 != 0) return iOffset + 3 + n16;
    uint32_t n32;
    std::memcpy(&n32, p + 3, 4);
    // A zero in both wider counts describes no item, as even an empty payload would count its type
    // byte.
    if (n32 == 0) return -1;
    return static_cast<int>(iOffset + 7 + int64_t{n32});
}

int DBList::addListLengthAndType(byte* buffer, int off, size_t len, ListType type) {
    // The result is the offset of the payload, not of the next item; the caller writes len bytes
    // there and advances by itself.
    return static_cast<int>(putHeader(buffer + off, len, typeByte(type)) - buffer);
}

// ---- Special items ----

void DBList::setUndefined(byte* buffer, size_t& offset) {
    // The undefined item is this one byte, with no type byte, which is why code that touches the
    // type must test for 1 first.
    buffer[offset] = 1;
    offset += 1;
}

void DBList::setNull(byte* buffer, size_t& offset) {
    // A bytes item with no payload; writing a zero-length byte string through set gives the same
    // two bytes.
    buffer[offset] = 2;
    buffer[offset + 1] = typeByte(ListType::ITEM_BYTES);
    offset += 2;
}

void DBList::setEmpty(byte* buffer, size_t& offset) { setNull(buffer, offset); }

void DBList::setSQLEmptyString(byte* buffer, size_t& offset) {
    // One zero byte as payload keeps the SQL empty string apart from the null item, whose payload
    // is empty.
    buffer[offset] = 3;
    buffer[offset + 1] = typeByte(ListType::ITEM_BYTES);
    buffer[offset + 2] = 0;
    offset += 3;
}

// ---- Numbers ----

size_t DBList::getPosIntLength(int64_t value) { return listitems::posIntLength(value); }

size_t DBList::getNegIntLength(int64_t value) { return listitems::negIntLength(value); }

void DBList::stuffInt(const int64_t& intValue, byte* buffer, size_t& offset) {
    putInt(buffer, offset, intValue);
}

void DBList::stuffRawInt(const int64_t& intValue, size_t length, byte* buffer, size_t& offset) {
    // Only the value's bytes are written, with no header, so the reader must know the length. A
    // length too small for the value cuts off its high-order bytes.
    const size_t n = std::min<size_t>(length, 8);
    putLowBytes(buffer + offset, static_cast<uint64_t>(intValue), n);
    // Beyond the word the bytes carry the sign, as a reader's fill would.
    std::memset(buffer + offset + n, intValue < 0 ? 0xFF : 0x00, length - n);
    offset += length;
}

void DBList::set(const bool& Value, byte* buffer, size_t& offset) {
    // There is no bool item type; a bool is stored as the integer 1 or 0.
    putInt(buffer, offset, Value ? 1 : 0);
}

void DBList::set(const int64_t& iValue, byte* buffer, size_t& offset) {
    putInt(buffer, offset, iValue);
}

void DBList::set(const size_t& iValue, byte* buffer, size_t& offset) {
    // A value of 2^63 or more is stored as a negative integer. The size_t getter casts back, which
    // restores it.
    putInt(buffer, offset, static_cast<int64_t>(iValue));
}

void DBList::set(const double& Value, byte* buffer, size_t& offset, bool compDouble) {
    if (!compDouble) {
        // Three encodings: all eight bytes when compaction is off, a trimmed float when the value
        // fits one exactly, otherwise a trimmed double under its own type. Compacted, 0.5 needs
        // one payload byte (3F) and 0.1 needs all eight.
        putDoubleBits(buffer, offset, std::bit_cast<uint64_t>(Value));
    } else if (floatExact(Value)) {
        putHighBytes(buffer, offset, std::bit_cast<uint32_t>(static_cast<float>(Value)), 4,
                     typeByte(ListType::ITEM_DOUBLE));
    } else {
        putHighBytes(buffer, offset, std::bit_cast<uint64_t>(Value), 8,
                     typeByte(ListType::ITEM_COMPACT_DOUBLE));
    }
}

void DBList::set(const float& Value, byte* buffer, size_t& offset, bool compDouble) {
    const uint32_t bits = std::bit_cast<uint32_t>(Value);
    size_t n = 4;
    if (compDouble) {
        // Zero of either sign is the empty item; otherwise at least two bytes.
        n = Value == 0.0f ? 0 : (bits & 0xFF) ? 4 : (bits & 0xFF00) ? 3 : 2;
    }
    byte* p = buffer + offset;
    p[0] = static_cast<byte>(n + 2);
    p[1] = typeByte(ListType::ITEM_DOUBLE);
    // With n at 0 the shift would be by 32 bits, which is undefined for this word, so the empty
    // item skips it.
    if (n != 0) putLowBytes(p + 2, bits >> (8 * (4 - n)), n);
    offset += n + 2;
}

void DBList::set(const int64_t& iValue, const int scale, byte* buffer, size_t& offset) {
    // A mantissa of at most 19 digits needs no rounding: within the
    // exponent range it goes out as it is.
    if (scale >= -128 && scale <= 127) return putDecimalWord(buffer, offset, iValue, scale);
    const bool negative = iValue < 0;
    // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude has no
    // signed form.
    const uint64_t mag = negative ? 0 - static_cast<uint64_t>(iValue) : static_cast<uint64_t>(iValue);
    char digits[24];
    // Zero is passed as no digits at all, because putDecimal expects digits without leading zeros.
    const size_t nd = mag == 0 ? 0 : static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, mag).ptr - digits);
    putDecimal(buffer, offset, negative, digits, nd, scale);
}

void DBList::set(const char* iValue, const size_t strlen, const int scale, byte* buffer,
                 size_t& offset) {
    // A null pointer is treated as text of length zero, which is no number and ends in the
    // exception below.
    const char* s = iValue != nullptr ? iValue : "";
    const size_t len = iValue != nullptr ? strlen : 0;
    // Only a minus sign is accepted, and at least one digit must follow. A decimal point is
    // refused: its place is given by scale, so 1.25 comes in as 125 with scale -2.
    size_t i = (len > 0 && s[0] == '-') ? 1 : 0;
    const bool negative = i == 1;
    bool number = i < len;
    for (size_t j = i; j < len && number; ++j) number = s[j] >= '0' && s[j] <= '9';
    if (!number) {
        const std::string_view text(s, len);
        // A decimal item has no form for these values, so the exact upper-case spellings are
        // written as doubles and scale is ignored.
        if (text == "NAN") return putDoubleBits(buffer, offset, 0x7FF8000000000000ull);
        if (text == "-NAN") return putDoubleBits(buffer, offset, 0xFFF8000000000000ull);
        if (text == "INF") return putDoubleBits(buffer, offset, 0x7FF0000000000000ull);
        if (text == "-INF") return putDoubleBits(buffer, offset, 0xFFF0000000000000ull);
        throw CoreException(ERROR_NUM, "Received non numeric value while converting to decimal");
    }
    // Leading zeros carry no digit; counting them would push real digits out.
    while (i < len && s[i] == '0') ++i;
    putDecimal(buffer, offset, negative, s + i, len - i, scale);
}

void DBList::set(const std::string& iValue, const int scale, byte* buffer, size_t& offset) {
    set(iValue.data(), iValue.size(), scale, buffer, offset);
}

// ---- Bytes and marks ----

void DBList::set(const byte* str, size_t len, bool bUnicode, byte* buffer, size_t& offset,
                 bool isOref) {
    // A null pointer gives an empty payload whatever length was passed.
    if (str == nullptr) len = 0;
    const ListType type = bUnicode ? (isOref ? ListType::ITEM_OREF_UNICODE : ListType::ITEM_UNICODE)
                                   : (isOref ? ListType::ITEM_OREF_BYTES : ListType::ITEM_BYTES);
    byte* payload = putHeader(buffer + offset, len, typeByte(type));
    if (len != 0) std::memcpy(payload, str, len);
    // The offset moves only after the header and the copy are done, so an exception for an
    // oversized item leaves it where it was.
    offset = static_cast<size_t>(payload - buffer) + len;
}

void DBList::set_saved_offset_type_as_pass_by_reference(byte* buffer, size_t offset) {
    // The offset must be the start of an item already written, saved before the writer moved it
    // on. The type byte sits at index 1, 3 or 7 depending on the header form. The flag is added,
    // not set, so call this once per item.
    byte* p = buffer + offset;
    if (p[0] == 1) return;
    if (p[0] >= 2) {
        p[1] += LIST_TYPE_BY_REFERENCE;
    } else if (p[1] != 0 || p[2] != 0) {
        p[3] += LIST_TYPE_BY_REFERENCE;
    } else {
        p[7] += LIST_TYPE_BY_REFERENCE;
    }
}

}  // namespace zorvo
