// The handshake, login and session-initialisation bodies and their replies.

#include "ConnectionProtocol.h"

#include <string.h>

#include <vector>

#include "BufferWriter.h"
#include "CodePageCache.h"
#include "CoreException.h"
#include "ListReader.h"
#include "Utils.h"
#include "WipeText.h"

namespace zorvo {

namespace {

// Bytes a text item of `units` characters can take at most: two a unit and
// the longest header.
size_t textItemBound(size_t units) { return 2 * units + 8; }

// A scrambled credential as a text item of one unit a character: one byte a
// unit when every unit fits a byte (always so for an 8-bit server, whose
// bytes must not go through the code page a second time), else UTF-16.
// Returns the item's body range.
ByteRange writeScrambled(BufferWriter& wire, const std::wstring& units);

// The bytes written since `start`, as a body range.
ByteRange writtenSince(const BufferWriter& wire, int start) {
    return {static_cast<size_t>(start - BufferWriter::headerSize()),
            static_cast<size_t>(wire.getOffset() - start)};
}

ByteRange writeScrambled(BufferWriter& wire, const std::wstring& units) {
    const int start = wire.getOffset();
    bool bytes = true;
    for (wchar_t c : units) bytes = bytes && static_cast<uint32_t>(c) <= 0xFF;
    if (bytes) {
        std::vector<byte> narrow(units.begin(), units.end());
        wire.set(narrow.empty() ? reinterpret_cast<const byte*>("") : narrow.data(), narrow.size());
        if (!narrow.empty()) explicit_bzero(narrow.data(), narrow.size());
    } else {
        wire.set(units);
    }
    return writtenSince(wire, start);
}

}  // namespace

void ConnectionProtocol::checkCredential(const std::wstring& text, const wchar_t* what) {
    for (wchar_t c : text) {
        const auto unit = static_cast<uint32_t>(c);
        if (unit > 0xFFFF || (unit >= 0xD800 && unit <= 0xDFFF))
            throw CoreException(ERROR_ENCODING,
                                std::wstring(L"invalid ") + what + L" : characters above U+FFFF are not supported");
    }
}

std::wstring ConnectionProtocol::scrambleCredential(const std::wstring& text, TAVOLocale serverLocale,
                                                    const wchar_t* what) {
    checkCredential(text, what);
    std::wstring scrambled(text.size(), L'\0');
    if (serverLocale == Unicode) {
        unicodeEncode(text.size(), text.data(), scrambled.data());
        return scrambled;
    }
    // Narrowed to the server's code page first. A character it cannot hold is
    // refused rather than replaced, so that two different passwords never
    // reach the server as one.
    const CodePageCache::WideTable& table = CodePageCache::wideTable(serverLocale);
    std::string narrow(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const int b = CodePageCache::byteOf(table, static_cast<uint32_t>(text[i]));
        if (b < 0) {
            wipeText(narrow);
            throw CoreException(ERROR_ENCODING,
                                std::wstring(L"invalid ") + what + L" : a character is outside the server's code page");
        }
        narrow[i] = static_cast<char>(b);
    }
    multiByteEncode(narrow.size(), narrow.data(), scrambled.data());
    wipeText(narrow);
    return scrambled;
}

void ConnectionProtocol::writeHandshake(BufferWriter& wire) {
    wire.writeMessageType(MESSAGE_HANDSHAKE);
    const byte version[2] = {static_cast<byte>(s_CLIENT_PROTOCOL_VERSION & 0xFF),
                             static_cast<byte>(s_CLIENT_PROTOCOL_VERSION >> 8)};
    wire.setRawBytes(version, 2);
}

void ConnectionProtocol::readHandshakeReply(const byte* body, size_t length, ConnectionInformation& info) {
    if (body == nullptr || length < s_HANDSHAKE_REPLY_FIXED)
        throw CoreException(ERROR_MESSAGE_INVALID,
                            L"handshake reply of " + std::to_wstring(length) + L" bytes, fewer than its fixed fields");
    const int version = body[0] | (body[1] << 8);
    if (version <= s_NEWEST_REFUSED_PROTOCOL)
        throw CoreException(ERROR_OLD_PROTOCOL, L"server protocol version " + std::to_wstring(version));
    const byte flags = body[2];
    TAVOLocale locale = Unicode;
    if ((flags & 0x01) == 0) {
        ListReader names(const_cast<byte*>(body) + s_HANDSHAKE_REPLY_FIXED, length - s_HANDSHAKE_REPLY_FIXED,
                         Unicode);
        const auto& table = ConnectionInformation::toTAVOLocale();
        const auto it = table.find(names.getAsciiString());
        if (it != table.end()) locale = it->second;
    }
    info.protocolVersion = version;
    info.locale = locale;
    info.compactDouble = version > 64 && (flags & 0x02) != 0;
}

ConnectionProtocol::CredentialRanges ConnectionProtocol::writeLogin(BufferWriter& wire, const Login& login,
                                                                    TAVOLocale serverLocale,
                                                                    const std::function<void(bool starts)>& secret) {
    static const std::wstring none;
    const std::wstring& username = login.username ? *login.username : none;
    const std::wstring& password = login.password ? *login.password : none;
    std::wstring user = scrambleCredential(username, serverLocale, L"user name");
    std::wstring pass;
    try {
        pass = scrambleCredential(password, serverLocale, L"password");
    } catch (...) {
        wipeText(user);
        throw;
    }

    // The buffer is grown to its final size before the credentials go in, so
    // that no copy of them is left behind in a buffer given back on growth.
    const size_t bound = textItemBound(login.ns.size()) + textItemBound(user.size()) + textItemBound(pass.size()) +
                         textItemBound(login.clientUser.size()) + textItemBound(login.machine.size()) +
                         textItemBound(login.executable.size()) + 16 +
                         textItemBound(login.sharedMemoryName ? login.sharedMemoryName->size() : 0) + 8 + 3 * 10;
    wire.writeMessageType(MESSAGE_CONNECT);
    {
        std::vector<byte> room(bound);
        wire.setRawBytes(room.data(), static_cast<int>(bound));
    }
    wire.writeMessageType(MESSAGE_CONNECT);

    CredentialRanges ranges{};
    try {
        wire.set(login.ns);
        if (secret) secret(true);
        ranges[0] = writeScrambled(wire, user);
        ranges[1] = writeScrambled(wire, pass);
        if (secret) secret(false);
    } catch (...) {
        wipeText(user);
        wipeText(pass);
        throw;
    }
    wipeText(user);
    wipeText(pass);

    try {
        wire.set(login.clientUser);
        wire.set(login.machine);
        wire.set(login.executable);
        const byte reserved[12] = {};
        wire.set(reserved, sizeof reserved);
        // Without shared memory the channel name's place holds an empty text.
        if (login.sharedMemoryName != nullptr)
            wire.set(*login.sharedMemoryName);
        else
            wire.set("", 0);
        wire.set("", 0);
        wire.set(login.autoCommit ? 1 : 2);
        wire.set(login.isolationLevel);
        wire.set(login.featureOptions);
    } catch (...) {
        // The unfinished body is not sent: its credentials go at once.
        wipeCredentials(wire, ranges);
        throw;
    }
    return ranges;
}

void ConnectionProtocol::wipeCredentials(BufferWriter& wire, const CredentialRanges& ranges) {
    for (const ByteRange& r : ranges)
        if (r.length > 0) explicit_bzero(wire.getDataBuffer() + r.offset, r.length);
}

void ConnectionProtocol::writeGatewayInit(BufferWriter& wire, bool autoCommit, int isolationLevel,
                                          int featureOptions) {
    wire.writeMessageType(MESSAGE_GATEWAYINIT);
    wire.set(autoCommit ? 1 : 2);
    wire.set(isolationLevel);
    wire.set(featureOptions);
}

void ConnectionProtocol::readSessionReply(ListReader& reply, bool login, ConnectionInformation& info,
                                          int& isolationLevel, int& jobNumber) {
    info.parseServerVersion(reply.getWideString());
    info.delimitedIDs = static_cast<int>(reply.getInt());
    if (login) reply.next();  // not used
    isolationLevel = static_cast<int>(reply.getInt());
    info.serverJobNum = reply.getWideString();
    int64_t job = 0;
    jobNumber = parseWholeInteger(info.serverJobNum, job) && job >= 0 && job <= INT32_MAX ? static_cast<int>(job) : 0;
    reply.next();  // not used
    info.featureOptionsNegotiated = static_cast<int>(reply.getInt());
}

std::wstring ConnectionProtocol::firstItemText(ListReader& reply) {
    try {
        return reply.getWideString();
    } catch (const CoreException&) {
        return {};
    }
}

}  // namespace zorvo
