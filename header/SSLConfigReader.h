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

    // Bounds of what is read: a larger file, or an element's text (name,
    // '>' and value) beyond the second, is refused rather than cut short.
    static constexpr size_t s_MAX_FILE_SIZE = 1024 * 1024;
    static constexpr size_t s_MAX_ELEMENT_TEXT = 64 * 1024;

    // The export file named by argument as a record whose fifteen texts are
    // all set (empty for an absent element, every text whole), or null.
    // Null without an error when nothing at the path can be an export file
    // (it cannot be opened, or is a directory), or when the file is
    // malformed, lacks a required element or carries an unusable password:
    // the argument may then be a section name. Null with *error set (when
    // error is given) when the path names a file that must not be used: not
    // a regular file (a device or FIFO could stream without end), larger
    // than s_MAX_FILE_SIZE, or holding an element beyond s_MAX_ELEMENT_TEXT;
    // the text names the path, never the password. An argument that does
    // not end in ".xml" but whose text before its last ':' does is the file
    // path, ':' and a base64 password for the private key.
    static ConfigPtr parseConfig(const std::wstring& argument, std::string* error = nullptr);

    // The same reading over an export file's bytes in memory (no password
    // argument); *error is set only for an element beyond the bound.
    static ConfigPtr parseText(const char* data, size_t size, std::string* error = nullptr);

    // True when argument has the path:password form; *path then receives
    // the part before the last ':' (never the password).
    static bool splitArgument(const std::wstring& argument, std::wstring* path);

    // The reader's primitives, public so that they can be tested alone.
    // A stream that has gone bad, failed or reached its end.
    static bool hasParsingError(std::istream& fp);
    // Skips past the next '<' and reads up to the next '>' (at most
    // blen - 1 bytes into buffer); true when the text is '/' and tag. A
    // text that does not fit is false.
    static bool isValidClosingTag(const char* tag, char* buffer, size_t blen, std::istream& fp);
    // Cuts trailing spaces, carriage returns and newlines; returns the number
    // of leading ones, which stay. Null gives 0.
    static size_t stripData(char* data);
};

}  // namespace zorvo
