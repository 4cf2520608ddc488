// StringHelper: the pre-parser's one case mapping. Upper-casing is ASCII
// only (a-z to A-Z); every other character, accented letters included, is
// left as it is, so the upper-cased text keeps the length and positions of
// the original.
#pragma once

#include <string>
#include <string_view>

namespace zorvo {

class StringHelper {
public:
    static constexpr wchar_t toUpper(wchar_t ch) { return ch >= L'a' && ch <= L'z' ? ch - (L'a' - L'A') : ch; }
    static std::wstring toUpper(std::wstring_view source);
};

}  // namespace zorvo
