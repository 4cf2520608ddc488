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

CoreException noCallbackError() {
    return CoreException(ERROR_GENERAL, L"no extension callback is set");
}

// The host's message by the type of its answer; false for an answer that is
// not text.
bool hostText(const Variable& answer, std::wstring& text) {
    switch (answer.get_type()) {
    case Variable::WCHARS:
        text = answer.get_wstring();
        return true;
    case Variable::CCHARS:
        text = widenBytes(answer.get_string());
        return true;
    case Variable::UCHARS: {
        const std::u16string units = answer.get_u16string();
        text.assign(units.begin(), units.end());
        return true;
    }
    default:
        return false;
    }
}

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
    std::wstring text;
    if (answer == nullptr || !hostText(*answer, text)) return CoreException(std::wstring(L"Unknown Extension Error"));
    return CoreException(text);
}

}  // namespace zorvo
