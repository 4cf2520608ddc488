// The connection's own message bodies on bytes: the handshake request and
// reply, the login body against known answers built by an independent
// encoder (tests/data/connection), the credential checks, the session
// replies, the server version text and the feature-option modifier.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BufferWriter.h"
#include "ConnectionInformation.h"
#include "ConnectionProtocol.h"
#include "CoreException.h"
#include "ErrorOf.h"
#include "FeatureOptions.h"
#include "HexText.h"
#include "ListReader.h"
#include "Utils.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

// Checks the connection's message bodies byte by byte, without a server. Writers are compared as
// hex text with known bytes, through bodyHex; readers are given hand-made replies, and errorOf
// turns a thrown error into a code that can be compared. Result variables often start from values
// the reply does not contain, so that "left unchanged" and "set" can be told apart. The login
// bodies come from a data file whose tab-separated lines pass through split and fromUtf8.
std::string bodyHex(const BufferWriter& wire) {
    return toHex(wire.getDataBuffer(), static_cast<size_t>(wire.dataSize()));
}

std::wstring fromUtf8(const std::string& text) {
    std::wstring wide;
    UTF8toUC2wideString(text, wide);
    // Relies on the decoder adding that 0 for an empty text too, since pop_back on an empty string
    // is undefined.
    wide.pop_back();  // the decoder's trailing 0
    return wide;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    // getline reports no field after a final tab, so "a<tab>" would give one field instead of two,
    // and a line whose last column is empty would fail the column count.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

}  // namespace

// The version 69 is 0x45 and goes out low byte first, without the length and type bytes that list
// items carry.
TEST(Handshake, RequestIsTheVersionAsTwoRawBytes) {
    BufferWriter wire(Unicode, false);
    ConnectionProtocol::writeHandshake(wire);
    EXPECT_EQ(bodyHex(wire), "4500");
    // The two letters of the message type are in the header, which the body returned by
    // getDataBuffer does not include.
    EXPECT_EQ(toHex(wire.getMessageBuffer() + 12, 2), "4853");  // "HS"
}

// The first two bytes are the version, low byte first: 4100 is 65. The next two are flags, and the
// server's locale name follows as a list item when they do not say Unicode. In 0801 4C6174696E31
// the length 8 counts itself, the type byte and the six characters. The oldest version accepted
// here is 61 (3D); 60 (3C) is refused.
TEST(Handshake, ReplyFields) {
    struct Case {
        const char* body;
        ErrorCode error;
        int version;
        TAVOLocale locale;
        bool compact;
    };
    const Case cases[] = {
        // Unicode flag: the name is not needed; compact doubles above 64.
        {"41000300", ERROR_NO_ERROR, 65, Unicode, true},
        {"40000300", ERROR_NO_ERROR, 64, Unicode, false},
        // An 8-bit server: the locale from its name.
        {"400002000801" "4C6174696E31", ERROR_NO_ERROR, 64, Latin1, false},
        {"45000200080143503132353" "1", ERROR_NO_ERROR, 69, CP1251, true},
        // An unknown name is a Unicode server.
        {"450000000701" "4B4F493852", ERROR_NO_ERROR, 69, Unicode, false},
        {"3D000100", ERROR_NO_ERROR, 61, Unicode, false},
        // Too old.
        {"3C000100", ERROR_OLD_PROTOCOL, 0, Unicode, false},
        {"00000100", ERROR_OLD_PROTOCOL, 0, Unicode, false},
        // Shorter than the fixed fields.
        {"", ERROR_MESSAGE_INVALID, 0, Unicode, false},
        {"45", ERROR_MESSAGE_INVALID, 0, Unicode, false},
        {"450001", ERROR_MESSAGE_INVALID, 0, Unicode, false},
        // An 8-bit server whose name item is missing or cut.
        {"45000000", ERROR_END_OF_LIST, 0, Unicode, false},
        {"450000000801" "4C61", ERROR_END_OF_LIST, 0, Unicode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // An exact-size heap copy, so that a sanitizer sees any overread.
        const std::vector<unsigned char> bytes = fromHex(c.body);
        auto* body = new unsigned char[bytes.size() + 1];
        std::copy(bytes.begin(), bytes.end(), body);
        ConnectionInformation info;
        EXPECT_EQ(errorOf([&] { ConnectionProtocol::readHandshakeReply(body, bytes.size(), info); }), c.error);
        delete[] body;
        if (c.error != ERROR_NO_ERROR) {
            // A refused reply must not be stored in part: after 3C000100 the version is still the
            // default 69, not 60.
            EXPECT_EQ(info.protocolVersion, 69);  // unchanged
            continue;
        }
        EXPECT_EQ(info.protocolVersion, c.version);
        EXPECT_EQ(info.locale, c.locale);
        EXPECT_EQ(info.compactDouble, c.compact);
    }
}

TEST(Login, BodiesMatchTheIndependentEncoder) {
    // The expected bytes hold for one mask and rotation only, so a build with other settings skips
    // the test instead of failing it.
    if (s_SCRAMBLE_MASK != 0x5A || s_SCRAMBLE_ROTATION != 3)
        GTEST_SKIP() << "the vectors hold the default scramble settings";
    std::ifstream in(std::string(ZORVO_TEST_DATA_DIR) + "/connection/login_vectors.tsv");
    ASSERT_TRUE(in.good());
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto f = split(line);
        // Stops at a malformed line, because the columns are read by position below.
        ASSERT_EQ(f.size(), 11u) << line;
        SCOPED_TRACE(f[0]);
        const std::wstring user = fromUtf8(f[4]), password = fromUtf8(f[5]), shm = fromUtf8(f[6]);
        ConnectionProtocol::Login login;
        login.ns = fromUtf8(f[3]);
        // Login holds pointers to the two credentials, so user and password must live until
        // writeLogin has returned.
        login.username = &user;
        login.password = &password;
        // The 0 is added by hand because building a wstring from a literal drops the literal's
        // own; the client facts end with this character and it is sent with them.
        login.clientUser = std::wstring(L"alice") + L'\0';
        login.machine = std::wstring(L"host1") + L'\0';
        login.executable = std::wstring(L"prog") + L'\0';
        // A "-" in the file means that no shared memory is offered, which differs from offering an
        // empty name.
        login.sharedMemoryName = f[6] == "-" ? nullptr : &shm;
        login.autoCommit = f[7] == "1";
        login.isolationLevel = std::stoi(f[8]);
        login.featureOptions = std::stoi(f[9]);
        // The writer is still on its pre-login (Unicode) settings, as the
        // connection's own stream is while it logs in.
        BufferWriter wire(Unicode, false);
        const auto ranges = ConnectionProtocol::writeLogin(wire, login, static_cast<TAVOLocale>(std::stoi(f[1])));
        EXPECT_EQ(bodyHex(wire), f[10]);
        EXPECT_EQ(toHex(wire.getMessageBuffer() + 12, 2), "434E");  // "CN"
        // The ranges cover the two credential items exactly: the item after
        // the namespace, and the one after it.
        const std::vector<unsigned char> body = fromHex(f[10]);
        ListReader items(const_cast<unsigned char*>(body.data()), body.size(), Unicode);
        // Each next() moves over one item, so the offset after the first call is the start of the
        // user name, after the second that of the password, and after the third the end of the
        // password.
        items.next();
        const size_t userStart = static_cast<size_t>(items.getOffset());
        items.next();
        const size_t passStart = static_cast<size_t>(items.getOffset());
        items.next();
        EXPECT_EQ(ranges[0].offset, userStart);
        // The length runs from the start of one item to the start of the next, so the item's own
        // length and type bytes are part of the range.
        EXPECT_EQ(ranges[0].length, passStart - userStart);
        EXPECT_EQ(ranges[1].offset, passStart);
        EXPECT_EQ(ranges[1].length, static_cast<size_t>(items.getOffset()) - passStart);
        ++cases;
    }
    // Without this count, a file with no data lines would pass, as the loop would check nothing.
    // Adding a vector means changing the number.
    EXPECT_EQ(cases, 4);
}

TEST(Login, CredentialsTheScrambleCannotCarryAreRefused) {
    struct Case {
        std::wstring text;
        TAVOLocale locale;
        ErrorCode error;
    };
    const Case cases[] = {
        {L"ok", Unicode, ERROR_NO_ERROR},
        {L"\u00e9\u4e2d", Unicode, ERROR_NO_ERROR},
        // Above U+FFFF, as one wide unit or as a surrogate pair, and a lone
        // surrogate: the reversal would break the pairs.
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), Unicode, ERROR_ENCODING},
        {L"a\xD83D\xDE00", Unicode, ERROR_ENCODING},
        {L"\xDC00", Unicode, ERROR_ENCODING},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), Latin1, ERROR_ENCODING},
        // Outside the code page: refused, never replaced by '#'.
        {L"\u4e2d", Latin1, ERROR_ENCODING},
        {L"\u00e9", Latin1, ERROR_NO_ERROR},
        // A code page the client machine has no locale for.
        {L"abc", Latin3, ERROR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "locale " << c.locale << " length " << c.text.size());
        EXPECT_EQ(errorOf([&] { ConnectionProtocol::scrambleCredential(c.text, c.locale, L"password"); }), c.error);
    }
    try {
        // The last argument names the credential in the error text, so that the message tells the
        // user which of the two to correct.
        ConnectionProtocol::scrambleCredential(L"\u4e2d", Latin1, L"user name");
        FAIL();
    } catch (const CoreException& e) {
        EXPECT_NE(e.wwhat().find(L"user name"), std::wstring::npos);
    }
}

// The namespace and the user name are valid and come before the password in the body, so a size of
// 0 shows that they are not left behind in the writer when the password fails.
TEST(Login, ARefusedCredentialLeavesNothingToSend) {
    const std::wstring user = L"u", bad = L"\u4e2d";
    ConnectionProtocol::Login login;
    login.ns = L"USER";
    login.username = &user;
    login.password = &bad;
    BufferWriter wire(Unicode, false);
    EXPECT_EQ(errorOf([&] { ConnectionProtocol::writeLogin(wire, login, Latin1); }), ERROR_ENCODING);
    EXPECT_EQ(wire.dataSize(), 0);
}

TEST(SessionReply, LoginAndGatewayInitReplies) {
    // version text, delimited ids, [unused int,] isolation, job, unused
    // text, negotiated features.
    auto build = [](bool login, const std::wstring& version, const std::wstring& job) {
        auto* wire = new BufferWriter(Unicode, false);
        wire->writeMessageType(MESSAGE_CONNECT);
        wire->set(version);
        wire->set(1);
        // Only a login reply carries this additional integer. Its value 7 appears nowhere else in
        // the reply, so reading it as the isolation level would show up as 7 instead of 2.
        if (login) wire->set(7);
        wire->set(2);
        wire->set(job);
        wire->set("x", 1);
        wire->set(33);
        return wire;
    };
    for (bool login : {true, false}) {
        SCOPED_TRACE(login ? "login" : "GI");
        std::unique_ptr<BufferWriter> wire(build(login, L"TAVO Server Version 2024.1.0 (Build 5)|/opt/srv", L"4711"));
        ListReader r(wire->getDataBuffer(), static_cast<size_t>(wire->dataSize()), Unicode);
        ConnectionInformation info;
        int isolation = 0, job = 0;
        ConnectionProtocol::readSessionReply(r, login, info, isolation, job);
        // The version text is split at the '|': the part before it is the version, the part after
        // it the install directory.
        EXPECT_EQ(info.serverVersion, L"TAVO Server Version 2024.1.0 (Build 5)");
        EXPECT_EQ(info.tavoInstallDir, L"/opt/srv");
        EXPECT_EQ(info.serverMajor, 2024);
        EXPECT_EQ(info.serverMinor, 1);
        EXPECT_EQ(info.delimitedIDs, 1);
        EXPECT_EQ(isolation, 2);
        EXPECT_EQ(info.serverJobNum, L"4711");
        EXPECT_EQ(job, 4711);
        EXPECT_EQ(info.featureOptionsNegotiated, 33);
        // Nothing may remain: a reader that skipped one item too few, or treated one kind of reply
        // as the other, would not end exactly here.
        EXPECT_TRUE(r.isEnd());
    }
    // A job number that is not a number leaves the job 0; a reply cut short
    // is a list error.
    std::unique_ptr<BufferWriter> wire(build(true, L"v", L"12ab"));
    ListReader r(wire->getDataBuffer(), static_cast<size_t>(wire->dataSize()), Unicode);
    ConnectionInformation info;
    // Starts at 5 so that the 0 expected below proves the job was written. It also shows that
    // "12ab" is not taken as 12.
    int isolation = 0, job = 5;
    ConnectionProtocol::readSessionReply(r, true, info, isolation, job);
    EXPECT_EQ(job, 0);
    // The same reply limited to its first five bytes, so the list ends before all the fields have
    // been read.
    ListReader cut(wire->getDataBuffer(), 5, Unicode);
    EXPECT_EQ(errorOf([&] { ConnectionProtocol::readSessionReply(cut, true, info, isolation, job); }),
              ERROR_END_OF_LIST);
}

TEST(SessionReply, RefusalTextIsTheFirstItemOrNothing) {
    BufferWriter wire(Unicode, false);
    wire.writeMessageType(MESSAGE_CONNECT);
    wire.set(std::wstring(L"Access Denied"));
    ListReader r(wire.getDataBuffer(), static_cast<size_t>(wire.dataSize()), Unicode);
    EXPECT_EQ(ConnectionProtocol::firstItemText(r), L"Access Denied");
    // A reply without any item is not an error here: the refusal then simply has no text.
    ListReader empty(nullptr, 0, Unicode);
    EXPECT_EQ(ConnectionProtocol::firstItemText(empty), L"");
}

TEST(GatewayInit, BodyIsThreeIntegers) {
    BufferWriter wire(Unicode, false);
    ConnectionProtocol::writeGatewayInit(wire, false, 1, 33);
    // Each item is length, type 04 and value: 030402 is 2, 030401 is 1 and 030421 is 33. The flag
    // false is sent as 2, and true as 1 in the message below.
    EXPECT_EQ(bodyHex(wire), "030402030401030421");
    EXPECT_EQ(toHex(wire.getMessageBuffer() + 12, 2), "4749");  // "GI"
    ConnectionProtocol::writeGatewayInit(wire, true, 0, 32);
    // Zero is sent without a value byte, so its item is just 0204. The expected body also shows
    // that the second message replaces the first in the same writer instead of following it.
    EXPECT_EQ(bodyHex(wire), "030401020403" "0420");
}

// Major and minor are set together or not at all: "Version 2024" has a readable major number but
// leaves 7 and 8 as they were. The number with twenty digits does not fit int64_t and is treated
// as no number. A text without '|' is taken whole as version and also as directory.
TEST(ServerVersion, Parsing) {
    struct Case {
        const wchar_t* text;
        const wchar_t* version;
        const wchar_t* dir;
        int64_t major, minor;
    };
    // Every case starts from dir "old", major 7, minor 8.
    const Case cases[] = {
        {L"TAVO Server for UNIX Version 2024.1.0 (Build 5)|/opt/srv", L"TAVO Server for UNIX Version 2024.1.0 (Build 5)",
         L"/opt/srv", 2024, 1},
        {L"Version 3.12", L"Version 3.12", L"Version 3.12", 3, 12},
        // A '|' at the end leaves the directory as it was.
        {L"Version 1.2|", L"Version 1.2", L"old", 1, 2},
        {L"no numbers|/d", L"no numbers", L"/d", 7, 8},
        // No number after the word, or no '.': the numbers stay unset.
        {L"Version |/d", L"Version ", L"/d", 7, 8},
        {L"Version", L"Version", L"Version", 7, 8},
        {L"Version x.1", L"Version x.1", L"Version x.1", 7, 8},
        {L"Version 2024", L"Version 2024", L"Version 2024", 7, 8},
        {L"Version 2024.beta", L"Version 2024.beta", L"Version 2024.beta", 7, 8},
        {L"Version 99999999999999999999.1", L"Version 99999999999999999999.1", L"Version 99999999999999999999.1", 7, 8},
        // Only the first '|' splits.
        {L"Version 5.6|/a|b", L"Version 5.6", L"/a|b", 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        ConnectionInformation info;
        // Preset to values that no case contains, so that a field the parser leaves alone can be
        // recognised.
        info.tavoInstallDir = L"old";
        info.serverMajor = 7;
        info.serverMinor = 8;
        info.parseServerVersion(c.text);
        EXPECT_EQ(info.serverVersion, c.version);
        EXPECT_EQ(info.tavoInstallDir, c.dir);
        EXPECT_EQ(info.serverMajor, c.major);
        EXPECT_EQ(info.serverMinor, c.minor);
    }
}

// The keys are matched as spelled here, in mixed case for the Latin names. A server name added to
// or removed from the table must be followed by the count.
TEST(ServerLocales, TheTwentyOneNames) {
    const auto& table = ConnectionInformation::toTAVOLocale();
    EXPECT_EQ(table.size(), 21u);
    EXPECT_EQ(table.at("UNICODE"), Unicode);
    EXPECT_EQ(table.at("CP1251"), CP1251);
    EXPECT_EQ(table.at("Latin9"), Latin9);
    EXPECT_EQ(table.at("LatinT"), LatinT);
    // count is used because at would throw for a missing name.
    EXPECT_EQ(table.count("CP1254"), 0u);
}

// The starting value is 32. A plain number replaces it, '+' sets bits and '-' clears them: "+1"
// gives 32 | 1 = 33, "+33" gives 32 | 33 = 33 and not 65, and "-33" clears both bits to 0. Numbers
// with other bits, such as 2 or 64, are refused. A space before the number is accepted, one after
// it is not.
TEST(FeatureOptionModifier, Table) {
    struct Case {
        const wchar_t* modifier;
        int options;  // -1: refused with 1014
    };
    const Case cases[] = {
        {L"", 32},     {L"+1", 33},   {L"-32", 0},   {L"-1", 32},   {L"1", 1},     {L"33", 33},
        {L"+33", 33},  {L"-33", 0},   {L"0", 0},     {L"+0", 32},   {L" 1", 1},    {L"32", 32},
        {L"2", -1},    {L"+2", -1},   {L"abc", -1},  {L"1 ", -1},   {L"1x", -1},   {L"+", -1},
        {L"-", -1},    {L" ", -1},    {L"+-1", -1},  {L"64", -1},   {L"99999999999999999999", -1},
        {L"-9223372036854775808", -1},
    };
    for (const Case& c : cases) {
        // Narrowed character by character for the trace message, which works because the modifiers
        // in the table are plain ASCII.
        SCOPED_TRACE(testing::Message() << "modifier '" << std::string(c.modifier, c.modifier + wcslen(c.modifier))
                                        << "'");
        if (c.options >= 0) {
            EXPECT_EQ(featureOptionsFromModifier(c.modifier), c.options);
            continue;
        }
        try {
            featureOptionsFromModifier(c.modifier);
            // ADD_FAILURE records the failure and goes on, so the remaining modifiers are still
            // checked; FAIL would leave the test.
            ADD_FAILURE() << "accepted";
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), ERROR_BAD_ARG);
            // The message must repeat the modifier exactly as given, spaces and sign included, so
            // that the user can find it in the settings.
            EXPECT_EQ(e.wwhat(), std::wstring(errorText(ERROR_BAD_ARG)) + L"; Details: Invalid Feature Option request: " +
                                     c.modifier);
        }
    }
}
