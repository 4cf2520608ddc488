// The frame of the exported interface: versions, reference counts, the
// process-wide options and the per-thread last-error record. The operation
// families (lists, connections, SQL) have files of their own and all use
// guarded() from ExportBoundary.h.

#include "Connection.h"
#include "CoreOption.h"
#include "ExportBoundary.h"
#include "zorvocore/zorvocore.h"

using zorvo::CoreObject;
using zorvo::Variable;

// Holds the calling thread's error record and hands out versions, reference counts and
// process-wide options. The record is thread-local, so a failure must be read on the thread where
// it happened, and the pointer handed out refers to that thread's record alone. The option calls
// run inside guarded, while the version and reference calls do not.
thread_local zorvo::ErrorDescriptor coreLastError;

extern "C" {

int zorvocore_getMajorVersion() { return 2; }
int zorvocore_getMinorVersion() { return 3; }
int zorvocore_getPatchVersion() { return 0; }

// Gives up one reference like any other holder; it does not delete the object outright.
void zorvocore_deleteObject(CoreObject* object) { zorvocore_decrementReferenceCount(object); }

void zorvocore_incrementReferenceCount(CoreObject* object) {
    if (object != nullptr) object->increment_reference_count();
}

void zorvocore_decrementReferenceCount(CoreObject* object) {
    if (object != nullptr) object->decrement_reference_count();
}

void zorvocore_setCoreOption(zorvo::CoreOptionCode option_code, Variable* option_value) {
    zorvo::guarded([&] {
        switch (option_code) {
        case zorvo::CHAR16_OUT:
            zorvo::CoreOption::set_CHAR16_OUT(zorvo::requireValue(option_value).get_int64() != 0);
            break;
        case zorvo::BORROW_BUFFER_ELEMENTS:
            zorvo::CoreOption::set_BORROW_BUFFER_ELEMENTS(zorvo::requireValue(option_value).get_int64() != 0);
            break;
        case zorvo::CLOSED_PROXY_UPDATE_THRESHOLD:
            zorvo::Connection::closed_proxy_update_threshold =
                static_cast<uint64_t>(zorvo::requireValue(option_value).get_int64());
            break;
        // An unknown code is ignored, and its value is not even checked for null.
        default:
            break;
        }
    });
}

Variable* zorvocore_getCoreOption(zorvo::CoreOptionCode option_code) {
    return zorvo::guarded(nullptr, [&]() -> Variable* {
        switch (option_code) {
        case zorvo::CHAR16_OUT:
            return Variable::new_bool(zorvo::CoreOption::get_CHAR16_OUT());
        case zorvo::BORROW_BUFFER_ELEMENTS:
            return Variable::new_bool(zorvo::CoreOption::get_BORROW_BUFFER_ELEMENTS());
        // Any other code, the closed proxy threshold included, reads as a none value, which stays
        // distinct from the null that reports a failure.
        default:
            return Variable::new_none();
        }
    });
}

const zorvo::ErrorDescriptor* zorvocore_getLastError() { return &coreLastError; }

}  // extern "C"
