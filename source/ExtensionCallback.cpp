// The host callback: pointer, calls with the null-result rule, and deletion
// of host results.
#include "ExtensionCallback.h"

#include <memory>
#include <string>

#include "zorvocore/Variable.h"

namespace zorvo {

std::atomic<functionDefinition_extensionCallback> ExtensionCallback::functionPointer_extensionCallback{nullptr};

namespace {

functionDefinition_extensionCallback currentCallback() {
    return ExtensionCallback::functionPointer_extensionCallback.load(std::memory_order_acquire);
}

CoreException noCallbackError() { return CoreException(ERROR_GENERAL, L"no extension callback is set"); }

}  // namespace

Variable* ExtensionCallback::callExtensionCallback(ExtensionCallbackCode code, Variable* first, Variable* second) {
    const functionDefinition_extensionCallback callback = currentCallback();
    if (callback == nullptr) throw noCallbackError();
    Variable* result = callback(code, first, second);
    if (result == nullptr) throw lastErrorOf(callback);
    return result;
}

void ExtensionCallback::callAndDiscard(ExtensionCallbackCode code, Variable* first, Variable* second) {
    deleteResult(code, callExtensionCallback(code, first, second));
}

void ExtensionCallback::deleteExtensionVariable(Variable* v) noexcept {
    if (v == nullptr) return;
    std::unique_ptr<Variable> owned(v);
    if (v->get_type() != Variable::EXT_OBJECT || v->get_pointer() == nullptr) return;
    const functionDefinition_extensionCallback callback = currentCallback();
    if (callback == nullptr) return;
    // A failed DECREF leaves the host's own error record as it is; there is
    // nobody to report it to on a clean-up path.
    delete callback(DECREF, v, nullptr);
}

void ExtensionCallback::deleteResult(ExtensionCallbackCode code, Variable* result) noexcept {
    switch (code) {
    case REGISTER_OUTPUT_REDIRECT:
    case UNREGISTER_OUTPUT_REDIRECT:
    case GET_META_CONSTRUCTOR:
    case GET_META_METHOD:
    case GET_META_PROPERTY:
    case DECREF:
        delete result;
        break;
    default:
        deleteExtensionVariable(result);
        break;
    }
}

CoreException ExtensionCallback::extensionCallbackException() {
    const functionDefinition_extensionCallback callback = currentCallback();
    if (callback == nullptr) return noCallbackError();
    return lastErrorOf(callback);
}

CoreException ExtensionCallback::lastErrorOf(functionDefinition_extensionCallback callback) {
    ExtensionVariablePtr answer(callback(GET_LAST_ERROR_MESSAGE, nullptr, nullptr));
    if (answer == nullptr || !answer->is_string()) return CoreException(std::wstring(L"Unknown Extension Error"));
    // Wide text as it is; 8-bit and UTF-16 text widened unit by unit.
    const std::unique_ptr<Variable> text(answer->convert_to_wstring_variable());
    return CoreException(text->get_wstring());
}

}  // namespace zorvo
