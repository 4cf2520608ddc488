// TAVOReference: the by-reference box's value and type, and the
// conversions applied when the binding reads the value.

#include "TAVOReference.h"

#include "CoreException.h"

namespace zorvo {

namespace {

std::unique_ptr<Variable> copyOf(const Variable* value) {
    return std::unique_ptr<Variable>(value ? value->make_clone_COPY() : Variable::new_none());
}

}  // namespace

TAVOReference::TAVOReference(const Variable* value, MetaType type) : m_value(copyOf(value)), m_type(type) {}

TAVOReference::~TAVOReference() = default;

Variable* TAVOReference::getValue(MetaType meta_type) const {
    const MetaType type = meta_type == NONE ? m_type : meta_type;
    Variable* converted;
    switch (type) {
    case NULLABLE_BOOL: converted = m_value->convert_to_bool_variable(); break;
    case NULLABLE_BYTES: converted = m_value->convert_to_bytes_variable(); break;
    case NULLABLE_INTEGER: converted = m_value->convert_to_integer_variable(); break;
    case NULLABLE_DOUBLE: converted = m_value->convert_to_double_variable(); break;
    case NULLABLE_DECIMAL: converted = m_value->convert_to_decimal_variable(); break;
    case NULLABLE_STRING: converted = m_value->convert_to_string_variable(); break;
    case NULLABLE_TAVOLIST: converted = m_value->convert_to_tavolist_variable(); break;
    default: return m_value->make_clone_BORROW();
    }
    // A null result would reach the binding as a failure with no error
    // stored; say what went wrong instead.
    if (converted == nullptr)
        throw CoreException(ERROR_BAD_ARG, L"the by-reference value has no conversion to result type " +
                                                std::to_wstring(static_cast<int>(type)));
    return converted;
}

Variable* TAVOReference::setValue(const Variable* value) {
    m_value = copyOf(value);
    return Variable::new_none();
}

Variable* TAVOReference::getType() const { return Variable::new_integer(m_type); }

Variable* TAVOReference::setType(MetaType type) {
    m_type = type;
    return Variable::new_none();
}

void TAVOReference::replaceValue(std::unique_ptr<Variable> value) { m_value = std::move(value); }

}  // namespace zorvo
