// MessageHeader: reads and writes the 14-byte header in front of every
// message between the core and the server. Used by BufferWriter and
// BufferReader, and through them by the request and reply streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ListType.h"

namespace zorvo {

// Layout, all numbers little-endian:
//   bytes 0-3   body length
//   bytes 4-7   sequence number (also the first half of a gateway passphrase)
//   bytes 8-11  statement id in bits 0-30, "more pieces follow" in bit 31
//   bytes 12-13 request type (two letters or operation code + 0xC240) or
//               reply status
//
// The header does not own its bytes: they are the first 14 bytes of the
// buffer of the reader or writer that holds it, and must stay valid until
// resetBuffer() points it elsewhere. Every accessor fails with code 1000
// "Message header not configured" while no buffer is set.
class MessageHeader {
public:
    static constexpr size_t s_HEADER_SIZE = 14;

    explicit MessageHeader(byte* buffer = nullptr) noexcept : m_buffer(buffer) {}

    void resetBuffer(byte* buffer) noexcept { m_buffer = buffer; }
    byte* getBuffer() const noexcept { return m_buffer; }

    int getLength() const;
    void setLength(int length);

    int getCount() const;
    void setCount(int count);

    // The statement id without bit 31; getHighBit() is bit 31 alone
    // (0 or 0x80000000). setStatementID stores all 32 bits as given.
    int getStatementID() const;
    uint32_t getHighBit() const;
    void setStatementID(int id);

    // Bytes 12-13 as an unsigned 16-bit number; the two names read the same
    // field, one for requests and one for reply statuses.
    int getMessageType() const;
    int getError() const { return getMessageType(); }

    // Byte 12 takes type[0], byte 13 type[1].
    void setMessageType(const byte* type);
    // Bytes 12-13 take code + 0xC240, truncated to 16 bits.
    void setOppCode(int code);

    // True when the 8 bytes at `passphrase` equal header bytes 4-11. The
    // comparison takes the same time wherever the bytes differ, so a peer
    // cannot find the passphrase byte by byte from response times.
    bool checkPassphrase(const byte* passphrase) const;

private:
    byte* configured() const;

    byte* m_buffer;
};

}  // namespace zorvo
