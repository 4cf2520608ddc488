// What the streams do for security: the gateway's first header with its
// passphrase (checked in constant time, never logged), credentials masked
// in the message log, and an exchange under TLS.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "FakeServer.h"
#include "StreamDoubles.h"
#include "tls_peer.h"

namespace {

using namespace zorvo;
using zorvo_test::FakeServer;
using zorvo_test::TempLog;
using zorvo_test::TestConnection;

// These are the ASCII bytes 31 to 38 in hex, so the first case below sends an exact match and the
// second differs from it in the last byte only.
const byte s_PASSPHRASE[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};

// The gateway's side: a listening device accepts the fake server, which
// connects out and sends the first header.
TEST(StreamFirstHeader, PassphraseHeaderIsCheckedAndNeverLogged) {
    // Writing to a socket whose peer has gone raises SIGPIPE, which by default ends the whole test
    // process; ignored, it becomes an ordinary send error.
    signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* steps;
        bool passes;
    };
    // The third and fourth cases carry the right passphrase and must fail all the same, one for
    // its type and one for its length. In the fourth, 01000000 is the little-endian length 1, the
    // passphrase fills the eight bytes of sequence number and statement ID, 0000 is the type, and
    // the last 00 is the one body byte.
    const Case cases[] = {
        {R"({"op": "passphrase", "hex": "3132333435363738"})", true},
        {R"({"op": "passphrase", "hex": "3132333435363739"})", false},
        {R"({"op": "passphrase", "hex": "3132333435363738", "type": "YQ"})", false},
        {R"({"op": "raw", "hex": "01000000 3132333435363738 0000 00"})", false},  // length 1
        {R"({"op": "raw", "hex": "00000000 31323334"}, {"op": "close"})", false},  // cut short
        {R"({"op": "silence", "ms": 6000})", false},                                 // 5 s limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const int port = tavotest::unusedPort();
        // The device has to listen before the fake server is built, because here the server is the
        // side that connects, to this port.
        Device listening(L"127.0.0.1", port, L"tcp");
        listening.setTimeout(10);
        listening.listen(1);
        FakeServer::Options options;
        options.connect = "127.0.0.1:" + std::to_string(port);
        FakeServer server(std::string("[") + c.steps + "]", options);
        std::unique_ptr<Socket> accepted(listening.accept());
        ASSERT_NE(accepted, nullptr) << server.verdict();
        TestConnection connection(accepted.release());
        // Longer than the 6 s silence, so this time-out cannot end the wait in the last case, and
        // different from the check's own limit, so that a missing restore shows.
        connection.device.setTimeout(30);
        const TempLog log(connection);
        InStream in(&connection);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(in.checkSHeader(s_PASSPHRASE), c.passes);
        // Below the 6 s at which the silent server's step ends: the check must give up by its own
        // limit and not because the peer finished.
        EXPECT_LT(tavotest::secondsSince(started), 5.9);
        EXPECT_EQ(connection.device.getTimeout(), 30);  // restored
        const std::string text = log.text();
        EXPECT_EQ(text.find("12345678"), std::string::npos) << text;
        // The log's hex dump puts two spaces between bytes. Three bytes are enough to look for, so
        // a passphrase logged only in part is found too.
        EXPECT_EQ(text.find("31  32  33"), std::string::npos) << text;
        connection.device.close();
        EXPECT_TRUE(server.passed());
    }
}

// Without a connection or a passphrase the check must answer false rather than throw, unlike
// readMessageSysio, which raises an error on an offline connection.
TEST(StreamFirstHeader, NoPassphraseNeverPasses) {
    zorvo_test::OfflineConnection offline;
    InStream in(&offline);
    EXPECT_FALSE(in.checkSHeader(s_PASSPHRASE));
    EXPECT_FALSE(in.checkSHeader(nullptr));
}

// The login's user name and password are written between beginMasked and
// endMasked: the log shows their bytes as "**", and only theirs.
TEST(StreamCredentials, MaskedItemsNeverReachTheLog) {
    signal(SIGPIPE, SIG_IGN);
    // The server expects the real user name and password, which shows that masking changes the log
    // only and not the bytes sent.
    FakeServer server(R"([
        {"op": "expect", "seq": 1, "type": "CN",
         "items": [["str", "USER"], ["str", "alice-the-user"], ["str", "Sesame42"], ["int", 1]]},
        {"op": "expect", "seq": 3, "type": "PQ", "items": [["str", "alice-the-user"]]}
    ])");
    ASSERT_TRUE(server.started()) << server.verdict();
    TestConnection connection(server.port());
    const TempLog log(connection);
    OutStream out(&connection);
    const byte cn[2] = {'C', 'N'}, pq[2] = {'P', 'Q'};
    out.writer().writeMessageType(cn);
    out.writer().set(std::string("USER"));
    out.beginMasked();
    out.writer().set(std::string("alice-the-user"));
    out.writer().set(std::string("Sesame42"));
    out.endMasked();
    out.writer().set(1L);
    out.send(1);
    // The marks were for that message only.
    out.writer().writeMessageType(pq);
    out.writer().set(std::string("alice-the-user"));
    out.send(3);
    EXPECT_TRUE(server.passed());
    const std::string text = log.text();
    EXPECT_EQ(text.find("Sesame"), std::string::npos) << text;
    EXPECT_EQ(text.find("53  65  73"), std::string::npos) << text;
    // 06 01 is the item's length and marker, and 55 53 45 52 is USER. The stars begin at the next
    // item's own length byte, so not even the length of the user name shows.
    EXPECT_NE(text.find("06  01  55  53  45  52  **  **"), std::string::npos) << text;
    // Two hits would mean that the masked message leaked the name, none that the marks outlived
    // their message.
    EXPECT_EQ(log.count("alice-the-user"), 1u);  // in the second message only
    EXPECT_EQ(server.verdict().find("Sesame"), std::string::npos);
}

// The same exchange rules over the secure socket under TLS, with the test
// CA's server certificate on the fake server.
TEST(StreamTls, ExchangeUnderTls) {
    signal(SIGPIPE, SIG_IGN);
    tavotest::TestCerts certs;
    ASSERT_TRUE(certs.ok());
    // Cleared so that the run depends on the file written below and not on the caller's
    // environment.
    unsetenv("KVQ_SSLconfigurations");
    const std::string config = certs.dir().file("client.xml");
    std::string xml = "<?xml version=\"1.0\"?>\n<SSLConfigsExport>\n<SSLConfigs>\n";
    const std::pair<const char*, std::string> elements[] = {
        {"Type", "false"},         {"CAFile", certs("ca.pem")},     {"CertificateFile", certs("client.pem")},
        {"CipherList", ""},        {"PrivateKeyFile", certs("client.key")}, {"PrivateKeyType", "2"},
        {"Protocols", "TLSv1.2 TLSv1.3"}, {"VerifyDepth", "9"},   {"VerifyPeer", "yes"},
        {"VerifyHost", "yes"},     {"Ciphersuites", ""},            {"TLSMinVersion", "TLSv1.2"},
        {"TLSMaxVersion", "TLSv1.3"}};
    // Values are written without escaping, so a new one must not contain < or &.
    for (const auto& [name, value] : elements)
        xml += std::string("<") + name + ">" + value + "</" + name + ">\n";
    tavotest::writeFile(config, xml + "</SSLConfigs>\n</SSLConfigsExport>\n");

    FakeServer::Options options;
    options.tlsCert = certs("server.pem");
    options.tlsKey = certs("server.key");
    options.tlsCa = certs("ca.pem");  // and the client's certificate is checked
    // The server's request 2 arrives before reply 1, so the read has to serve it in between. A TLS
    // record holds at most 16384 bytes, so the 65536-byte piece takes at least four, and the
    // reader must gather it over several of them before it joins the last 4464 bytes to make
    // 70000.
    FakeServer server(R"([
        {"op": "expect", "seq": 1, "type": 49730, "items": [["text", "caf\u00e9"]]},
        {"op": "send", "seq": 2, "type": "YU", "fill": 3000},
        {"op": "expect", "seq": 2, "type": "YQ"},
        {"op": "reply", "seq": 1, "status": 51712, "fill": 70000, "pieces": [65536, 4464]}
    ])", options);
    ASSERT_TRUE(server.started()) << server.verdict();
    const std::wstring wideConfig(config.begin(), config.end());
    TestConnection connection(server.port(), wideConfig.c_str());
    zorvo_test::TestGateway gateway(&connection);
    // Set before the read: a server request that finds no gateway closes the connection.
    connection.gateway = &gateway;
    InStream in(&connection);
    OutStream out(&connection);
    out.writer().writeHeaderSysio(2);
    out.writer().set(std::wstring(L"caf\u00e9"));
    out.send(1);
    EXPECT_EQ(in.readMessageSysio(1, 0), 0);
    EXPECT_EQ(in.reader().getListEnd(), 70000u);
    EXPECT_EQ(gateway.bodies, std::vector<int>{3000});
    connection.device.close();
    EXPECT_TRUE(server.passed());
}

}  // namespace
