// The one catch pattern of the exported interface. Every exported function
// that creates an object or runs an operation wraps its whole body in
// guarded(): an exception of any type is stored in the calling thread's
// last-error record and the function returns its failure value instead.
#pragma once

#include <type_traits>
#include <utility>

#include "zorvocore/CoreObject.h"

namespace zorvo {

class Variable;

// Stores the exception being handled in the calling thread's record:
// SQLException (code, SQL code, message), CoreException (code, message),
// std::exception (ERROR_SYSTEM with its what() text), anything else
// (ERROR_UNKNOWN with its table text). Call only from inside a catch block.
void recordCurrentException() noexcept;

// Runs `operation`; on any exception records it and returns `failureValue`.
template <typename Operation>
std::invoke_result_t<Operation&> guarded(std::invoke_result_t<Operation&> failureValue,
                                         Operation&& operation) noexcept {
    try {
        return operation();
    } catch (...) {
        recordCurrentException();
    }
    return failureValue;
}

// The same for an operation that returns nothing.
template <typename Operation>
void guarded(Operation&& operation) noexcept {
    try {
        operation();
    } catch (...) {
        recordCurrentException();
    }
}

// A Variable* argument that must be present; throws ERROR_BAD_ARG when null.
const Variable& requireValue(const Variable* value);

// Throws ERROR_BAD_ARG with "Handle is not a <className>".
[[noreturn]] void refuseHandle(const char* className);

// The object of class T behind a handle. A null handle, or one of another
// class, is a bad argument rather than a crash in the host.
template <typename T>
T& handleAs(CoreObject* handle, const char* className) {
    auto* object = dynamic_cast<T*>(handle);
    if (object == nullptr) refuseHandle(className);
    return *object;
}

}  // namespace zorvo
