// ErrorDescriptor: the last-error record the exported interface keeps for
// each thread (coreLastError). A failing exported call fills it; a call that
// succeeds leaves it as it was.
#pragma once

#include <string>

#include "zorvocore/ErrorCode.h"

namespace zorvo {

struct ErrorDescriptor {
    ErrorCode errorCode = ERROR_NO_ERROR;  // code of the last failure
    int sqlcode = 0;                       // SQL code of the last SQLException
    std::wstring errorMessage;             // text of the last failure
};

}  // namespace zorvo
