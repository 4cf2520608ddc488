// Narrowing of wide text with the global locale (see NarrowText.h).

#include "NarrowText.h"

#include <locale>

namespace zorvo {

std::string narrowText(const std::wstring& text) {
    std::string out(text.size(), '\0');
    if (!text.empty()) {
        const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
        facet.narrow(text.data(), text.data() + text.size(), '#', out.data());
    }
    return out;
}

}  // namespace zorvo
