// ConnectionInformation: what the handshake and the login (or a gateway
// connection's session initialisation) settled for a connection. Read by the
// message buffers, the cursor and the pre-parser; written only by the
// connection while it holds its exchange lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "FeatureOptions.h"
#include "zorvocore/TAVOLocale.h"

namespace zorvo {

struct ConnectionInformation {
    // The client's protocol version until the handshake reply, then the
    // server's.
    int protocolVersion = 69;
    bool compactDouble = false;
    // The server's character set; Unicode (0) for a Unicode server.
    TAVOLocale locale = Unicode;
    // The server's delimited-identifier setting, read by the pre-parser.
    int delimitedIDs = 0;
    // The server's version text (before the '|') and the numbers in it.
    std::wstring serverVersion;
    int64_t serverMajor = 0;
    int64_t serverMinor = 0;
    // The server's installation directory (after the '|'), where the
    // shared-memory library is looked for.
    std::wstring tavoInstallDir;
    // The server job number as the server sent it, for log head lines.
    std::wstring serverJobNum = L"-1";
    bool isUsingSHM = false;
    int featureOptionsNegotiated = optionDefaultOptions;

    // Splits "<version text>|<installation directory>": the version text is
    // all before the first '|' (everything when there is none); the
    // directory is all after it, left as it was when the '|' ends the text,
    // and the whole text when there is no '|'. When the version text holds
    // "Version", the number 8 characters after its start, up to the next
    // '.', is the major version and the digits after that '.' the minor one;
    // when either is not a number both stay as they were.
    void parseServerVersion(const std::wstring& sVersion);

    // The server's locale names and their character sets (21 entries).
    // Built on first use, read-only afterwards, readable from any thread.
    static const std::map<std::string, TAVOLocale>& toTAVOLocale();
};

}  // namespace zorvo
