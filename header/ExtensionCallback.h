// ExtensionCallback: the core's side of the host callback. It keeps the
// process-wide callback pointer, calls it with the failure rule for null
// results and deletes host results. Meant as a base of the gateway, so that
// the pointer and the helpers are also reached as Gateway::...; connect and
// gateway start store the pointer before anything else.
#pragma once

#include <atomic>
#include <memory>

#include "CoreException.h"
#include "zorvocore/ExtensionCallbackCode.h"

namespace zorvo {

class Variable;

// Every member may be called from any thread at once; the host must accept
// concurrent calls.
class ExtensionCallback {
public:
    // The host's callback; null until a connect or gateway start stores one
    // (a null store clears it). Every call loads it once, so a call never
    // mixes two callbacks even while another thread stores a new one.
    static std::atomic<functionDefinition_extensionCallback> functionPointer_extensionCallback;

    // Calls the host. The arguments stay the caller's (delete them after the
    // call, plainly: deleting an EXT_OBJECT argument must not DECREF it). The
    // result is never null and belongs to the caller, who deletes it as
    // deleteResult() says. Throws CoreException ERROR_GENERAL when no
    // callback is set (the host is not called), and when the host answers
    // null: then with the host's last-error text (extensionCallbackException).
    static Variable* callExtensionCallback(ExtensionCallbackCode code) {
        return callExtensionCallback(code, nullptr, nullptr);
    }
    static Variable* callExtensionCallback(ExtensionCallbackCode code, Variable* first) {
        return callExtensionCallback(code, first, nullptr);
    }
    static Variable* callExtensionCallback(ExtensionCallbackCode code, Variable* first, Variable* second);

    // Calls the host for a code whose answer is only a success mark and
    // deletes the answer at once. Throws as callExtensionCallback does.
    static void callAndDiscard(ExtensionCallbackCode code, Variable* first = nullptr, Variable* second = nullptr);

    // Deletes a value the host returned: an EXT_OBJECT holding an object
    // first gives the host's reference back with DECREF (whose own result
    // is deleted plainly), then the value is deleted. Null is ignored. Never
    // throws, because it runs on clean-up paths: without a callback the
    // DECREF is skipped, a DECREF that fails is ignored (the host keeps that
    // reference), and the value is deleted either way.
    static void deleteExtensionVariable(Variable* v) noexcept;

    // Deletes the result of a call with `code` by the host's rule: the
    // results of REGISTER_OUTPUT_REDIRECT, UNREGISTER_OUTPUT_REDIRECT, the
    // three GET_META_ codes and DECREF plainly, every other one with
    // deleteExtensionVariable.
    static void deleteResult(ExtensionCallbackCode code, Variable* result) noexcept;

    // The error for a host call that answered null: asks the current
    // callback for GET_LAST_ERROR_MESSAGE and turns its answer into a
    // general error whose message is the host's text. 8-bit text is widened
    // byte by byte, UTF-16 unit by unit; a null or non-text answer gives
    // "Unknown Extension Error". The answer is deleted here.
    static CoreException extensionCallbackException();

private:
    static CoreException lastErrorOf(functionDefinition_extensionCallback callback);
};

// Deleter for owning a host result by the rule of deleteExtensionVariable.
struct ExtensionVariableDeleter {
    void operator()(Variable* v) const noexcept { ExtensionCallback::deleteExtensionVariable(v); }
};
using ExtensionVariablePtr = std::unique_ptr<Variable, ExtensionVariableDeleter>;

}  // namespace zorvo
