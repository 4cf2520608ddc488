// Fuzz entry point of the TLS configuration export file reader: arbitrary
// bytes are read as an export file in memory, and through the reader's
// closing-tag and trimming helpers. Refusals are expected; crashes,
// overreads, leaks, hangs, a record with a missing text, or a record
// together with a refusal reason are not.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "SSLConfigReader.h"
#include "FuzzCheck.h"

using namespace zorvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::string error;
    SSLConfigReader::ConfigPtr config = SSLConfigReader::parseText(text, size, &error);
    if (config) {
        check(error.empty());
        for (const char* field : {config->Protocols, config->KeyType, config->VerifyPeer, config->VerifyDepth,
                                  config->CipherList, config->Password, config->CertFile, config->KeyFile,
                                  config->CAfile, config->CApath, config->VerifyHost, config->TLSMinVersion,
                                  config->TLSMaxVersion, config->Ciphersuites, config->Role})
            check(field != nullptr);
        check(*config->CipherList != '\0');
    }

    // The helpers on the same bytes: a closing tag into a small buffer (the
    // buffer's end must never be overrun), and trimming a NUL-ended copy.
    std::istringstream in(std::string(text, size));
    char buffer[16];
    if (SSLConfigReader::isValidClosingTag("CAFile", buffer, sizeof buffer, in))
        check(std::strlen(buffer) < sizeof buffer);
    std::vector<char> copy(text, text + size);
    copy.push_back('\0');
    const size_t before = std::strlen(copy.data());
    const size_t lead = SSLConfigReader::stripData(copy.data());
    check(lead <= std::strlen(copy.data()) && std::strlen(copy.data()) <= before);
    return 0;
}
