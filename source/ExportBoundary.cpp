// Turns an exception caught at the exported interface into the calling
// thread's last-error record.

#include "ExportBoundary.h"

#include "CoreException.h"
#include "SQLException.h"
#include "zorvocore/zorvocore.h"

namespace zorvo {

namespace {

// Copying the message may itself run out of memory; the record then keeps
// its code with an empty message rather than letting anything escape.
void store(ErrorCode code, const std::wstring& message) noexcept {
    ErrorDescriptor& record = coreLastError;
    record.errorCode = code;
    try {
        record.errorMessage = message;
    } catch (...) {
        record.errorMessage.clear();
    }
}

void storeWidened(ErrorCode code, const char* text) noexcept {
    try {
        store(code, widenBytes(text != nullptr ? text : ""));
    } catch (...) {
        store(code, std::wstring());
    }
}

}  // namespace

void recordCurrentException() noexcept {
    try {
        throw;
    } catch (const SQLException& e) {
        coreLastError.sqlcode = e.getSqlCode();
        store(e.code(), e.wwhat());
    } catch (const CoreException& e) {
        store(e.code(), e.wwhat());
    } catch (const std::exception& e) {
        storeWidened(ERROR_SYSTEM, e.what());
    } catch (...) {
        store(ERROR_UNKNOWN, errorText(ERROR_UNKNOWN));
    }
}

const Variable& requireValue(const Variable* value) {
    if (value == nullptr) throw CoreException(ERROR_BAD_ARG);
    return *value;
}

}  // namespace zorvo
