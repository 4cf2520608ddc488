// The list codec's small-item writers (integers, full doubles, short item
// headers), inline so that DBList's writers and ListWriter's hot path share
// one encoding without a call. Internal to the codec; like the DBList
// writers they never check capacity: the caller has reserved the room.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ListType.h"

namespace zorvo::listitems {

constexpr uint8_t typeByte(ListType t) { return static_cast<uint8_t>(t); }

inline unsigned bitLength(uint64_t v) { return v == 0 ? 0 : 64 - std::countl_zero(v); }

// The least n with value < 2^(8n-1): one bit more than the value needs.
inline size_t posIntLength(int64_t value) {
    const size_t n = (bitLength(static_cast<uint64_t>(value)) + 8) / 8;
    return value == 0 ? 0 : std::min<size_t>(n, 8);
}

// The least n with value >= -2^(8n): the bytes that ~value needs.
inline size_t negIntLength(int64_t value) { return (bitLength(static_cast<uint64_t>(~value)) + 7) / 8; }

inline size_t intLength(int64_t v) { return v >= 0 ? posIntLength(v) : negIntLength(v); }

// The low-order `n` bytes of `v`, little-endian (n <= 8).
inline void putLowBytes(byte* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<byte>(v);
        v >>= 8;
    }
}

// An integer item at `p` (at most 10 bytes); returns its size.
inline size_t putInt(byte* p, int64_t v) {
    const size_t n = intLength(v);
    p[0] = static_cast<byte>(n + 2);
    p[1] = v >= 0 ? typeByte(ListType::ITEM_POSINT) : typeByte(ListType::ITEM_NEGINT);
    putLowBytes(p + 2, static_cast<uint64_t>(v), n);
    return n + 2;
}

// An 8-byte double item holding `bits` at `p`; returns its size, 10.
inline size_t putDoubleBits(byte* p, uint64_t bits) {
    p[0] = 10;
    p[1] = typeByte(ListType::ITEM_DOUBLE);
    std::memcpy(p + 2, &bits, 8);
    return 10;
}

}  // namespace zorvo::listitems
