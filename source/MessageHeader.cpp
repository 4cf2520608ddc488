// The 14-byte message header: little-endian field access over a borrowed
// buffer and the gateway's passphrase check.

#include "MessageHeader.h"

#include "CoreException.h"

namespace zorvo {

namespace {

// Assembles the value byte by byte, so the result depends on neither the host's byte order nor the
// alignment of p: bytes 40 C2 00 00 (hex) load as 0xC240.
uint32_t load32(const byte* p) {
    // Each byte is widened to uint32_t before its shift; as a promoted int, a top byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void store32(byte* p, uint32_t v) {
    p[0] = static_cast<byte>(v);
    p[1] = static_cast<byte>(v >> 8);
    p[2] = static_cast<byte>(v >> 16);
    p[3] = static_cast<byte>(v >> 24);
}

constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kOppCodeBase = 0xC240;

}  // namespace

// Every accessor takes its pointer from here, so a header without a buffer throws instead of
// dereferencing null. Only null is tested: the buffer's size is the owner's responsibility.
byte* MessageHeader::configured() const {
    if (m_buffer == nullptr) throw CoreException(std::string("Message header not configured"));
    return m_buffer;
}

int MessageHeader::getLength() const { return static_cast<int>(load32(configured())); }

void MessageHeader::setLength(int length) { store32(configured(), static_cast<uint32_t>(length)); }

int MessageHeader::getCount() const { return static_cast<int>(load32(configured() + 4)); }

void MessageHeader::setCount(int count) { store32(configured() + 4, static_cast<uint32_t>(count)); }

// Bytes 8 to 11 carry two things: the low 31 bits are the ID, and the top bit is a flag read
// through getHighBit. Masking keeps the result non-negative.
int MessageHeader::getStatementID() const {
    return static_cast<int>(load32(configured() + 8) & ~kHighBit);
}

uint32_t MessageHeader::getHighBit() const { return load32(configured() + 8) & kHighBit; }

// Writes all 32 bits, so the flag bit is replaced along with the ID: a non-negative id clears it.
void MessageHeader::setStatementID(int id) { store32(configured() + 8, static_cast<uint32_t>(id)); }

int MessageHeader::getMessageType() const {
    const byte* p = configured();
    return p[12] | p[13] << 8;
}

void MessageHeader::setMessageType(const byte* type) {
    byte* p = configured();
    if (type == nullptr) throw CoreException(ERROR_BAD_ARG, std::string("Message type missing"));
    p[12] = type[0];
    p[13] = type[1];
}

void MessageHeader::setOppCode(int code) {
    byte* p = configured();
    // The sum is unsigned and then cut to 16 bits, so a negative code wraps in a defined way. Code
    // 1 gives 0xC241, stored as 41 C2 (hex).
    const auto value = static_cast<uint16_t>(static_cast<uint32_t>(code) + kOppCodeBase);
    p[12] = static_cast<byte>(value);
    p[13] = static_cast<byte>(value >> 8);
}

// The eight bytes compared start at offset 4, the same bytes that the count and statement ID
// accessors use. The passphrase must therefore supply at least eight readable bytes; a null one
// simply does not match.
bool MessageHeader::checkPassphrase(const byte* passphrase) const {
    const byte* p = configured();
    if (passphrase == nullptr) return false;
    // Fold every difference in before deciding, so the time taken does not
    // depend on where the first mismatch is.
    volatile byte diff = 0;
    for (size_t i = 0; i < 8; ++i) diff = diff | (p[4 + i] ^ passphrase[i]);
    return diff == 0;
}

}  // namespace zorvo
