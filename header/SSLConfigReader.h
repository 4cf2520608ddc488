// SSLConfigReader: reads a TLS configuration export file (XML) into the
// transport library's TLS configuration record. Used by the secure socket,
// which tries every TLS configuration argument as an export file first.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

#include "tavoconnectgss.h"

namespace zorvo {

class SSLConfigReader {
public:
    SSLConfigReader() = delete;

    // Frees a record made by parseConfig: every text (the password wiped
    // first), then the record. Null does nothing.
    static void clearConfig(PTAVOCONNECTSSLCONFIG config);

    struct ConfigDeleter {
        void operator()(PTAVOCONNECTSSLCONFIG config) const { clearConfig(config); }
    };
    using ConfigPtr = std::unique_ptr<TAVOconnectSSLconfig, ConfigDeleter>;

    // The export file named by argument as a record whose fifteen texts are
    // all set (empty for an absent element), or null when the file cannot
    // be read, is malformed, lacks a required element or carries an
    // unusable password. An argument that does not end in ".xml" and holds a
    // ':' is the file path, ':' and a base64 password for the private key.
    static ConfigPtr parseConfig(const std::wstring& argument);

    // True when argument has the path:password form; *path then receives
    // the part before the last ':' (never the password).
    static bool splitArgument(const std::wstring& argument, std::wstring* path);

    // The reader's primitives, public so that they can be tested alone.
    // A stream that has gone bad, failed or reached its end.
    static bool hasParsingError(std::istream& fp);
    // Skips past the next '<' and reads up to the next '>' (at most
    // blen - 1 bytes into buffer); true when the text is '/' and tag.
    static bool isValidClosingTag(const char* tag, char* buffer, size_t blen, std::istream& fp);
    // Cuts trailing spaces, carriage returns and newlines; returns the number
    // of leading ones, which stay. Null gives 0.
    static size_t stripData(char* data);
};

}  // namespace zorvo
