// The list codec's small payload readers, inline so that DBList's readers
// and the row decoder's hot path share one decoding without a call.
// Internal to the codec; the caller has checked the type and the length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ListType.h"

namespace zorvo::listitems {

// Little-endian `n` bytes (n <= 8) into the low end of a word filled with `fill`.
// Assembled in a register from at most two loads that stay inside the n
// bytes (they overlap where n is not 4 or 8, on equal bytes): a short copy
// into a word on the stack read back whole stalls the load on every call.
inline uint64_t loadLowBytes(const byte* p, size_t n, uint64_t fill) {
    uint64_t v = n < 8 ? fill << (8 * n) : 0;
    if (n >= 4) {
        uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        v |= uint64_t{low} | uint64_t{high} << (8 * (n - 4));
    } else if (n > 0) {
        v |= uint64_t{p[0]} | uint64_t{p[n / 2]} << (8 * (n / 2)) | uint64_t{p[n - 1]} << (8 * (n - 1));
    }
    return v;
}

// The value of an integer item's payload of `n` <= 8 bytes: a negative
// integer's missing high bytes are all ones.
inline int64_t integerPayload(const byte* p, size_t n, bool negative) {
    return static_cast<int64_t>(loadLowBytes(p, n, negative ? ~0ull : 0));
}

}  // namespace zorvo::listitems
