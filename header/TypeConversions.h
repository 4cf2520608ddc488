// TypeConversions: the static conversions of text (code pages, wide, UTF-16),
// dates and times, and numbers. Every routine is re-entrant. Text returned
// through a pointer-to-pointer argument is allocated with new[] and belongs
// to the caller, who frees it with delete[].
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zorvocore/TAVOLocale.h"

namespace zorvo {

class TypeConversions {
public:
    TypeConversions() = delete;

    // ---- Text, code pages, dates and times ----

    // ---- end of text, code pages, dates and times ----

    // ---- Numeric text parsing and numeric conversions ----

    // ---- end of numeric text parsing and numeric conversions ----
};

}  // namespace zorvo
