// TAVOReference: the by-reference box of native access. The binding puts a
// value in it, passes it as an argument of a non-global native request, and
// reads the server's new value back out of it after the reply. Created by
// zorvocore_executeTAVOReference (NEW); counted like every CoreObject.
#pragma once

#include <memory>

#include "zorvocore/CoreObject.h"
#include "zorvocore/MetaType.h"
#include "zorvocore/Variable.h"

namespace zorvo {

class TAVOReference : public CoreObject {
public:
    // A box with one reference (the creator's) holding its own deep copy of
    // `value` (a null pointer is stored as NONE) and the result type `type`.
    TAVOReference(const Variable* value, MetaType type);
    ~TAVOReference() override;

    // The value converted to `meta_type`, or to the box's own type when
    // `meta_type` is NONE. Types 1 to 7 convert (bool, bytes, integer,
    // double, decimal, string, list); NONE and every other type give a new
    // value that borrows the stored one (valid until the box's value is
    // replaced or the box dies). The result is the caller's. A value without
    // the conversion asked for fails with ERROR_BAD_ARG.
    Variable* getValue(MetaType meta_type) const;
    // Stores a deep copy of `value` (the caller keeps `value`); returns a
    // new NONE value.
    Variable* setValue(const Variable* value);
    // The box's type as a new INT64 value.
    Variable* getType() const;
    // Stores `type`; returns a new NONE value.
    Variable* setType(MetaType type);

    // The stored value, owned by the box; valid until it is replaced.
    const Variable* value() const { return m_value.get(); }
    // Replaces the stored value by `value`, which the box takes over (the
    // native reply's new value for the box).
    void replaceValue(std::unique_ptr<Variable> value);

private:
    std::unique_ptr<Variable> m_value;
    MetaType m_type;
};

}  // namespace zorvo
