// The secure socket behind a device: plain at level none against a loopback
// peer, and TLS configured by an export file against real OpenSSL peers
// (certificates made at test time), including the path:password argument,
// the fall-back to a section name, and listening.

#include "SecureSocket.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>

#include "Device.h"
#include "device_test_util.h"
#include "tls_peer.h"

using namespace zorvo;

namespace {

using devtest::bytes;
using devtest::receiveText;
using devtest::wide;

// gtest builds a fresh fixture for each test, so each one has its own certificates and its own
// directory. Export files, section files and server output go into that directory.
class SecureDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // At the default disposition, a write to a connection whose peer has gone ends the
        // process. The tests therefore pass only while the sockets keep that signal from being
        // raised.
        signal(SIGPIPE, SIG_DFL);
        // A fatal failure in SetUp makes gtest skip the test body, so no test starts a server on
        // certificates that were not made.
        ASSERT_TRUE(certs.ok());
        // Two tests set this variable for the whole process. Clearing it here keeps their section
        // files from being found by the tests that run after them.
        unsetenv("KVQ_SSLconfigurations");
    }

    // An export file with the given elements on top of a client set-up
    // trusting the test CA.
    std::string exportFile(const std::string& name, std::map<std::string, std::string> overrides,
                           const std::vector<std::string>& leaveOut = {}) {
        // Keyed by element name, so an override replaces a value and cannot add a second element
        // of the same name. A key not listed here becomes an additional element.
        std::map<std::string, std::string> e = {
            {"Type", "false"},
            {"CAFile", certs("ca.pem")},
            {"CertificateFile", certs("client.pem")},
            {"CipherList", ""},
            {"PrivateKeyFile", certs("client.key")},
            {"PrivateKeyType", "2"},
            {"Protocols", "TLSv1.2 TLSv1.3"},
            {"VerifyDepth", "9"},
            {"VerifyPeer", "yes"},
            {"VerifyHost", "yes"},
            {"Ciphersuites", ""},
            {"TLSMinVersion", "TLSv1.2"},
            {"TLSMaxVersion", "TLSv1.3"}};
        for (const auto& [k, v] : overrides)
            e[k] = v;
        // Removal comes after the overrides, so a name given in both ends up missing from the
        // file.
        for (const auto& k : leaveOut)
            e.erase(k);
        std::string text = "<?xml version=\"1.0\"?>\n<SSLConfigsExport>\n<SSLConfigs>\n";
        // Values are written as they are, without XML escaping, so callers must pass text free of
        // & and <.
        for (const auto& [k, v] : e)
            text += "<" + k + ">" + v + "</" + k + ">\n";
        text += "</SSLConfigs>\n</SSLConfigsExport>\n";
        const std::string path = certs.dir().file(name);
        tavotest::writeFile(path, text);
        return path;
    }

    // The server's own certificate and key come first and the extra options follow, such as the
    // client certificate demand in KeyPasswordFromTheArgument.
    std::vector<std::string> serverArgs(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-cert", certs("server.pem"), "-key", certs("server.key")};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // The text of the failure of a device with this configuration, at its
    // connect or (the TLS handshake runs with the first transfer) its first
    // send.
    // An empty config stands for none.
    std::wstring tlsFailure(const std::string& port, const std::wstring& config) {
        // The port must be a decimal number: std::stoi throws a standard exception otherwise, and
        // the handler below takes CoreException alone.
        Device device(L"127.0.0.1", std::stoi(port), config.empty() ? nullptr : config.c_str());
        try {
            device.connect();
            device.send(bytes("x"), 1);
        } catch (const CoreException& e) {
            EXPECT_TRUE(e.code() == ERROR_FAILED_TO_CONNECT || e.code() == ERROR_FAILED_TO_SEND) << e.code();
            return e.wwhat();
        }
        // Returned when both connect and send succeed. It holds neither the error prefix nor the
        // TLS mark, so a caller expecting a failure sees its check fail with this text.
        return L"(no failure)";
    }

    // Sends before it receives, because a connect that returned does not yet prove a handshake.
    // The lengths count the newline: 9 + 1 = 10 bytes out and 11 + 1 = 12 bytes back.
    void exchange(Device& device, tavotest::TlsServer& server) {
        device.send(bytes("to-server\n"), 10);
        EXPECT_TRUE(server.waitFor("to-server")) << server.output();
        server.write("from-server\n");
        EXPECT_EQ(receiveText(device, 12), "from-server\n");
    }

    // As a fixture member it outlives the servers and devices, which are locals of the test
    // bodies, so the files stay in place while those still run.
    tavotest::TestCerts certs;
};

}  // namespace

TEST_F(SecureDevice, PlainLevelNoneAndAClosingPeer) {
    tavotest::LoopbackListener listener;
    Device device(L"127.0.0.1", listener.port(), nullptr);
    // One thread is enough: the kernel completes the connection in the listener's queue, and
    // accept() below merely picks it up.
    device.connect();
    // Even without a configuration the device holds a SecureSocket. Being plain is a matter of its
    // level, not of another class.
    auto* secure = dynamic_cast<SecureSocket*>(device.socket());
    ASSERT_NE(secure, nullptr);
    EXPECT_EQ(secure->getSecurityLevel(), SecureSocket::none);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    device.send(bytes("abc"), 3);
    EXPECT_EQ(tavotest::readExactly(peer, 3), "abc");
    ASSERT_EQ(::send(peer, "xyz", 3, 0), 3);
    EXPECT_EQ(receiveText(device, 3), "xyz");
    // The three bytes sent before were already received, so the next receive meets the end of the
    // stream and not leftover data. The device reports that end with the time-out code and text.
    close(peer);
    try {
        receiveText(device, 1);
        FAIL();
    } catch (const CoreException& e) {
        EXPECT_EQ(e.wwhat(), devtest::deviceError(ERROR_FAILED_TO_RECEIVE, Socket::s_TIMED_OUT,
                                                  L"Communication timed out"));
    }
}

TEST_F(SecureDevice, RefusedConnectCarriesTheTlsMarkOnlyForTls) {
    // Nothing listens on this port, so the system refuses the connection at once and the reason
    // text can be predicted exactly.
    const std::string port = std::to_string(tavotest::unusedPort());
    const std::wstring prefix = std::wstring(errorText(ERROR_FAILED_TO_CONNECT)) + L"; Details: Error code: ";
    const std::wstring plain = tlsFailure(port, L"");
    // rfind with position 0 looks at the start alone, so this reads as "begins with the prefix".
    EXPECT_EQ(plain.rfind(prefix, 0), 0u);
    EXPECT_EQ(plain.find(L"<SSL Error>"), std::wstring::npos) << plain;
    // The transport's code stays -1; its text gives the system's reason.
    EXPECT_EQ(plain, prefix + L"-1 Error message: Connection to 127.0.0.1 port " + wide(port) +
                         L" failed.\nReason: (" + std::to_wstring(ECONNREFUSED) + L") " +
                         devtest::errnoText(ECONNREFUSED))
        << devtest::narrow(plain);
    // The same refused port, now with a TLS configuration. No handshake can have begun, so the
    // mark follows from the socket's configuration and not from a TLS alert.
    const std::wstring tls = tlsFailure(port, wide(exportFile("client.xml", {})));
    EXPECT_EQ(tls.rfind(prefix, 0), 0u);
    EXPECT_NE(tls.find(L"Error message: <SSL Error> "), std::wstring::npos) << tls;
}

TEST_F(SecureDevice, TlsFromAnExportFile) {
    tavotest::TlsServer server(certs.dir(), serverArgs(), false);
    ASSERT_TRUE(server.ok());
    const std::string config = exportFile("client.xml", {});
    Device device(L"127.0.0.1", std::stoi(server.port()), wide(config).c_str());
    device.connect();
    EXPECT_EQ(dynamic_cast<SecureSocket*>(device.socket())->getSecurityLevel(), SecureSocket::ssl_immediate);
    exchange(device, server);
}

TEST_F(SecureDevice, UntrustedServerFailsWithTheTlsMark) {
    tavotest::TlsServer server(certs.dir(), serverArgs(), false);
    ASSERT_TRUE(server.ok());
    // Only CAFile differs from the set-up that works in TlsFromAnExportFile, so the failure comes
    // from the server's certificate not being trusted.
    const std::wstring text =
        tlsFailure(server.port(), wide(exportFile("wrongca.xml", {{"CAFile", certs("wrongca.pem")}})));
    EXPECT_NE(text.find(L"Error message: <SSL Error> "), std::wstring::npos) << text;
}

TEST_F(SecureDevice, KeyPasswordFromTheArgument) {
    // The server insists on a client certificate; the client's key is the
    // encrypted one, opened with the argument's password.
    tavotest::TlsServer server(certs.dir(), serverArgs({"-Verify", "1", "-CAfile", certs("ca.pem")}), false);
    ASSERT_TRUE(server.ok());
    // A certificate must match its private key. Since the encrypted key is the server's, the
    // client presents the server's certificate here too, and ca.pem vouches for it.
    const std::string config = exportFile(
        "client.xml", {{"CertificateFile", certs("server.pem")}, {"PrivateKeyFile", certs("server-enc.key")}});
    Device device(L"127.0.0.1", std::stoi(server.port()), (wide(config) + L":a2V5cGFzcw==").c_str());
    device.connect();
    exchange(device, server);

    // A wrong password leaves the key unusable.
    const std::wstring text = tlsFailure(server.port(), wide(config) + L":d3Jvbmc=");
    EXPECT_NE(text.find(L"<SSL Error> "), std::wstring::npos) << text;
}

TEST_F(SecureDevice, NoRecordFallsBackToTheSectionNameWithoutThePassword) {
    // CAFile missing: no record, so the path (never the password) names a
    // section of the transport's configuration file.
    const std::string config = exportFile("noca.xml", {}, {"CAFile"});
    const std::wstring argument = wide(config) + L":c2VjcmV0cGFzcw==";
    tavotest::TlsServer server(certs.dir(), serverArgs(), false);
    ASSERT_TRUE(server.ok());

    // The section file is not set yet, so neither a record nor a section exists for this name and
    // the attempt has to fail.
    std::wstring text = tlsFailure(server.port(), argument);
    EXPECT_NE(text.find(L"<SSL Error> "), std::wstring::npos) << text;
    // The search leaves out the last two characters of the password argument, so a message that
    // dropped them would still be caught.
    EXPECT_EQ(text.find(L"c2VjcmV0cGFzcw"), std::wstring::npos) << text;

    const std::string ini = certs.dir().file("tls.ini");
    // The section is named by the full path of the export file, without the colon and what follows
    // it.
    tavotest::writeFile(ini, "[" + config + "]\nCAfile=" + certs("ca.pem") + "\nProtocols=48\nVerifyPeer=1\n\n");
    setenv("KVQ_SSLconfigurations", ini.c_str(), 1);
    // The argument is the one that failed above, password included. It now connects, which it can
    // do only if the section is looked up by the path alone.
    Device device(L"127.0.0.1", std::stoi(server.port()), argument.c_str());
    device.connect();
    exchange(device, server);
}

TEST_F(SecureDevice, SectionNameWithAColonIsTakenWhole) {
    tavotest::TlsServer server(certs.dir(), serverArgs(), false);
    ASSERT_TRUE(server.ok());
    // [prod] would not trust the server; [prod:eu] does.
    const std::string ini = certs.dir().file("sections.ini");
    tavotest::writeFile(ini, "[prod]\nCAfile=" + certs("wrongca.pem") + "\nProtocols=48\nVerifyPeer=1\n\n[prod:eu]\nCAfile=" +
                                 certs("ca.pem") + "\nProtocols=48\nVerifyPeer=1\n\n");
    setenv("KVQ_SSLconfigurations", ini.c_str(), 1);
    // This looks like path:password. Split at the colon it would select [prod], whose CA does not
    // match the server, and the exchange would fail.
    Device device(L"127.0.0.1", std::stoi(server.port()), L"prod:eu");
    device.connect();
    exchange(device, server);
}

TEST_F(SecureDevice, LongCipherListReachesTlsWhole) {
    // Cut anywhere before its end, the list holds exclusions alone and no
    // cipher is left, so the handshake could not even start.
    std::string list;
    // Each round adds 7 characters, so the loop stops after 43 rounds at 301. With HIGH the list
    // is 305 characters long.
    while (list.size() < 300)
        list += "!aNULL:";
    list += "HIGH";
    tavotest::TlsServer server(certs.dir(), serverArgs(), false);
    ASSERT_TRUE(server.ok());
    // The cipher list governs TLS 1.2 and below, while TLS 1.3 suites are set separately. Without
    // this ceiling a 1.3 handshake would succeed even with a cut list.
    const std::string config = exportFile("ciphers.xml", {{"CipherList", list}, {"TLSMaxVersion", "TLSv1.2"}});
    Device device(L"127.0.0.1", std::stoi(server.port()), wide(config).c_str());
    device.connect();
    exchange(device, server);
}

TEST_F(SecureDevice, UnreadableExportFileFailsTheConnectAtOnce) {
    const std::string fifo = certs.dir().file("pipe.xml");
    // The FIFO has no writer, so a plain open for reading would block and the test would hang
    // instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string port = std::to_string(tavotest::unusedPort());
    const std::wstring prefix = std::wstring(errorText(ERROR_FAILED_TO_CONNECT)) +
                                L"; Details: Error code: -1 Error message: <SSL Error> The TLS configuration export file ";
    // /dev/zero never reaches an end and the FIFO never starts, so the file's kind has to be
    // checked before its content is read. The comparison is exact, which also shows that the
    // unused port's refusal is not what is reported.
    for (const std::string& path : {std::string("/dev/zero"), fifo}) {
        EXPECT_EQ(tlsFailure(port, wide(path)), prefix + wide(path) + L" is not a regular file.") << path;
    }
    // With a password the reason names the path alone.
    EXPECT_EQ(tlsFailure(port, wide(fifo) + L":c2VjcmV0"), prefix + wide(fifo) + L" is not a regular file.");
}

TEST_F(SecureDevice, PlainListenerAcceptsTimesOutAndStops) {
    const int port = tavotest::unusedPort();
    Device listening(L"127.0.0.1", port, nullptr);
    listening.listen(5);
    ASSERT_NE(dynamic_cast<SecureSocket*>(listening.socket()), nullptr);
    // With a time-out of 0 and no client waiting, accept() gives null and does not throw.
    listening.setTimeout(0);
    EXPECT_EQ(listening.accept(), nullptr);

    listening.setTimeout(10);
    Device client(L"127.0.0.1", port, nullptr);
    // The listener is already listening, so this connect completes in its queue before accept() is
    // called.
    client.connect();
    std::unique_ptr<Socket> accepted(listening.accept());
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->getHost(), L"127.0.0.1");
    // release() hands the socket over to the device, so the unique_ptr does not delete it as well.
    Device server(accepted.release());
    client.send(bytes("ping"), 4);
    EXPECT_EQ(receiveText(server, 4), "ping");
    server.send(bytes("pong"), 4);
    EXPECT_EQ(receiveText(client, 4), "pong");

    // Comes last, because the listening device is closed afterwards and takes no further clients.
    devtest::expectAcceptEndsWhenClosed(listening);
    EXPECT_TRUE(listening.isClosed());
}

TEST_F(SecureDevice, TlsListenerFromAnExportFile) {
    // Turned into a server set-up: its own certificate and key, and no verification of the peer,
    // since the s_client below presents no certificate.
    const std::string config = exportFile("server.xml", {{"Type", "true"},
                                                        {"CertificateFile", certs("server.pem")},
                                                        {"PrivateKeyFile", certs("server.key")},
                                                        {"VerifyPeer", "no"},
                                                        {"VerifyHost", "no"}});
    const int port = tavotest::unusedPort();
    Device listening(L"127.0.0.1", port, wide(config).c_str());
    listening.listen(5);
    listening.setTimeout(10);
    // Started after listen(), or its connection could be refused. The -quiet option keeps session
    // details out of the output that waitFor() searches.
    tavotest::Child client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                            certs("ca.pem"), "-quiet"},
                           certs.dir().file("s_client.out"));
    std::unique_ptr<Socket> accepted(listening.accept());
    ASSERT_NE(accepted, nullptr);
    // Accepted TLS connections run at level 0 and carry no TLS mark.
    EXPECT_EQ(dynamic_cast<SecureSocket*>(accepted.get())->getSecurityLevel(), SecureSocket::none);
    EXPECT_EQ(accepted->getErrorMessage().find(L"<SSL Error>"), std::wstring::npos);
    Device server(accepted.release());
    client.write("hello\n");
    // The client speaks TLS, so getting its text in the clear shows that the accepted socket
    // decrypts, although its level reads none.
    EXPECT_EQ(receiveText(server, 6), "hello\n");
    server.send(bytes("back\n"), 5);
    EXPECT_TRUE(client.waitFor("back")) << client.output();
}
