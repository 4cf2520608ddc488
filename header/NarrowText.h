// Narrowing of wide text to 8-bit text with the global locale, the form in
// which host names, shared-memory channel names and TLS configuration names
// reach the system's resolver and the transport library. Used by the sockets.
#pragma once

#include <string>

namespace zorvo {

// One byte per wide character, narrowed by the global locale's ctype facet;
// a character without an 8-bit form becomes '#'.
std::string narrowText(const std::wstring& text);

}  // namespace zorvo
