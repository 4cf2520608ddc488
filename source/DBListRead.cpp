// The payload readers of the list codec: each takes the payload of one item
// and its type byte, insists on the right type and converts nothing. The
// item getters and the decoders into Variable build on them.

#include "DBList.h"

#include <bit>
#include <cstring>
#include <string>

#include "CoreException.h"
#include "CoreOption.h"
#include "ListItemReaders.h"

namespace zorvo {

namespace {

// Turns the raw payload of a list item into a C++ number, string or object reference. Each reader
// first checks the type byte, then the length or destination where that matters, and only then
// writes its outputs, so a rejected item leaves them untouched. Numbers are assembled into a
// 64-bit word, while text is copied, widened unit by unit, or lent out directly from the list
// buffer. The length passed in is that of the payload alone, without the item header.
[[noreturn]] void throwTooLong(ListType type, size_t len) {
    throw CoreException(ERROR_UNKNOWN_TYPE,
                        "type detected : " + std::to_string(static_cast<unsigned>(type)) +
                            ", payload of " + std::to_string(len) + " bytes");
}

bool isBytesType(ListType t) { return t == ListType::ITEM_BYTES || t == ListType::ITEM_OREF_BYTES; }
bool isUnicodeType(ListType t) {
    return t == ListType::ITEM_UNICODE || t == ListType::ITEM_OREF_UNICODE;
}

// Object references pass as well, so the plain text readers accept both a string and an OREF item.
void requireBytes(ListType type) {
    if (!isBytesType(type)) throw CoreException(ERROR_INTERNAL, "The item you try to read is not a string");
}

void requireUnicode(ListType type) {
    if (!isUnicodeType(type)) {
        throw CoreException(ERROR_INTERNAL, "The item you try to read is not a wide string");
    }
}

void requireDestination(const void* p) {
    if (p == nullptr) throw CoreException(ERROR_INTERNAL, "Cannot read data in nullptr");
}

// Little-endian 16-bit units into `out` (one element per unit).
template <typename Unit>
void widenUnits(Unit* out, const byte* p, size_t units) {
    for (size_t i = 0; i < units; ++i) {
        // Built from single bytes, so the result doesn't depend on the byte order of the host:
        // 0x41 0x04 gives 0x0441.
        out[i] = static_cast<Unit>(p[2 * i] | (p[2 * i + 1] << 8));
    }
}

template <typename String>
void assignUnits(String& out, const byte* p, size_t iLen) {
    // Sizes are in units, not characters: a surrogate pair stays two elements, even where wchar_t
    // has 32 bits.
    out.resize(iLen / 2);
    widenUnits(out.data(), p, iLen / 2);
}

// The units of a Unicode payload as a new[] array with a terminating 0.
template <typename Unit>
void readUnits(const Unit** returnValue, size_t& strSize, const byte* p, size_t iLen, ListType type) {
    // Both checks come before the allocation, so a throw here leaks nothing.
    requireUnicode(type);
    requireDestination(returnValue);
    const size_t units = iLen / 2;
    // The extra element holds the terminator and isn't counted in strSize. The array passes to the
    // caller, who must release it with delete[].
    Unit* out = new Unit[units + 1];
    widenUnits(out, p, units);
    out[units] = 0;
    strSize = units;
    *returnValue = out;
}

}  // namespace

// ---- Payload readers ----

void DBList::read(double& returnValue, const byte* cur_pointer, size_t iLen, ListType type) {
    if (type != ListType::ITEM_DOUBLE && type != ListType::ITEM_COMPACT_DOUBLE) {
        throw CoreException(ERROR_INTERNAL, "The item you try to read is not a double");
    }
    // Beyond 8 bytes the subtraction in the shift count below would wrap around.
    if (iLen > 8) throwTooLong(type, iLen);
    // An empty payload stands for 0.0 and must leave here, since the shift below would otherwise
    // be by 64 bits, which is undefined.
    if (iLen == 0) {
        returnValue = 0.0;
        return;
    }
    // The payload is the high-order end of a 64-bit word.
    const uint64_t word = listitems::loadLowBytes(cur_pointer, iLen, 0) << (8 * (8 - iLen));
    // A compact double has lost its low-order bytes: two bytes loaded as 0x3FF0 are shifted by 48
    // to 0x3FF0000000000000, which is 1.0.
    if (iLen == 8 || type == ListType::ITEM_COMPACT_DOUBLE) {
        returnValue = std::bit_cast<double>(word);
    } else {
        // A shorter ITEM_DOUBLE holds a float, whose bits sit in the upper half of the word:
        // 0x3F800000 from four bytes comes back unchanged and widens to 1.0.
        returnValue = std::bit_cast<float>(static_cast<uint32_t>(word >> 32));
    }
}

void DBList::read(int64_t& returnValue, const byte* cur_pointer, size_t iLen, ListType type) {
    if (type != ListType::ITEM_POSINT && type != ListType::ITEM_NEGINT) {
        throw CoreException(ERROR_INTERNAL, "The item you try to read is not an integer");
    }
    if (iLen > 8) throwTooLong(type, iLen);
    // The sign comes from the type byte, not from the payload.
    returnValue = listitems::integerPayload(cur_pointer, iLen, type == ListType::ITEM_NEGINT);
}

void DBList::read(int64_t& returnIntValue, int& returnExpValue, const byte* cur_pointer,
                  size_t iLen, ListType type) {
    if (type != ListType::ITEM_POSNUM && type != ListType::ITEM_NEGNUM) {
        throw CoreException(ERROR_INTERNAL, "The item you try to read is not a decimal");
    }
    // One exponent byte is required and up to eight bytes of integer may follow, hence the limit
    // of 9.
    if (iLen == 0 || iLen > 9) throwTooLong(type, iLen);
    // The cast makes the exponent signed: 0xFE becomes -2. It is returned beside the integer, and
    // no scaling is done here.
    returnExpValue = static_cast<int8_t>(cur_pointer[0]);
    returnIntValue = static_cast<int64_t>(
        listitems::loadLowBytes(cur_pointer + 1, iLen - 1, type == ListType::ITEM_NEGNUM ? ~0ull : 0));
}


void DBList::read(const char** returnValue, size_t& strSize, const byte* cur_pointer, size_t iLen,
                  ListType type) {
    requireBytes(type);
    requireDestination(returnValue);
    strSize = iLen;
    // A borrowed pointer aims into the list buffer: it has no terminator, must not be freed, and
    // is valid only as long as that buffer. Callers need strSize to find the end.
    if (CoreOption::get_BORROW_BUFFER_ELEMENTS()) {
        *returnValue = reinterpret_cast<const char*>(cur_pointer);
        return;
    }
    char* copy = new char[iLen + 1];
    // memcpy must not be given a null pointer even for zero bytes, so an empty payload skips it.
    if (iLen != 0) std::memcpy(copy, cur_pointer, iLen);
    copy[iLen] = 0;
    *returnValue = copy;
}

// Copies whatever the borrow option says, and keeps embedded zero bytes because the length is
// explicit.
void DBList::read(std::string& returnValue, const byte* cur_pointer, size_t iLen, ListType type) {
    requireBytes(type);
    returnValue.assign(reinterpret_cast<const char*>(cur_pointer), iLen);
}

// The borrow option plays no part here: the units are always widened into a new array that the
// caller owns.
void DBList::read(const wchar_t** returnValue, size_t& strSize, const byte* cur_pointer,
                  size_t iLen, ListType type) {
    readUnits(returnValue, strSize, cur_pointer, iLen, type);
}

void DBList::read(std::wstring& returnValue, const byte* cur_pointer, size_t iLen, ListType type) {
    requireUnicode(type);
    assignUnits(returnValue, cur_pointer, iLen);
}

void DBList::read(const char16_t** returnValue, size_t& strSize, const byte* cur_pointer,
                  size_t iLen, ListType type) {
    readUnits(returnValue, strSize, cur_pointer, iLen, type);
}

void DBList::read(std::u16string& returnValue, const byte* cur_pointer, size_t iLen,
                  ListType type) {
    requireUnicode(type);
    assignUnits(returnValue, cur_pointer, iLen);
}

// Stricter than the std::string reader: a plain ITEM_BYTES item is refused.
void DBList::read(COREF& returnValue, const byte* cur_pointer, size_t iLen, ListType type) {
    if (type != ListType::ITEM_OREF_BYTES) {
        throw CoreException(ERROR_INTERNAL, "The item you try to read is not a string OREF");
    }
    returnValue.val.assign(reinterpret_cast<const char*>(cur_pointer), iLen);
}

void DBList::read(WOREF& returnValue, const byte* cur_pointer, size_t iLen, ListType type) {
    if (type != ListType::ITEM_OREF_UNICODE) {
        throw CoreException(ERROR_INTERNAL, "The item you try to read is not a wide string OREF");
    }
    assignUnits(returnValue.val, cur_pointer, iLen);
}

void DBList::read(UOREF& returnValue, const byte* cur_pointer, size_t iLen, ListType type) {
    if (type != ListType::ITEM_OREF_UNICODE) {
        throw CoreException(ERROR_INTERNAL, "The item you try to read is not a wide string OREF");
    }
    // Same decoding as for WOREF, only the element type of the string differs.
    assignUnits(returnValue.val, cur_pointer, iLen);
}

}  // namespace zorvo
