// PreParserWordHash: the hash of the pre-parser's word tables. The words are
// short, so a simple FNV-1a over the characters hashes them faster than the
// general byte hash. Its step is public so that the scanner can hash a name
// in the same pass that upper-cases it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvo {

struct PreParserWordHash {
    using is_transparent = void;
    static constexpr uint64_t s_SEED = 14695981039346656037ULL;
    static constexpr uint64_t step(uint64_t h, wchar_t ch) { return (h ^ static_cast<uint32_t>(ch)) * 1099511628211ULL; }
    size_t operator()(std::wstring_view word) const noexcept {
        uint64_t h = s_SEED;
        for (wchar_t ch : word) h = step(h, ch);
        return static_cast<size_t>(h);
    }
};

}  // namespace zorvo
