// CoreOptionCode: the codes of the process-wide options that
// zorvocore_setCoreOption and zorvocore_getCoreOption take.
#pragma once

#include <cstdint>

namespace zorvo {

enum CoreOptionCode : int32_t {
    CHAR16_OUT = 0,                     // decoded Unicode text as UTF-16 values
    CLOSED_PROXY_UPDATE_THRESHOLD = 1,  // closed references collected before a release request
    BORROW_BUFFER_ELEMENTS = 2,         // decoded text and bytes borrow the reader's buffer
};

}  // namespace zorvo
