// Parameter: constructors, binding of parameter sets and the taking of
// cached server-side descriptions.

#include "dbapi/Parameter.h"

#include <memory>

#include "CoreException.h"
#include "ThreadBlockCache.h"
#include "dbapi/ParameterCollection.h"

namespace zorvo {

namespace {

// Enough for the literals of a large statement (a 1000-row insert lifts as
// many), freed together when its parser goes.
using ParameterBlocks = ThreadBlockCache<sizeof(Parameter), 1024>;

}  // namespace

// Blocks from this cache must go back to it, so both operators are replaced together. The size is
// handed on because a derived class would ask for more than `sizeof(Parameter)`.
void* Parameter::operator new(std::size_t size) { return ParameterBlocks::allocate(size); }

void Parameter::operator delete(void* block, std::size_t size) noexcept { ParameterBlocks::release(block, size); }

// `scale` belongs to the base class, so it can only be set in the body, not in the initializer
// list.
Parameter::Parameter() : value(Variable::new_none()) { scale = -1; }

Parameter::Parameter(ParameterMode mode) : mode(mode), paramType(L'c') {}

Parameter::Parameter(const std::wstring& text, ParameterMode mode) : Parameter(text, mode, L'c') {}

Parameter::Parameter(ParameterMode mode, wchar_t kind)
    : value(Variable::new_none()), mode(mode), paramType(kind) {}

// A short text is copied into the parameter's own `textRoom` and the value only borrows it, which
// saves a separate string. Such a value must not be used after its parameter is gone. A text of
// exactly `s_TEXT_ROOM` characters still takes this path.
Parameter::Parameter(const std::wstring& text, ParameterMode mode, wchar_t kind) : mode(mode), paramType(kind) {
    if (text.size() > s_TEXT_ROOM) {
        value = Variable::new_string(text);
    } else {
        text.copy(textRoom, text.size());
        value = Variable::new_string_BORROW(textRoom, text.size());
    }
}

Parameter::Parameter(byte* bytes, size_t length, ParameterMode mode, int64_t dbType, wchar_t kind)
    : mode(mode), paramType(kind) {
    // The buffer is the parameter's from here on, even if the value cannot
    // be made.
    std::unique_ptr<byte[]> owned(bytes);
    value = Variable::new_bytes_TRANSFER(owned.get(), length);
    owned.release();
    type = dbType;
}

Parameter::Parameter(Variable* literal) : mode(REPLACED_LITERAL) {
    std::unique_ptr<Variable> owned(literal);
    // `owned` lets go only after the list has the pointer, so the literal is freed if the list
    // cannot grow. A null literal leaves the list empty.
    if (owned) values.push_back(owned.get());
    owned.release();
}

Parameter::Parameter(int64_t type, int64_t precision, int64_t scale, int64_t nullable, const std::wstring& name,
                     ParameterMode mode, Variable* literal)
    : Descriptor(type, precision, scale), mode(mode) {
    std::unique_ptr<Variable> owned(literal);
    this->nullable = nullable;
    this->name = name;
    // The literal is taken over in every case: with any other mode it is not stored, and `owned`
    // deletes it on return.
    if (mode == REPLACED_LITERAL && owned) {
        values.push_back(owned.get());
        owned.release();
    }
}

Parameter::Parameter(const Parameter* p) {
    if (p == nullptr) return;
    mode = p->mode;
    paramType = p->paramType;
    name = p->name;
    type = p->type;
    bound = p->bound;
    parsermatched = p->parsermatched;
    truncate = p->truncate;
    // The destructor deletes `value`, so two parameters can never share one.
    value = p->value ? p->value->make_clone_COPY() : nullptr;
}

Parameter::~Parameter() {
    clearValues();
    // This runs before the members are destroyed, so a value that borrows `textRoom` still has its
    // characters here.
    delete value;
    delete matchedParameterList;
}

void Parameter::clearValues() {
    for (Variable* v : values) delete v;
    values.clear();
}

// Takes over a description without touching `value` or `bound`. The collection's copy constructor
// passes true to get the literals as well; `updateParameterInfo` passes false, so the parameters
// there keep their own.
void Parameter::copyCachedInfo(const Parameter* desc, bool copyReplaced) {
    if (desc == nullptr) return;
    // The literal is copied first: a failed copy leaves this parameter as it was.
    std::unique_ptr<Variable> literal;
    const bool takeLiteral = copyReplaced && desc->mode == REPLACED_LITERAL;
    if (takeLiteral && !desc->values.empty() && desc->values[0] != nullptr)
        literal.reset(desc->values[0]->make_clone_COPY());

    type = desc->type;
    precision = desc->precision;
    scale = desc->scale;
    nullable = desc->nullable;
    name = desc->name;
    truncate = desc->truncate;
    // A replaced literal or an OUTPUT parameter keeps its mode, and UNKNOWN or REPLACED_LITERAL is
    // never taken over here. INPUT described as INPUT_OUTPUT becomes INPUT_OUTPUT, while OUTPUT
    // described as INPUT stays OUTPUT.
    if (mode != REPLACED_LITERAL && desc->mode != UNKNOWN && desc->mode != REPLACED_LITERAL && mode != OUTPUT)
        mode = desc->mode;
    if (takeLiteral) {
        mode = REPLACED_LITERAL;
        // The old literals go even when the description has none to give, which leaves the list
        // empty.
        clearValues();
        if (literal) {
            values.push_back(literal.get());
            literal.release();
        }
    }
}

// `values` holds one entry per parameter set, and `parameterSets` is the index of the set being
// filled. With two entries present, index 2 appends, index 1 replaces the last entry, index 0
// starts over with a single entry, and index 3 throws because a set was skipped.
void Parameter::bind(Variable* val, size_t parameterSets) {
    // `val` belongs to this call from here on, so the throw below frees it. A null pointer is
    // bound as a none value.
    std::unique_ptr<Variable> owned(val ? val : Variable::new_none());
    if (owned->get_type() == Variable::ARRAY) {
        clearValues();
    } else if (parameterSets == 0 && !values.empty()) {
        clearValues();
        values.push_back(owned.get());
        owned.release();
    } else if (values.size() == parameterSets) {
        values.push_back(owned.get());
        owned.release();
    } else if (values.size() == parameterSets + 1) {
        delete values.back();
        values.back() = owned.release();
    } else {
        throw CoreException(ERROR_PARAMETER, "Not all parameters bound for this set.");
    }
    bound = true;
    // Binding gives an output parameter an input side as well; any other mode, a replaced literal
    // included, becomes plain INPUT.
    mode = (mode == OUTPUT || mode == INPUT_OUTPUT) ? INPUT_OUTPUT : INPUT;
}

void Parameter::SetName(const std::wstring& newName) { name = newName; }
std::wstring Parameter::GetName() const { return name; }
Parameter::ParameterMode Parameter::GetMode() const { return mode; }
void Parameter::SetMode(ParameterMode newMode) { mode = newMode; }
Variable* Parameter::GetValue() const { return value; }
// The list is a copy but its pointers are not: the parameter still owns the values, and a later
// `bind` may delete them.
std::vector<Variable*> Parameter::GetValues() const { return values; }
bool Parameter::GetBound() const { return bound; }
wchar_t Parameter::GetParamType() const { return paramType; }
bool Parameter::isExecParam() const { return executeParam; }
void Parameter::SetExecParam(bool isExec) { executeParam = isExec; }

}  // namespace zorvo
