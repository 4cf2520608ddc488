// The native-access family of the exported interface: native-access
// objects, native requests, the host's redirected output and by-reference
// boxes, each inside the one catch pattern of ExportBoundary.h.

#include <cstdint>
#include <memory>

#include "Connection.h"
#include "ExportBoundary.h"
#include "TAVO.h"
#include "TAVOReference.h"
#include "zorvocore/TAVOReferenceCode.h"
#include "zorvocore/zorvocore.h"

using zorvo::CoreObject;
using zorvo::TAVO;
using zorvo::TAVOReference;
using zorvo::Variable;

namespace {

using Code = zorvo::TAVOReferenceCode;

TAVO& tavoOf(CoreObject* handle) { return zorvo::handleAs<TAVO>(handle, "TAVO"); }

TAVOReference& referenceOf(CoreObject* handle) { return zorvo::handleAs<TAVOReference>(handle, "TAVOReference"); }

bool known(Code code) {
    const auto value = static_cast<int32_t>(code);
    return value >= static_cast<int32_t>(Code::NEW) && value <= static_cast<int32_t>(Code::SET_TYPE);
}

Variable* execute(Code code, CoreObject* handle, zorvo::MetaType type, const Variable* value) {
    switch (code) {
    case Code::NEW:
        return Variable::new_tavoreference_TRANSFER(new TAVOReference(value, type));
    case Code::GET_VALUE: {
        // The box may hand out a view of the value it holds; the binding
        // gets a value of its own, which outlives the box and any later
        // SET_VALUE.
        std::unique_ptr<Variable> result(referenceOf(handle).getValue(type));
        result->persist();
        return result.release();
    }
    case Code::SET_VALUE:
        return referenceOf(handle).setValue(value);
    case Code::GET_TYPE:
        return referenceOf(handle).getType();
    case Code::SET_TYPE:
        return referenceOf(handle).setType(type);
    default:
        return nullptr;  // not reached: unknown codes are turned away before
    }
}

}  // namespace

extern "C" {

CoreObject* zorvocore_createTAVO(CoreObject* connection_handle) {
    return zorvo::guarded(nullptr, [&]() -> CoreObject* {
        return zorvo::handleAs<zorvo::Connection>(connection_handle, "Connection").createTavo();
    });
}

Variable* zorvocore_executeNative(CoreObject* tavo_handle, zorvo::NativeCode sysio_code, zorvo::MetaType return_type,
                                  Variable* primary_name, Variable* secondary_name, Variable* args,
                                  Variable* post_values) {
    return zorvo::guarded(nullptr, [&]() -> Variable* {
        Variable* result =
            tavoOf(tavo_handle).execute(sysio_code, return_type, primary_name, secondary_name, args, post_values);
        // A reply without a result must not read as a failure.
        return result != nullptr ? result : Variable::new_none();
    });
}

void zorvocore_writeRedirectedOutput(CoreObject* tavo_handle, int /*type*/, Variable* argument) {
    zorvo::guarded([&] {
        TAVO& tavo = tavoOf(tavo_handle);
        const std::unique_ptr<Variable> gateway(Variable::new_string("%Net.Remote.Gateway"));
        const std::unique_ptr<Variable> method(Variable::new_string("%WriteOutput"));
        const std::unique_ptr<Variable> result(
            tavo.execute(zorvo::VOID_CLASSMETHOD, zorvo::NONE, gateway.get(), method.get(), argument, nullptr));
    });
}

Variable* zorvocore_executeTAVOReference(zorvo::TAVOReferenceCode tavoreference_code, CoreObject* tavoreference_handle,
                                         zorvo::MetaType type, Variable* value) {
    if (!known(tavoreference_code)) return nullptr;
    return zorvo::guarded(nullptr, [&]() -> Variable* {
        return execute(tavoreference_code, tavoreference_handle, type, value);
    });
}

}  // extern "C"
