// errorOf: runs a call and gives the code of the CoreException it throws,
// or ERROR_NO_ERROR, so tables of cases can name the error they expect.
// thrown: the CoreException a call must throw, for checking its message.
#pragma once

#include <gtest/gtest.h>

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

// Fails the test when the call throws no CoreException.
template <typename F>
zorvo::CoreException thrown(F&& call) {
    try {
        call();
    } catch (const zorvo::CoreException& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return zorvo::CoreException();
}

}  // namespace zorvo_test
