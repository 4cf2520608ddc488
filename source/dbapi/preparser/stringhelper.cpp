// The pre-parser's ASCII upper-casing of whole texts.

#include "dbapi/preparser/stringhelper.h"

namespace zorvo {

std::wstring StringHelper::toUpper(std::wstring_view source) {
    std::wstring upper(source);
    for (wchar_t& ch : upper) ch = toUpper(ch);
    return upper;
}

}  // namespace zorvo
