// MetaData: one signature of a host constructor, method or property, as the
// host's metadata answer gives it: the result (or property) type with its
// class name, and the parameter types. Made from the answers of the three
// GET_META_ calls; kept by the gateway's MetaCache.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "zorvocore/MetaType.h"
#include "zorvocore/Variable.h"

namespace zorvo {

class MetaData {
public:
    // The type every parameter, result and property has unless the host's
    // answer says otherwise.
    static constexpr MetaType s_DEFAULT_TYPE = NULLABLE_VARIANT;

    // `primaryClassname` (may be null) is copied; the caller keeps it.
    MetaData(MetaType primaryType, const Variable* primaryClassname, std::vector<MetaType> secondaryTypes);

    // The answers of GET_META_CONSTRUCTOR, GET_META_METHOD and
    // GET_META_PROPERTY for a call with `cardinality` arguments, read as far
    // as they have the expected shape; what they leave out keeps the
    // default. `answer` (may be null) stays the caller's.
    static std::unique_ptr<MetaData> fromConstructorAnswer(const Variable* answer, size_t cardinality);
    static std::unique_ptr<MetaData> fromMethodAnswer(const Variable* answer, size_t cardinality);
    static std::unique_ptr<MetaData> fromPropertyAnswer(const Variable* answer);

    // The type of parameter `index`: what the host gave, else the default.
    MetaType parameterType(size_t index) const {
        return index < e_secondaryTypes.size() ? e_secondaryTypes[index] : s_DEFAULT_TYPE;
    }

    // A method's result type or a property's type; NONE for a constructor.
    MetaType e_primaryType;
    // The class name that goes with the result or property type; null for
    // none. A returned host object is registered under it.
    std::unique_ptr<Variable> v_primaryClassname;
    // The parameter types the host gave, in order. Only the answered ones
    // are stored (never more than the call's argument count), so an argument
    // count from a request costs no memory of its own; parameterType() fills
    // in the default for the rest.
    std::vector<MetaType> e_secondaryTypes;
};

}  // namespace zorvo
