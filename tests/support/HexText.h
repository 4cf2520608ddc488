// Hex text <-> bytes for tests that compare encoded buffers with known-answer
// vectors kept as hex in tests/data/.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvo_test {

// Each pair of digits gives one byte, the high nibble first, so "4f" becomes 4 << 4 | 15 = 79.
// Both letter cases are accepted; an odd length or any other character, spaces included, throws
// std::invalid_argument.
inline std::vector<unsigned char> fromHex(const std::string& hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    std::vector<unsigned char> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

// Writes two upper-case digits per byte, high nibble first, which fromHex reads back to the same
// bytes; n = 0 gives an empty string.
inline std::string toHex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0xF]);
    }
    return out;
}

}  // namespace zorvo_test
