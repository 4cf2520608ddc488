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

    // For each server character set: the platform locale whose wide ctype
    // facet converts its 8-bit text to wide text (toUnixLocale), and the iconv
    // code set that converts it to UTF-16 (toICONVLocale). 44 entries each;
    // UTF_8 has none, so at() on it throws std::out_of_range. The name
    // "unknown" marks a character set that has no such conversion. Built on
    // first use (safe during static initialisation of other files), read-only
    // afterwards and readable from any thread without a lock.
    static const std::map<TAVOLocale, std::string>& toUnixLocale();
    static const std::map<TAVOLocale, std::string>& toICONVLocale();

    // ---- end of locale tables ----

    // ---- List items ----

    // ---- end of list items ----
};

}  // namespace zorvo
