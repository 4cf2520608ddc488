// Wiping of texts that may hold a secret (a key password, or a TLS
// configuration argument that carries one) before their memory is freed.
// Used by the TLS configuration export file reader, the secure socket and the
// device.
#pragma once

#include <string.h>

#include <string>

namespace zorvo {

// Overwrites the text's characters with zeros and empties it; the buffer
// stays with the string until it is freed.
inline void wipeText(std::string& text) {
    explicit_bzero(text.data(), text.size());
    text.clear();
}

inline void wipeText(std::wstring& text) {
    explicit_bzero(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

}  // namespace zorvo
