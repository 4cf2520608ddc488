// Host metadata answers turned into signatures.
#include "MetaData.h"

#include <algorithm>

namespace zorvo {

namespace {

// The parameter types of an ARRAY of METATYPE values, at most `cardinality`
// of them; an element that is not a METATYPE value keeps the default.
std::vector<MetaType> parameterTypes(const Variable* answer, size_t cardinality) {
    std::vector<MetaType> types;
    if (answer == nullptr || answer->get_type() != Variable::ARRAY) return types;
    // The shorter of the two counts wins: cardinality 5 with a 3-element array gives 3 types, so
    // the result may hold fewer entries than the cardinality and callers must not index it by
    // that.
    types.resize(std::min(cardinality, answer->get_length()), MetaData::s_DEFAULT_TYPE);
    for (size_t i = 0; i < types.size(); ++i) {
        const Variable* element = answer->get_array_item(i);
        if (element != nullptr && element->get_type() == Variable::METATYPE) types[i] = element->get_metatype();
    }
    return types;
}

bool isMetaType(const Variable* v) { return v != nullptr && v->get_type() == Variable::METATYPE; }

}  // namespace

// Stores what make_clone_COPY returns instead of the caller's pointer, since the factories below
// pass a classname taken from inside the answer. A null classname stays null.
MetaData::MetaData(MetaType primaryType, const Variable* primaryClassname, std::vector<MetaType> secondaryTypes)
    : e_primaryType(primaryType),
      v_primaryClassname(primaryClassname != nullptr ? primaryClassname->make_clone_COPY() : nullptr),
      e_secondaryTypes(std::move(secondaryTypes)) {}

// The whole answer is the parameter array here, while a method's answer nests it at index 1. The
// primary type is NONE rather than s_DEFAULT_TYPE.
std::unique_ptr<MetaData> MetaData::fromConstructorAnswer(const Variable* answer, size_t cardinality) {
    return std::make_unique<MetaData>(NONE, nullptr, parameterTypes(answer, cardinality));
}

std::unique_ptr<MetaData> MetaData::fromMethodAnswer(const Variable* answer, size_t cardinality) {
    const Variable* result = answer != nullptr ? answer->get_array_item(0) : nullptr;
    const Variable* parameters = answer != nullptr ? answer->get_array_item(1) : nullptr;
    // One flag picks both the type and the classname, so the two stay paired, and result is
    // dereferenced only once isMetaType has ruled out null.
    const bool typed = isMetaType(result);
    return std::make_unique<MetaData>(typed ? result->get_metatype() : s_DEFAULT_TYPE,
                                      typed ? result->get_metatype_classname() : nullptr,
                                      parameterTypes(parameters, cardinality));
}

// The answer is itself the METATYPE value, not an array around it; anything else, null included,
// gives the default type without a classname.
std::unique_ptr<MetaData> MetaData::fromPropertyAnswer(const Variable* answer) {
    const bool typed = isMetaType(answer);
    return std::make_unique<MetaData>(typed ? answer->get_metatype() : s_DEFAULT_TYPE,
                                      typed ? answer->get_metatype_classname() : nullptr, std::vector<MetaType>{});
}

}  // namespace zorvo
