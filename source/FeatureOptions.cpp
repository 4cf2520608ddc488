// The connect call's feature-option modifier.

#include "FeatureOptions.h"

#include "CoreException.h"
#include "Utils.h"

namespace zorvo {

int featureOptionsFromModifier(const std::wstring& modifier) {
    if (modifier.empty()) return optionDefaultOptions;
    int64_t number = 0;
    // INT64_MIN has no absolute value, and holds other bits anyway.
    if (!parseWholeInteger(modifier, number) || number == INT64_MIN ||
        ((number < 0 ? -number : number) & ~static_cast<int64_t>(optionAllowedOptions)) != 0)
        throw CoreException(ERROR_BAD_ARG, L"Invalid Feature Option request: " + modifier);
    const int bits = static_cast<int>(number < 0 ? -number : number);
    if (modifier[0] == L'+') return bits | optionDefaultOptions;
    if (modifier[0] == L'-') return optionDefaultOptions & ~bits;
    return bits;
}

}  // namespace zorvo
