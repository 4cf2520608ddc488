// Turns an exception caught at the exported interface into the calling
// thread's last-error record.

#include "ExportBoundary.h"

#include "CoreException.h"
#include "SQLException.h"
#include "zorvocore/zorvocore.h"

namespace zorvo {

namespace {

// Building the message may itself run out of memory; the record then keeps
// its code with an empty message rather than letting anything escape.
template <typename Message>
void store(ErrorCode code, Message message) noexcept {
    ErrorDescriptor& record = coreLastError;
    record.errorCode = code;
    try {
        record.errorMessage = message();
    } catch (...) {
        record.errorMessage.clear();
    }
}

}  // namespace

void recordCurrentException() noexcept {
    try {
        throw;
    } catch (const SQLException& e) {
        coreLastError.sqlcode = e.getSqlCode();
        store(e.code(), [&] { return e.wwhat(); });
    } catch (const CoreException& e) {
        store(e.code(), [&] { return e.wwhat(); });
    } catch (const std::exception& e) {
        store(ERROR_SYSTEM, [&] { return widenBytes(e.what() != nullptr ? e.what() : ""); });
    } catch (...) {
        store(ERROR_UNKNOWN, [] { return errorText(ERROR_UNKNOWN); });
    }
}

const Variable& requireValue(const Variable* value) {
    if (value == nullptr) throw CoreException(ERROR_BAD_ARG);
    return *value;
}

void refuseHandle(const char* className) {
    throw CoreException(ERROR_BAD_ARG, std::string("Handle is not a ") + className);
}

}  // namespace zorvo
