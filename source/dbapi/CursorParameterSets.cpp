// Cursor (see Cursor.h): the parameter sets of a request. Both forms write
// the number of sets (1 when there is no batch), the number of parameters
// as an unsigned item, then per set one item per parameter: the lifted
// literal, the undefined item for an omitted argument, the caller's value
// for an input, nothing for the other modes. They differ only in how named
// values are found in a batch.

#include <map>
#include <memory>

#include "BufferWriter.h"
#include "CoreException.h"
#include "OutStream.h"
#include "dbapi/Cursor.h"
#include "dbapi/CursorValues.h"

namespace zorvo {

namespace {

using Dictionary = std::map<Variable*, Variable*>;

[[noreturn]] void missingValue() { throw CoreException(ERROR_EMPTY_ARG, "Missing value"); }
[[noreturn]] void badArg(const char* detail) { throw CoreException(ERROR_BAD_ARG, detail); }

bool isArray(const Variable* v) { return v != nullptr && v->get_type() == Variable::ARRAY; }

using cursorvalues::writeValue;

const Variable* lookUp(const Dictionary* d, const Parameter& p) {
    std::unique_ptr<Variable> key(Variable::new_string(p.name));
    if (d != nullptr) {
        for (const auto& [k, v] : *d)
            if (k != nullptr && k->equals(key.get())) return v;
    }
    throw CoreException(ERROR_BAD_ARG, L"'" + p.name + L"' not found in the list of parameters");
}

}  // namespace

void Cursor::writeParameters() { writeParameterSets(false); }

void Cursor::writeUpdateParameters() { writeParameterSets(true); }

void Cursor::writeParameterSets(bool updateForm) {
    BufferWriter& w = m_outstream->writer();
    const int32_t sets = parameterSets == 0 ? 1 : parameterSets;
    const size_t count = parameters ? parameters->size() : 0;
    w.set(static_cast<int>(sets));
    w.set(static_cast<unsigned long>(count));
    if (count == 0) return;

    // A named batch over one parameter whose rows are plain values.
    const bool namedSingle = updateForm && isNamedParamstyle && isBatchUpdate && count == 1 &&
                             namedInputParamsListOfMaps.empty();
    for (int32_t s = 0; s < sets; ++s) {
        size_t position = static_cast<size_t>(s);  // positional: the value looked at
        size_t element = 0;                        // and the element of a row there
        for (const Parameter* p : parameters->params) {
            if (p->mode == Parameter::REPLACED_LITERAL) {
                writeValue(w, p->values.empty() ? p->value : p->values[0], isNamedParamstyle);
                continue;
            }
            if (p->mode == Parameter::DEFAULT_PARAMETER) {
                w.setUndefined();
                continue;
            }
            if (p->mode != Parameter::INPUT) continue;
            if (inputParams.empty()) missingValue();

            if (!isNamedParamstyle) {
                if (position >= inputParams.size()) missingValue();
                const Variable* v = inputParams[position];
                if (isArray(v)) {
                    if (element >= v->get_length()) missingValue();
                    writeValue(w, v->get_array_item(element++), false);
                } else {
                    writeValue(w, v, false);
                    ++position;
                }
                continue;
            }

            if (namedSingle) {
                if (static_cast<size_t>(s) >= inputParams.size()) missingValue();
                const Variable* v = inputParams[s];
                if (isArray(v))
                    badArg("Incorrect syntax: batched updates with single named parameter expects a list with "
                           "values or a list of dictionaries");
                writeValue(w, v, true);
                continue;
            }
            if (isBatchUpdate) {
                if (!updateForm) badArg("Batch query with named parameters is not supported");
                if (static_cast<size_t>(s) >= namedInputParamsListOfMaps.size()) missingValue();
                namedInputParamsMap = namedInputParamsListOfMaps[s];
            } else {
                if (namedInputParamsListOfMaps.size() != 1 || inputParams.size() != 1)
                    badArg("Only one dictionary expected");
                namedInputParamsMap = namedInputParamsListOfMaps[0];
            }
            if (updateForm && p->name.empty())
                throw CoreException(ERROR_SQL_STATEMENT, "Parameter name not found in the SQL");
            writeValue(w, lookUp(namedInputParamsMap, *p), true);
        }
    }
}

}  // namespace zorvo
