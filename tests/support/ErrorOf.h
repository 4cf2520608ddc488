// errorOf / messageOf: run a call and give the code (or the message) of the
// CoreException it throws, or ERROR_NO_ERROR (an empty message), so tables
// of cases can name the error they expect.
#pragma once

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
