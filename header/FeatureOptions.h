// FeatureOptions: the session features a client asks for at login and the
// server grants (fast select, fast insert, output redirection), and the rule
// that turns the connect call's modifier text into the requested set. Used by
// the connection and, through it, by the cursor.
#pragma once

#include <string>

namespace zorvo {

enum FeatureOptions : int {
    optionNone = 0,
    optionFastSelect = 1,
    optionFastInsert = 2,
    optionRedirectOutput = 32,
    optionDefaultOptions = 32,
    optionAllowedOptions = 33,
};

// The options requested by `modifier`: empty gives optionDefaultOptions;
// otherwise the whole text must be one decimal integer (leading blanks and a
// sign allowed, nothing after the digits) whose absolute value v holds only
// bits of optionAllowedOptions. "+v" adds v to the defaults, "-v" takes it
// away from them, plain "v" is the set itself: "+1" 33, "-32" 0, "1" 1.
// Anything else throws CoreException ERROR_BAD_ARG with the details
// "Invalid Feature Option request: " and the modifier.
int featureOptionsFromModifier(const std::wstring& modifier);

}  // namespace zorvo
