// COREF, WOREF, UOREF: the text of an object reference as 8-bit, wide or
// UTF-16 text. The list codec writes them as object-reference items and reads
// such items back into them.
#pragma once

#include <string>

namespace zorvo {

struct COREF {
    std::string val;
};

struct WOREF {
    std::wstring val;
};

struct UOREF {
    std::u16string val;
};

}  // namespace zorvo
