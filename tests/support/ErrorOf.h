// errorOf: runs a call and gives the code of the CoreException it throws,
// or ERROR_NO_ERROR, so tables of cases can name the error they expect.
#pragma once

#include "CoreException.h"

namespace zorvo_test {

template <typename F>
zorvo::ErrorCode errorOf(F&& call) {
    try {
        call();
    } catch (const zorvo::CoreException& e) {
        return e.code();
    }
    return zorvo::ERROR_NO_ERROR;
}

}  // namespace zorvo_test
