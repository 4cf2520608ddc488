// The gateway server against the fake server playing the TAVO server's side:
// passphrase, CONNECT, control requests, error replies, the end of a
// conversation with its callbacks, the worker tables and the normal stop.
// Scenarios that end the process (SHUTDOWN without a flag, an interrupt)
// run the gateway in a forked child.
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreException.h"
#include "ErrorOf.h"
#include "FakeServer.h"
#include "Gateway.h"
#include "GatewayPeer.h"
#include "GatewayRun.h"
#include "TestHost.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using namespace zorvo_test;

namespace {

// The log as text (UTF-16LE; every test text is ASCII).
std::string logText(const std::string& path) {
    const std::string bytes = tavotest::readFile(path);
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    return out;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A CONNECT request's items: Unicode server, job 4711, namespace USER, the
// packages, redirection allowed unless `noRedirect`, the protocol version,
// then `tail` (items after the version, as JSON, each with a leading comma).
std::string connectItems(int version, const std::string& tail = "", bool noRedirect = false,
                         const std::string& packages = R"(["int", 2], ["wstr", "pkg.a"], ["wstr", "pkg.b"])") {
    return R"([["int", 0], ["int", 1], ["str", "UNICODE"], ["wstr", "4711"], ["wstr", "USER"], )" + packages +
           R"(, ["int", )" + (noRedirect ? "1" : "0") + R"(], ["int", 0], ["int", )" + std::to_string(version) +
           "]" + tail + "]";
}

// The first steps of a conversation: CONNECT at version 70 and its reply.
std::string connected(int seq = 2) {
    return R"({"op": "request", "type": "Y0", "seq": )" + std::to_string(seq) + R"(, "items": )" +
           connectItems(70) + R"(},
        {"op": "expect", "type": "Y0", "seq": )" +
           std::to_string(seq) + R"(, "items": [["int", 69], ["int", 69], ["int", 0], ["text", "srv"]]})";
}

const char* kDisconnect = R"({"op": "request", "type": "Y4", "seq": 98},
        {"op": "expect", "type": "Y4", "seq": 98, "length": 0},
        {"op": "expect_eof"})";

FakeServer::Options peerOf(const GatewayRun& gateway) {
    FakeServer::Options options;
    options.connect = "127.0.0.1:" + std::to_string(gateway.port());
    return options;
}

// Waits until `done` holds, at most `ms`.
bool eventually(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class GatewayServerTest : public HostScenario {
protected:
    void SetUp() override {
        HostScenario::SetUp();
        signal(SIGPIPE, SIG_IGN);
        unsetenv("TAVO_GATEWAY_PASSPHRASE");
        log = dir.file("gateway.log");
    }
    void TearDown() override {
        unsetenv("TAVO_GATEWAY_PASSPHRASE");
        HostScenario::TearDown();
    }

    // Runs `script` against a new gateway and stops it afterwards; the
    // worker's clean-up has run when this returns.
    void converse(const std::string& script) {
        GatewayRun gateway(wide(log));
        ASSERT_TRUE(gateway.listening());
        FakeServer peer(script, peerOf(gateway));
        ASSERT_TRUE(peer.started()) << peer.verdict();
        EXPECT_TRUE(peer.passed());
        EXPECT_TRUE(gateway.stop()) << "the gateway did not stop normally";
        EXPECT_EQ(Gateway::getActiveThreadCount(), 0);
    }

    tavotest::TempDir dir;
    std::string log;
};

// One whole conversation: the reply bytes of each control request and the
// host calls around them, in the conversation's order.
TEST_F(GatewayServerTest, AConversationIsServedAndEndsWithItsCallbacks) {
    converse("[" + connected() + R"(,
        {"op": "request", "type": "YQ", "seq": 4},
        {"op": "expect", "type": "YQ", "seq": 4, "items": [["text", "srv"]]},
        {"op": "request", "type": "YY", "seq": 6, "items": [["int", 1], ["str", "ignored"]]},
        {"op": "expect", "type": "YY", "seq": 6, "length": 0},
        {"op": "request", "type": "YP", "seq": 8, "items": [["wstr", "3:system"], ["wstr", "s1"], ["wstr", "s2"], ["wstr", "s3"]]},
        {"op": "expect", "type": "YP", "seq": 8, "length": 0},
        {"op": "request", "type": "YP", "seq": 10, "items": [["wstr", "2"], ["wstr", "o1"], ["wstr", "o2"]]},
        {"op": "expect", "type": "YP", "seq": 10, "length": 0},
        {"op": "request", "type": 0, "seq": 12},
        {"op": "request", "type": "YQ", "seq": 0, "length": 0},
        {"op": "expect", "type": "YQ", "seq": 0},
        )" + kDisconnect + "]");

    const std::vector<std::pair<std::wstring, bool>> expected = {
        {L"pkg.a", false}, {L"pkg.b", false}, {L"s1", true}, {L"s2", true}, {L"s3", true}, {L"o1", false}, {L"o2", false}};
    EXPECT_EQ(host.packages(), expected);
    for (ExtensionCallbackCode code : {INITIALIZE_THREAD, TERMINATE_THREAD, REGISTER_OUTPUT_REDIRECT,
                                       UNREGISTER_OUTPUT_REDIRECT, CALL_GATEWAY_THREAD_EXIT_HANDLERS,
                                       CALL_GATEWAY_PROCESS_EXIT_HANDLERS})
        EXPECT_EQ(host.calls(code), 1) << "code " << code;
    const std::string text = logText(log);
    EXPECT_NE(text.find(" >> CONNECT"), std::string::npos);
    EXPECT_NE(text.find(" << CONNECT"), std::string::npos);
    EXPECT_NE(text.find("Using ssl configuration file: "), std::string::npos);
    EXPECT_LT(text.find(" >> CONNECT"), text.find(" << CONNECT"));
}

// CONNECT replies by protocol version and by what follows the version.
struct ConnectCase {
    const char* name;
    int version;
    std::string tail;
    std::string reply;
};

class GatewayConnectTest : public GatewayServerTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(GatewayConnectTest, TheReplyCarriesTheVersionAndTheSharedMemoryFlag) {
    const ConnectCase& c = GetParam();
    converse(R"([{"op": "request", "type": "Y0", "seq": 2, "items": )" + connectItems(c.version, c.tail) + R"(},
        {"op": "expect", "type": "Y0", "seq": 2, "items": )" + c.reply + R"(},
        {"op": "request", "type": "YQ", "seq": 4},
        {"op": "expect", "type": "YQ", "seq": 4, "items": [["text", "srv"]]},
        )" + kDisconnect + "]");
}

INSTANTIATE_TEST_SUITE_P(
    Versions, GatewayConnectTest,
    ::testing::Values(
        ConnectCase{"V70EndsAfterTheVersion", 70, "", R"([["int", 69], ["int", 69], ["int", 0], ["text", "srv"]])"},
        ConnectCase{"V61WithoutSharedMemory", 61, "", R"([["int", 61], ["int", 61]])"},
        ConnectCase{"V65WithCompactDoubles", 65, R"(, ["wstr", ""], ["wstr", "host"], ["int", 1])",
                    R"([["int", 65], ["int", 65], ["int", 0], ["text", "srv"]])"},
        // The installation directory asks for shared memory; the switch
        // fails (no library there) and the conversation goes on over TCP.
        ConnectCase{"V61WithAnInstallationDirectory", 61, R"(, ["wstr", "/nonexistent/tavo"])",
                    R"([["int", 61], ["int", 61], ["int", 1]])"},
        ConnectCase{"V70WithASharedMemoryHost", 70, R"(, ["wstr", ""], ["wstr", "SHM|a|b|CHAN|x"])",
                    R"([["int", 69], ["int", 69], ["int", 1], ["text", "srv"]])"}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// A failing handler answers "Y5" with the error text and the conversation
// goes on; the library's own errors go as wide text, others as 8-bit text.
TEST_F(GatewayServerTest, AFailedRequestIsAnsweredWithAnErrorReplyAndServingGoesOn) {
    host.failNext(LOAD_PACKAGE, owned(Variable::new_string(L"no such package")));
    converse(R"([{"op": "request", "type": "Y0", "seq": 2, "items": )" + connectItems(70, "", false, R"(["int", 0])") + R"(},
        {"op": "expect", "type": "Y0", "seq": 2, "items": [["int", 69], ["int", 69], ["int", 0], ["text", "srv"]]},
        {"op": "request", "type": "YP", "seq": 4, "items": [["wstr", "1"], ["wstr", "missing"]]},
        {"op": "expect", "type": "Y5", "seq": 4, "items": [["text", "no such package"]]},
        {"op": "request", "type": "YP", "seq": 6, "items": [["wstr", "x:system"]]},
        {"op": "expect", "type": "Y5", "seq": 6, "items": [["str", "stoi"]]},
        {"op": "request", "type": "YP", "seq": 8, "items": [["wstr", "2"], ["wstr", "only"]]},
        {"op": "expect", "type": "Y5", "seq": 8, "items": [["text", "<LIST ERROR> List index out of bounds: End of list; Details: No more data"]]},
        {"op": "request", "type": "YA", "seq": 10, "items": [["wstr", "Some.Class"]]},
        {"op": "expect", "type": "Y5", "seq": 10, "items": [["any"]]},
        {"op": "request", "type": "YQ", "seq": 12},
        {"op": "expect", "type": "YQ", "seq": 12, "items": [["text", "srv"]]},
        )" + kDisconnect + "]");
    EXPECT_EQ(host.calls(TERMINATE_THREAD), 1);
}

// A CONNECT that cannot be read is answered with "Y5" at once.
TEST_F(GatewayServerTest, AConnectThatCannotBeReadIsAnsweredWithAnErrorReply) {
    converse(R"([{"op": "request", "type": "Y0", "seq": 2, "items": [["int", 0], ["int", 1]]},
        {"op": "expect", "type": "Y5", "seq": 2, "items": [["any"]]},
        )" + std::string(kDisconnect) + "]");
    EXPECT_EQ(host.calls(REGISTER_OUTPUT_REDIRECT), 0);
    EXPECT_EQ(host.calls(UNREGISTER_OUTPUT_REDIRECT), 0);
}

// An unknown request ends the conversation after its log line; no reply
// goes out, and the end-of-conversation callbacks still run.
TEST_F(GatewayServerTest, AnUnknownRequestEndsTheConversation) {
    converse("[" + connected() + R"(,
        {"op": "request", "type": "ZZ", "seq": 4},
        {"op": "expect_eof"}])");
    EXPECT_NE(logText(log).find(" >> Exception: "), std::string::npos);
    EXPECT_NE(logText(log).find("Unknown Message code: 23130"), std::string::npos);
    EXPECT_EQ(host.calls(TERMINATE_THREAD), 1);
    EXPECT_EQ(host.calls(UNREGISTER_OUTPUT_REDIRECT), 1);
}

// A host that cannot make the thread's data: the connection is closed and
// no other callback is made.
TEST_F(GatewayServerTest, AFailedThreadStartClosesTheConnection) {
    host.failNext(INITIALIZE_THREAD, owned(Variable::new_string(L"no thread for you")));
    converse(R"([{"op": "expect_eof"}])");
    EXPECT_NE(logText(log).find(" >> Exception: no thread for you"), std::string::npos);
    EXPECT_EQ(host.calls(TERMINATE_THREAD), 0);
    EXPECT_EQ(host.calls(CALL_GATEWAY_THREAD_EXIT_HANDLERS), 0);
}

// The passphrase: the right one opens the conversation; a wrong one, or one
// that comes too late, closes the connection before any callback.
struct PassphraseCase {
    const char* name;
    const char* script;
    bool served;
};

class GatewayPassphraseTest : public GatewayServerTest, public ::testing::WithParamInterface<PassphraseCase> {};

TEST_P(GatewayPassphraseTest, OnlyTheRightPassphraseInTimeOpensTheConversation) {
    setenv("TAVO_GATEWAY_PASSPHRASE", "0123456789abcDEF", 1);
    const PassphraseCase& c = GetParam();
    converse(c.served ? "[" + std::string(c.script) + "," + connected() + "," + kDisconnect + "]" : c.script);
    EXPECT_EQ(host.calls(INITIALIZE_THREAD), c.served ? 1 : 0);
    EXPECT_EQ(logText(log).find(" >> Bad Passphrase used!") != std::string::npos, !c.served);
    // The log never shows the passphrase bytes.
    EXPECT_EQ(logText(log).find("01 23 45 67 89 AB CD EF"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Passphrases, GatewayPassphraseTest,
    ::testing::Values(
        PassphraseCase{"Good", R"({"op": "passphrase", "hex": "0123456789ABCDEF"})", true},
        PassphraseCase{"Bad", R"([{"op": "passphrase", "hex": "0123456789ABCDEE"}, {"op": "expect_eof"}])", false},
        PassphraseCase{"Late",
                       R"([{"op": "sleep", "ms": 5600}, {"op": "expect_eof"}])",
                       false},
        PassphraseCase{"AConnectInstead",
                       R"([{"op": "request", "type": "Y0", "seq": 2}, {"op": "expect_eof"}])",
                       false}),
    [](const ::testing::TestParamInfo<PassphraseCase>& info) { return std::string(info.param.name); });

// SHUTDOWN with a true flag answers "Y6", keeps serving until the server
// disconnects, and then the loop stops by itself: createGateway returns
// after the process exit handlers.
TEST_F(GatewayServerTest, AShutdownWithTheStopFlagEndsTheLoopAfterTheConversation) {
    GatewayRun gateway(wide(log));
    ASSERT_TRUE(gateway.listening());
    FakeServer peer("[" + connected() + R"(,
        {"op": "request", "type": "Y6", "seq": 4, "items": [["int", 1]]},
        {"op": "expect", "type": "Y6", "seq": 4, "length": 0},
        {"op": "sleep", "ms": 1500},
        {"op": "request", "type": "YQ", "seq": 6},
        {"op": "expect", "type": "YQ", "seq": 6, "items": [["text", "srv"]]},
        )" + kDisconnect + "]",
                    peerOf(gateway));
    ASSERT_TRUE(peer.started());
    EXPECT_TRUE(peer.passed());
    EXPECT_TRUE(gateway.join());
    EXPECT_EQ(host.calls(CALL_GATEWAY_PROCESS_EXIT_HANDLERS), 1);
    EXPECT_EQ(host.calls(TERMINATE_THREAD), 1);
    EXPECT_FALSE(isListening(gateway.port()));
}

// Ten conversations one after another, then an eleventh that stays open:
// one worker runs, and after the eleventh ends none does.
TEST_F(GatewayServerTest, TenClientsThenOneRunningWorker) {
    GatewayRun gateway(wide(log));
    ASSERT_TRUE(gateway.listening());
    for (int i = 0; i < 10; ++i) {
        FakeServer peer("[" + connected() + "," + kDisconnect + "]", peerOf(gateway));
        ASSERT_TRUE(peer.started());
        ASSERT_TRUE(peer.passed()) << "client " << i;
    }
    FakeServer open("[" + connected() + R"(, {"op": "sleep", "ms": 2500}, )" + kDisconnect + "]",
                    peerOf(gateway));
    ASSERT_TRUE(open.started());
    EXPECT_TRUE(eventually([] { return Gateway::getActiveThreadCount() == 1; }));
    EXPECT_TRUE(open.passed());
    EXPECT_TRUE(eventually([] { return Gateway::getActiveThreadCount() == 0; }));
    EXPECT_TRUE(gateway.stop());
    EXPECT_EQ(host.calls(INITIALIZE_THREAD), 11);
    EXPECT_EQ(host.calls(TERMINATE_THREAD), 11);
}

// Arguments that are refused before the loop starts.
struct StartCase {
    const char* name;
    const wchar_t* port;
    const wchar_t* sslconfig;
    const char* passphrase;  // null: unset
    ErrorCode error;
};

class GatewayStartTest : public GatewayServerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(GatewayStartTest, BadArgumentsAreRefusedBeforeTheLogIsOpened) {
    const StartCase& c = GetParam();
    if (c.passphrase != nullptr) setenv("TAVO_GATEWAY_PASSPHRASE", c.passphrase, 1);
    const std::wstring logfile = wide(log);
    EXPECT_EQ(errorOf([&] { Gateway::createGateway(c.port, logfile.c_str(), L"srv", nullptr, c.sslconfig); }),
              c.error);
    EXPECT_FALSE(std::filesystem::exists(log));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, GatewayStartTest,
    ::testing::Values(StartCase{"PortZero", L"0", L"", nullptr, ERROR_BAD_ARG},
                      StartCase{"PortTooLarge", L"65536", L"", nullptr, ERROR_BAD_ARG},
                      StartCase{"PortLetters", L"abc", L"", nullptr, ERROR_BAD_ARG},
                      StartCase{"PortNull", nullptr, L"", nullptr, ERROR_BAD_ARG},
                      StartCase{"SslWithoutName", L"1", L"ssl:", nullptr, ERROR_BAD_ARG},
                      StartCase{"TlsNotSsl", L"1", L"tls:x", nullptr, ERROR_BAD_ARG},
                      StartCase{"Passphrase15", L"1", L"", "0123456789abcde", ERROR_USAGE},
                      StartCase{"Passphrase17", L"1", L"", "0123456789abcdef0", ERROR_USAGE},
                      StartCase{"PassphraseNotHex", L"1", L"", "0123456789abcdeg", ERROR_USAGE}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(GatewayPassphrase, SixteenDigitsInEitherCaseGiveEightBytesHighDigitFirst) {
    setenv("TAVO_GATEWAY_PASSPHRASE", "0123456789abcDEF", 1);
    const auto bytes = Gateway::get_passphrase();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(*bytes, (Gateway::Passphrase{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
    setenv("TAVO_GATEWAY_PASSPHRASE", "", 1);
    EXPECT_EQ(Gateway::get_passphrase(), nullptr);
    unsetenv("TAVO_GATEWAY_PASSPHRASE");
    EXPECT_EQ(Gateway::get_passphrase(), nullptr);
}

TEST(GatewaySslConfig, OnlyAnEmptyTextOrSslAndANameIsAccepted) {
    EXPECT_EQ(Gateway::get_sslconfig(L""), L"");
    EXPECT_EQ(Gateway::get_sslconfig(L"ssl:tcp"), L"tcp");
    EXPECT_EQ(Gateway::get_sslconfig(L"ssl:/etc/cfg.xml:cGFzcw=="), L"/etc/cfg.xml:cGFzcw==");
    for (const wchar_t* bad : {L"ssl:", L"ssl", L"SSL:x", L"tcp"})
        EXPECT_EQ(errorOf([&] { Gateway::get_sslconfig(bad); }), ERROR_BAD_ARG) << std::wstring(bad).c_str();
}

// "ssl:tcp" listens on the plain socket and serves like the transport's
// listener; a path:password argument's password never reaches the log.
TEST_F(GatewayServerTest, APlainTcpListenerServesAndTheLogHidesAConfigurationPassword) {
    {
        GatewayRun gateway(wide(log), L"srv", L"ssl:tcp");
        ASSERT_TRUE(gateway.listening());
        FakeServer peer("[" + connected() + "," + kDisconnect + "]", peerOf(gateway));
        ASSERT_TRUE(peer.started());
        EXPECT_TRUE(peer.passed());
        EXPECT_TRUE(gateway.stop());
    }
    GatewayRun failing(wide(log), L"srv", L"ssl:/nonexistent/export.xml:c2VjcmV0");
    failing.join();
    ASSERT_TRUE(failing.error().has_value());
    const std::string text = logText(log);
    EXPECT_NE(text.find("Using ssl configuration file: /nonexistent/export.xml"), std::string::npos) << text;
    EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos);
}

// A TLS listener from an export file: a client that does not speak TLS gets
// no reply and its conversation ends; the next client is served under TLS.
TEST_F(GatewayServerTest, ATlsListenerServesTheNextClientAfterOneWithoutTls) {
    tavotest::TestCerts certs;
    ASSERT_TRUE(certs.ok());
    const std::string config = certs.dir().file("gateway.xml");
    std::string text = "<?xml version=\"1.0\"?>\n<SSLConfigsExport>\n<SSLConfigs>\n";
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"Type", "true"}, {"CAFile", certs("ca.pem")}, {"CertificateFile", certs("server.pem")},
             {"CipherList", ""}, {"PrivateKeyFile", certs("server.key")}, {"PrivateKeyType", "2"},
             {"Protocols", "TLSv1.2 TLSv1.3"}, {"VerifyDepth", "9"}, {"VerifyPeer", "no"}, {"VerifyHost", "no"},
             {"Ciphersuites", ""}, {"TLSMinVersion", "TLSv1.2"}, {"TLSMaxVersion", "TLSv1.3"}})
        text += "<" + k + ">" + v + "</" + k + ">\n";
    tavotest::writeFile(config, text + "</SSLConfigs>\n</SSLConfigsExport>\n");

    GatewayRun gateway(wide(log), L"srv", L"ssl:" + wide(config));
    ASSERT_TRUE(gateway.listening());
    {
        GatewayPeer plain(gateway.port());
        ASSERT_TRUE(plain.connected());
        plain.request("YQ", 2);
        EXPECT_FALSE(plain.read().ok);
    }
    FakeServer::Options options = peerOf(gateway);
    options.tlsCa = certs("ca.pem");
    FakeServer peer("[" + connected() + "," + kDisconnect + "]", options);
    ASSERT_TRUE(peer.started()) << peer.verdict();
    EXPECT_TRUE(peer.passed());
    EXPECT_TRUE(gateway.stop());
    EXPECT_EQ(host.calls(TERMINATE_THREAD), host.calls(INITIALIZE_THREAD));
}

// A stop flag left set by an earlier run does not stop the next one.
TEST_F(GatewayServerTest, AStopFlagLeftFromAnEarlierRunIsCleared) {
    Gateway::m_terminate_listener = true;
    GatewayRun gateway(wide(log));
    ASSERT_TRUE(gateway.listening());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(gateway.listening());
    EXPECT_TRUE(gateway.stop());
}

// Listening beyond this machine without a passphrase is logged as a
// warning; with one it is not. The address is taken beforehand, so that the
// listen itself fails and nothing is exposed.
TEST_F(GatewayServerTest, ListeningBeyondLoopbackWithoutAPassphraseIsWarnedAbout) {
    for (const bool passphrase : {false, true}) {
        SCOPED_TRACE(passphrase ? "with a passphrase" : "without a passphrase");
        const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(taken, 1), 0);
        ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const std::wstring port = std::to_wstring(ntohs(address.sin_port));
        if (passphrase) setenv("TAVO_GATEWAY_PASSPHRASE", "0123456789abcdef", 1);
        const std::string file = dir.file(passphrase ? "with.log" : "without.log");
        EXPECT_EQ(errorOf([&] {
                      Gateway::createGateway(port.c_str(), wide(file).c_str(), L"srv", L"0.0.0.0", L"ssl:tcp");
                  }),
                  ERROR_FAILED_TO_LISTEN);
        ::close(taken);
        EXPECT_EQ(logText(file).find("WARNING: listening on 0.0.0.0") != std::string::npos, !passphrase);
    }
}

// ---- Scenarios that end the process: the gateway runs in a forked child ----

// Runs `body` in a child whose standard output goes to `output`; returns the
// child's pid.
pid_t forkGateway(const std::string& output, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's output goes to a file of its own.
        if (std::freopen(output.c_str(), "w", stdout) == nullptr) _exit(90);
        std::_Exit(body());
    }
    return pid;
}

// The child's exit status, or -1 when it did not end within `ms`.
int exitStatusOf(pid_t pid, int ms = 20000) {
    int status = 0;
    for (int waited = 0; waited < ms; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Forwards to the test host and leaves a mark in a file for the host's
// process exit handlers, which the parent cannot see otherwise.
std::string g_exitMark;
Variable* markingCallback(ExtensionCallbackCode code, Variable* first, Variable* second) {
    if (code == CALL_GATEWAY_PROCESS_EXIT_HANDLERS) tavotest::writeFile(g_exitMark, "exit handlers\n");
    return TestHost::callback(code, first, second);
}

bool waitForText(const std::string& path, const std::string& text, int ms = 10000) {
    return eventually([&] { return tavotest::readFile(path).find(text) != std::string::npos; }, ms);
}

class GatewayProcessTest : public GatewayServerTest {
protected:
    std::string output = dir.file("stdout.txt");
    int port = tavotest::unusedPort();
};

// SHUTDOWN without a flag ends the whole process with status 0 after the
// process exit handlers; no reply is sent.
TEST_F(GatewayProcessTest, AShutdownWithoutAFlagEndsTheProcessWithStatusZero) {
    g_exitMark = dir.file("exit.mark");
    const pid_t child = forkGateway(output, [this] {
        Gateway::functionPointer_extensionCallback.store(&markingCallback);
        try {
            Gateway::createGateway(std::to_wstring(port).c_str(), wide(log).c_str(), L"srv", nullptr, nullptr);
        } catch (...) {
        }
        return 3;  // the loop must not return
    });
    ASSERT_TRUE(waitForText(output, "Gateway Server: listening on port " + std::to_string(port) + "\n"));
    FakeServer::Options options;
    options.connect = "127.0.0.1:" + std::to_string(port);
    FakeServer peer("[" + connected() + R"(,
        {"op": "request", "type": "Y6", "seq": 4},
        {"op": "expect_eof"}])",
                    options);
    ASSERT_TRUE(peer.started());
    EXPECT_TRUE(peer.passed());
    EXPECT_EQ(exitStatusOf(child), 0);
    EXPECT_EQ(tavotest::readFile(g_exitMark), "exit handlers\n");
}

// An interrupt prints the shutdown line, closes the listening device, and
// the start fails with 1011; the previous disposition is back afterwards.
TEST_F(GatewayProcessTest, AnInterruptStopsTheLoopWithALinkFailure) {
    const pid_t child = forkGateway(output, [this] {
        // A stream already running wide gets its lines too.
        std::fwide(stdout, 1);
        signal(SIGINT, SIG_IGN);
        ErrorCode code = ERROR_NO_ERROR;
        std::wstring message;
        try {
            Gateway::createGateway(std::to_wstring(port).c_str(), wide(log).c_str(), L"srv", nullptr, nullptr);
        } catch (const CoreException& e) {
            code = e.code();
            message = e.wwhat();
        }
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        if (now.sa_handler != SIG_IGN) return 4;
        if (code != ERROR_LINK_FAILURE) return 5;
        return message.find(L"There is no connection available listening.") != std::wstring::npos ? 0 : 6;
    });
    ASSERT_TRUE(waitForText(output, "Gateway Server: listening on port "));
    kill(child, SIGINT);
    EXPECT_EQ(exitStatusOf(child), 0);
    EXPECT_NE(tavotest::readFile(output).find("\nGateway Server: server shutting down\n"), std::string::npos);
}

}  // namespace
