// DBList: the item-level functions of the list format (walking items, their
// headers, writing and reading each kind of value) and the two load-time
// locale tables used to convert 8-bit server text.
#pragma once

#include <map>
#include <string>

#include "zorvocore/TAVOLocale.h"

namespace zorvo {

class DBList {
public:
    DBList() = delete;

    // ---- Locale tables ----

    // ---- end of locale tables ----

    // ---- List items ----

    // ---- end of list items ----
};

}  // namespace zorvo
