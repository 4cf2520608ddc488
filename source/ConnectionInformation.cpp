// The server version text and the server's locale names.

#include "ConnectionInformation.h"

#include <optional>

#include "Utils.h"

namespace zorvo {

namespace {

// The version numbers are plain digits.
std::optional<int64_t> wholeNumber(const std::wstring& text) {
    int64_t value = 0;
    // The first character is tested separately so that a sign or a leading blank is refused
    // whatever the parser accepts.
    if (text.empty() || text[0] < L'0' || text[0] > L'9' || !parseWholeInteger(text, value)) return std::nullopt;
    return value;
}

}  // namespace

// Splits the text at the first bar, then looks for the numbers. "Version 12.3 Build|/opt/x" gives
// the directory "/opt/x", major 12 and minor 3. When no number pair is found, serverMajor and
// serverMinor keep their earlier values.
void ConnectionInformation::parseServerVersion(const std::wstring& sVersion) {
    const size_t bar = sVersion.find(L'|');
    serverVersion = sVersion.substr(0, bar);
    // Without a bar the whole text serves as both version and directory.
    if (bar == std::wstring::npos) {
        tavoInstallDir = sVersion;
    } else if (bar + 1 < sVersion.size()) {
        tavoInstallDir = sVersion.substr(bar + 1);
    }

    const size_t word = serverVersion.find(L"Version");
    if (word == std::wstring::npos) return;
    // The word and one separator come before the number.
    const size_t start = word + 8;
    if (start >= serverVersion.size()) return;
    const size_t dot = serverVersion.find(L'.', start);
    const auto major = wholeNumber(serverVersion.substr(start, dot == std::wstring::npos ? dot : dot - start));
    if (!major || dot == std::wstring::npos) return;
    // The minor number ends at the first non-digit, so "3 Build" yields 3, whereas the major part
    // must be digits throughout.
    size_t end = dot + 1;
    while (end < serverVersion.size() && serverVersion[end] >= L'0' && serverVersion[end] <= L'9') ++end;
    const auto minor = wholeNumber(serverVersion.substr(dot + 1, end - dot - 1));
    if (!minor) return;
    serverMajor = *major;
    serverMinor = *minor;
}

// Lookup is case-sensitive. A name missing here makes readHandshakeReply fall back to Unicode, so
// a new server locale needs an entry.
const std::map<std::string, TAVOLocale>& ConnectionInformation::toTAVOLocale() {
    static const std::map<std::string, TAVOLocale> table = {
        {"UNICODE", Unicode}, {"ASCII", ASCII},   {"CP866", CP866},   {"CP874", CP874},
        {"CP1250", CP1250},   {"CP1251", CP1251}, {"CP1252", CP1252}, {"CP1253", CP1253},
        {"CP1255", CP1255},   {"CP1256", CP1256}, {"CP1257", CP1257}, {"Latin1", Latin1},
        {"Latin2", Latin2},   {"Latin3", Latin3}, {"Latin7", Latin7}, {"Latin9", Latin9},
        {"LatinA", LatinA},   {"LatinC", LatinC}, {"LatinG", LatinG}, {"LatinH", LatinH},
        {"LatinT", LatinT},
    };
    return table;
}

}  // namespace zorvo
