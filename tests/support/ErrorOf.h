// errorOf / messageOf: run a call and give the code (or the message) of the
// CoreException it throws, or ERROR_NO_ERROR (an empty message), so tables
// of cases can name the error they expect.
// thrown: the CoreException a call must throw, for checking its message.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

template <typename F>
std::wstring messageOf(F&& call) {
    try {
        call();
    } catch (const zorvo::CoreException& e) {
        return e.wwhat();
    }
    return std::wstring();
}

}  // namespace zorvo_test
