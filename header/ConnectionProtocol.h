// ConnectionProtocol: the bodies of the connection's own messages, built into
// a request buffer and read from reply bytes without any socket, so that they
// can be tested and fuzzed on bytes: the handshake ("HS"), the login ("CN")
// with its scrambled credentials, the session initialisation of a connection
// that did not log in ("GI") and their replies. Used by Connection.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "ConnectionInformation.h"
#include "HexDump.h"
#include "ListType.h"

namespace zorvo {

class BufferWriter;
class ListReader;

// The connection's message types, two letters in header bytes 12-13.
inline constexpr byte MESSAGE_HANDSHAKE[2] = {'H', 'S'};
inline constexpr byte MESSAGE_CONNECT[2] = {'C', 'N'};
inline constexpr byte MESSAGE_GATEWAYINIT[2] = {'G', 'I'};
inline constexpr byte MESSAGE_DISCONNECT[2] = {'D', 'C'};
inline constexpr byte SQL_AUTOCOMMIT_ON[2] = {'A', 'N'};
inline constexpr byte SQL_AUTOCOMMIT_OFF[2] = {'A', 'F'};
inline constexpr byte SQL_COMMIT[2] = {'T', 'C'};
inline constexpr byte SQL_ROLLBACK[2] = {'T', 'R'};
inline constexpr byte SQL_GET_SERVER_ERROR[2] = {'O', 'E'};

class ConnectionProtocol {
public:
    ConnectionProtocol() = delete;

    // The protocol version the client speaks, and the newest one it refuses.
    static constexpr int s_CLIENT_PROTOCOL_VERSION = 69;
    static constexpr int s_NEWEST_REFUSED_PROTOCOL = 60;
    // The fixed fields before the handshake reply's locale name.
    static constexpr size_t s_HANDSHAKE_REPLY_FIXED = 4;

    // What the login carries besides what the connection settled so far.
    struct Login {
        std::wstring ns;
        // Borrowed for the call; only their scrambled forms are made, and
        // wiped once written.
        const std::wstring* username = nullptr;
        const std::wstring* password = nullptr;
        std::wstring clientUser;
        std::wstring machine;
        std::wstring executable;
        // The shared-memory channel name when shared memory is requested,
        // else null.
        const std::wstring* sharedMemoryName = nullptr;
        bool autoCommit = true;
        int isolationLevel = 0;
        int featureOptions = optionDefaultOptions;
    };

    // Where the two credential items lie in a login body (offsets from the
    // first body byte), for the log to mask and the sender to wipe.
    using CredentialRanges = std::array<ByteRange, 2>;

    // A user name or password the scramble cannot carry: a character above
    // U+FFFF (or half of one, a surrogate) is ERROR_ENCODING, with `what`
    // ("user name", "password") named in the details.
    static void checkCredential(const std::wstring& text, const wchar_t* what);

    // The credential as the login sends it, one unit per character of the
    // input: scrambled wide text for a Unicode server (locale 0); for an
    // 8-bit server each character's byte in the server's code page,
    // scrambled. A character outside the code page is ERROR_ENCODING; a code
    // page the client machine lacks is ERROR_UNSUPPORTED "Locale not
    // supported". Wipe the result once it is sent.
    static std::wstring scrambleCredential(const std::wstring& text, TAVOLocale serverLocale, const wchar_t* what);

    // "HS" and the client's protocol version as two raw bytes.
    static void writeHandshake(BufferWriter& wire);
    // Reads the handshake reply body into `info`: protocol version,
    // character set and compact doubles. A body shorter than its fixed fields
    // is ERROR_MESSAGE_INVALID, a version of 60 or less ERROR_OLD_PROTOCOL.
    static void readHandshakeReply(const byte* body, size_t length, ConnectionInformation& info);

    // "CN" and its twelve items, credentials scrambled for `serverLocale`.
    // `secret`, when given, is called with true just before the credential
    // items are written and with false just after them (the request stream
    // masks what lies between in the log). Errors of checkCredential and
    // scrambleCredential leave the body unfinished; the caller does not
    // send it.
    static CredentialRanges writeLogin(BufferWriter& wire, const Login& login, TAVOLocale serverLocale,
                                       const std::function<void(bool starts)>& secret = {});

    // Overwrites the credential items of the login body in `wire` with
    // zeros; call it once the login is sent (sending empties the writer but
    // leaves its bytes).
    static void wipeCredentials(BufferWriter& wire, const CredentialRanges& ranges);

    // "GI" with autocommit (1 on, 2 off), isolation level and feature options.
    static void writeGatewayInit(BufferWriter& wire, bool autoCommit, int isolationLevel, int featureOptions);

    // What the server settled, read from a login reply (`login` true) or a
    // "GI" reply, which lacks the login's unused third integer: version
    // text, delimited identifiers, isolation level, job number, negotiated
    // feature options. `jobNumber` becomes the job number text's value, or 0
    // when the text is not a number. List errors (1035 and the like) pass
    // on; what was read before them is kept.
    static void readSessionReply(ListReader& reply, bool login, ConnectionInformation& info, int& isolationLevel,
                                 int& jobNumber);

    // The first item of a reply as wide text (a refusal's reason, the
    // server's text for an SQL code), empty when there is none that reads
    // as text.
    static std::wstring firstItemText(ListReader& reply);
};

}  // namespace zorvo
