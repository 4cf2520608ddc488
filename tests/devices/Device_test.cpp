// The device over plain loopback sockets: the socket it chooses, time-out
// conversions, the errors it raises (texts checked against Python's
// os.strerror) and accepting.

#include "Device.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <climits>
#include <thread>

#include "SecureSocket.h"
#include "TcpSocket.h"
#include "device_test_util.h"
#include "transport_fixture.h"

using namespace zorvo;

namespace {

using devtest::bytes;
using devtest::receiveText;

// A plain device connected to a loopback listener, and the peer's end.
struct Connected {
    tavotest::LoopbackListener listener;
    // Members are initialized in the order declared, so the listener must stay above the device,
    // which asks it for the port. The minus sign selects the plain socket.
    Device device{L"127.0.0.1", -listener.port(), nullptr};
    int peer = -1;
    Connected() {
        device.connect();
        // One thread can do both steps, because the system completes the connection in the
        // listener's queue before accept() is called.
        peer = listener.accept();
    }
    ~Connected() {
        // A test that closes the peer itself must set it to -1, or the same descriptor number
        // would be closed twice.
        if (peer >= 0)
            close(peer);
    }
};

}  // namespace

// A negative port or the name "tcp" gives a TcpSocket. A positive port gives a SecureSocket, whose
// level is none without a configuration and ssl_immediate with any other name, even one that
// matches no section.
TEST(DeviceSocketChoice, ConfigurationAndPortSelectTheSocket) {
    const int port = tavotest::unusedPort();
    struct Case {
        int port;
        const wchar_t* config;
        bool plain;
        int level;
    } cases[] = {
        {port, L"tcp", true, 0},
        {-port, nullptr, true, 0},
        {port, nullptr, false, SecureSocket::none},
        {port, L"no-such-section", false, SecureSocket::ssl_immediate},
    };
    for (const Case& c : cases) {
        Device device(L"127.0.0.1", c.port, c.config);
        // Nothing listens on the port, so connecting must fail. The socket object is still there
        // afterwards, which lets the test look at its type.
        EXPECT_THROW(device.connect(), CoreException);
        if (c.plain) {
            auto* tcp = dynamic_cast<TcpSocket*>(device.socket());
            ASSERT_NE(tcp, nullptr) << c.port;
            EXPECT_EQ(tcp->getPort(), port);
        } else {
            auto* secure = dynamic_cast<SecureSocket*>(device.socket());
            ASSERT_NE(secure, nullptr) << c.port;
            EXPECT_EQ(secure->getSecurityLevel(), c.level);
        }
        EXPECT_TRUE(device.isClosed());
    }
}

TEST(DeviceTimeout, ConversionsAndSetting) {
    // A negative time means no limit and is expressed by a null pointer, the form in which
    // select() takes an endless wait.
    EXPECT_EQ(Device::convertSeconds(-1), nullptr);
    EXPECT_EQ(Device::convertMillisecs(-1), nullptr);
    auto s = Device::convertSeconds(7);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tv_sec, 7);
    EXPECT_EQ(s->tv_usec, 0);
    // 2345 ms splits into 2 whole seconds and a rest of 345 ms, which is 345000 microseconds.
    auto m = Device::convertMillisecs(2345);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tv_sec, 2);
    EXPECT_EQ(m->tv_usec, 345000);

    Device device(L"127.0.0.1", -1, nullptr);
    EXPECT_EQ(device.getTimeout(), -1);
    // The result tells whether a limit is now in force. Every negative value counts as none and
    // reads back as -1, as -30 does below.
    EXPECT_TRUE(device.setTimeout(5));
    EXPECT_EQ(device.getTimeout(), 5);
    EXPECT_FALSE(device.setTimeout(-1));
    EXPECT_EQ(device.getTimeout(), -1);
    EXPECT_FALSE(device.setTimeout(-30));
    EXPECT_EQ(device.getTimeout(), -1);
}

TEST(DeviceErrors, RefusedConnectCarriesTheSystemText) {
    const int port = tavotest::unusedPort();
    Device device(L"127.0.0.1", -port, nullptr);
    try {
        device.connect();
        FAIL() << "connected to a closed port";
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_FAILED_TO_CONNECT);
        // The number in the text is the errno value added to the base s_SYSTEM_ERROR, so system
        // errors stay apart from the socket's own codes.
        EXPECT_EQ(e.wwhat(), devtest::deviceError(ERROR_FAILED_TO_CONNECT, TcpSocket::s_SYSTEM_ERROR + ECONNREFUSED,
                                                  devtest::errnoText(ECONNREFUSED)));
    }
    EXPECT_TRUE(device.isClosed());
    // The constructor was given a host and a port, but after a failed connect the device reports
    // neither.
    EXPECT_EQ(device.getHost(), L"");
    EXPECT_EQ(device.getPort(), 0);
}

TEST(DeviceErrors, UnresolvableHostIsMinusTwoWithTheResolversReason) {
    // The top-level name "invalid" is reserved and never resolves.
    Device device(L"host.invalid", -80, nullptr);
    try {
        device.connect();
        FAIL() << "resolved an invalid name";
    } catch (const CoreException& e) {
        // Which of the two depends on whether a name server answers.
        const std::wstring noName = devtest::deviceError(ERROR_FAILED_TO_CONNECT, -2, devtest::resolverText(EAI_NONAME));
        const std::wstring noServer = devtest::deviceError(ERROR_FAILED_TO_CONNECT, -2, devtest::resolverText(EAI_AGAIN));
        EXPECT_TRUE(e.wwhat() == noName || e.wwhat() == noServer) << devtest::narrow(e.wwhat());
    }
}

TEST(DeviceErrors, PortsOutsideTheRangeAreRefused) {
    // The resolver would take a larger number modulo 65536 and connect
    // elsewhere. INT_MIN has no positive form and becomes INT_MAX.
    struct Case {
        int port;
        const wchar_t* config;
        // The port as the message shows it, without its sign: -65536 appears as 65536, the first
        // number beyond the range.
        int shown;
        // The plain socket reports the refusal as EINVAL on top of its system error base, the
        // secure socket as -1.
        int code;
        std::wstring mark;
    } cases[] = {
        {INT_MIN, nullptr, INT_MAX, TcpSocket::s_SYSTEM_ERROR + EINVAL, L""},
        {-65536, nullptr, 65536, TcpSocket::s_SYSTEM_ERROR + EINVAL, L""},
        {70000, L"tcp", 70000, TcpSocket::s_SYSTEM_ERROR + EINVAL, L""},
        {70000, nullptr, 70000, -1, L""},
        {70000, L"section", 70000, -1, L"<SSL Error> "},
    };
    for (const Case& c : cases) {
        Device device(L"127.0.0.1", c.port, c.config);
        try {
            device.connect();
            ADD_FAILURE() << "connected with port " << c.port;
        } catch (const CoreException& e) {
            EXPECT_EQ(e.wwhat(), devtest::deviceError(ERROR_FAILED_TO_CONNECT, c.code,
                                                      c.mark + L"The port " + std::to_wstring(c.shown) +
                                                          L" is not in the range 0 to 65535"))
                << c.port;
        }
        // The cast gives null for the two cases with a secure socket, for which the message alone
        // is checked.
        if (auto* tcp = dynamic_cast<TcpSocket*>(device.socket())) {
            EXPECT_EQ(tcp->getPort(), c.shown);
        }
        // A new device is used because listen() must refuse the port by itself, with no failed
        // connect before it.
        Device listening(L"127.0.0.1", c.port, c.config);
        EXPECT_THROW(listening.listen(1), CoreException) << c.port;
    }
}

TEST(DeviceErrors, ClosedDeviceRefusesSendAndReceive) {
    Connected c;
    c.device.close();
    EXPECT_TRUE(c.device.isClosed());
    byte buffer[4];
    struct Case {
        ErrorCode code;
        // The lambdas hold references to the device and the buffer, so both are declared before
        // the table.
        std::function<void()> call;
    } cases[] = {
        {ERROR_FAILED_TO_RECEIVE, [&] { c.device.receive(buffer, sizeof buffer); }},
        {ERROR_FAILED_TO_SEND, [&] { c.device.send(bytes("abcd"), 4); }},
    };
    for (const Case& k : cases) {
        try {
            k.call();
            ADD_FAILURE() << "no exception for " << k.code;
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), k.code);
            EXPECT_EQ(e.wwhat(), std::wstring(errorText(k.code)) + L"; Details: Connection closed.");
        }
    }
}

TEST(DeviceErrors, AcceptWithoutListeningIsALinkFailure) {
    Device device(L"127.0.0.1", -1, nullptr);
    try {
        // This raises an error, while an accept() that only runs out of time returns null, as the
        // listening test below shows.
        device.accept();
        FAIL();
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_LINK_FAILURE);
        EXPECT_EQ(e.wwhat(),
                  std::wstring(errorText(ERROR_LINK_FAILURE)) + L"; Details: There is no connection available listening.");
    }
}

TEST(DeviceErrors, PeerClosingMidMessageIsAReset) {
    Connected c;
    ASSERT_GE(c.peer, 0);
    // Two of the four bytes wanted arrive, then the stream ends. receive() must fill the whole
    // buffer, so it cannot return the part it has.
    ASSERT_EQ(::send(c.peer, "ab", 2, 0), 2);
    close(c.peer);
    c.peer = -1;
    byte buffer[4];
    try {
        c.device.receive(buffer, sizeof buffer);
        FAIL();
    } catch (const CoreException& e) {
        // An orderly close sets no errno, so the error has a code of its own, s_PEER_CLOSED, and
        // borrows the text of ECONNRESET.
        EXPECT_EQ(e.wwhat(), devtest::deviceError(ERROR_FAILED_TO_RECEIVE, TcpSocket::s_PEER_CLOSED,
                                                  devtest::errnoText(ECONNRESET)));
    }
}

TEST(DeviceErrors, SendToAClosedPeerFailsWithoutASignal) {
    signal(SIGPIPE, SIG_DFL);  // a raised SIGPIPE would end the test program
    Connected c;
    close(c.peer);
    c.peer = -1;
    const std::string block(65536, 'b');
    try {
        // The first send can succeed, because the system only buffers it and the peer's reset
        // comes back later. The pauses give the reset time to arrive, and 200 rounds bound the
        // test to about a second of waiting.
        for (int i = 0; i < 200; ++i) {
            c.device.send(reinterpret_cast<const byte*>(block.data()), block.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "every send succeeded";
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_FAILED_TO_SEND);
        const std::wstring pipe = devtest::deviceError(ERROR_FAILED_TO_SEND, TcpSocket::s_SYSTEM_ERROR + EPIPE,
                                                       devtest::errnoText(EPIPE));
        // A send that finds the reset still pending reports ECONNRESET, and a later one reports
        // EPIPE, so timing decides between the two.
        const std::wstring reset = devtest::deviceError(ERROR_FAILED_TO_SEND, TcpSocket::s_SYSTEM_ERROR + ECONNRESET,
                                                        devtest::errnoText(ECONNRESET));
        EXPECT_TRUE(e.wwhat() == pipe || e.wwhat() == reset) << std::string(e.wwhat().begin(), e.wwhat().end());
    }
}

TEST(DeviceErrors, ReceiveTimesOut) {
    Connected c;
    // Zero means not waiting at all, unlike -1, which sets no limit. The peer is open but silent.
    c.device.setTimeout(0);
    byte buffer[4];
    try {
        c.device.receive(buffer, sizeof buffer);
        FAIL();
    } catch (const CoreException& e) {
        EXPECT_EQ(e.wwhat(), devtest::deviceError(ERROR_FAILED_TO_RECEIVE, Socket::s_TIMED_OUT, L"Timeout"));
    }
}

namespace {

// Sends SIGUSR1 (a handler that does nothing, no restart) to one thread
// every 20 ms while it lives, at most for 8 s.
class SignalRain {
public:
    explicit SignalRain(pthread_t target) : m_target(target) {
        // The zeroed flags leave SA_RESTART off, so a blocking call in the target thread returns
        // with EINTR and the device has to resume its wait itself.
        struct sigaction sa{};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        // The handler must be in place before the thread starts, because by default SIGUSR1 ends
        // the program.
        sigaction(SIGUSR1, &sa, &m_previous);
        m_thread = std::thread([this] {
            // 400 rounds of 20 ms make the 8 s. The bound lets a device that restarts its wait
            // time out in the end, so the test fails instead of hanging.
            for (int i = 0; i < 400 && !m_stop.load(); ++i) {
                pthread_kill(m_target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~SignalRain() {
        m_stop = true;
        // The thread must have ended before the old handler returns, or a late signal would meet
        // the default action and end the program.
        m_thread.join();
        sigaction(SIGUSR1, &m_previous, nullptr);
    }

private:
    pthread_t m_target;
    struct sigaction m_previous{};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

TEST(DeviceTimeout, SignalsDoNotRestartTheWait) {
    // A 1 s wait that each signal started afresh would run as long as the
    // signals come (8 s); against one deadline it ends after about 1 s.
    const std::string block(48 << 20, 'b');
    struct Case {
        const char* what;
        // The send case passes 48 MiB, far more than loopback sockets buffer, so the call has to
        // wait for room that never comes.
        std::function<void(Device&)> call;
        ErrorCode code;
    } cases[] = {
        {"receive", [](Device& d) { byte b[4]; d.receive(b, sizeof b); }, ERROR_FAILED_TO_RECEIVE},
        // The peer reads nothing, so the socket's buffers fill.
        {"send", [&](Device& d) { d.send(reinterpret_cast<const byte*>(block.data()), block.size()); },
         ERROR_FAILED_TO_SEND},
    };
    for (const Case& c : cases) {
        Connected connected;
        connected.device.setTimeout(1);
        // A call that returns normally leaves this text, which then fails the comparison below.
        std::wstring message = L"(no error)";
        const auto start = std::chrono::steady_clock::now();
        {
            // The signals go to this thread, the one that blocks in the call. The inner scope
            // stops them as soon as the call ends, and joining adds at most about 20 ms to the
            // measured time.
            SignalRain rain(pthread_self());
            try {
                c.call(connected.device);
            } catch (const CoreException& e) {
                message = e.wwhat();
            }
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(message, devtest::deviceError(c.code, Socket::s_TIMED_OUT, L"Timeout")) << c.what;
        // The limit lies between the 1 s of a kept deadline and the 8 s or more of a restarted
        // wait, with room for a slow machine.
        EXPECT_LT(took, 4.0) << c.what;
    }
}

TEST(DeviceTransfer, WholeBuffersBothWays) {
    Connected c;
    ASSERT_GE(c.peer, 0);
    EXPECT_FALSE(c.device.isClosed());
    EXPECT_EQ(c.device.getHost(), L"127.0.0.1");
    EXPECT_EQ(c.device.getPort(), c.listener.port());
    std::string big(300000, 'x');
    // The values i * 7 run through all 256 byte values before they repeat (byte 37 is 259, stored
    // as 3), so lost or swapped pieces show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    // The peer must read while the device sends. If the buffers cannot hold all 300000 bytes, a
    // send with no reader would never finish.
    std::thread reader([&] { EXPECT_EQ(tavotest::readExactly(c.peer, big.size()), big); });
    c.device.send(reinterpret_cast<const byte*>(big.data()), big.size());
    reader.join();
    // Sent in two pieces, received as one.
    ASSERT_EQ(::send(c.peer, "hel", 3, 0), 3);
    // The delay makes it likely that receive() first finds only "hel" and has to go on waiting for
    // the last two bytes.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(::send(c.peer, "lo", 2, 0), 2);
    });
    const std::string got = receiveText(c.device, 5);
    later.join();
    EXPECT_EQ(got, "hello");
}

TEST(DeviceListen, AcceptsTimesOutAndStopsWhenClosed) {
    // Port 0 lets the system choose a free one, which getLocalPort() reads back. Without a
    // configuration it also gives a plain socket.
    Device listening(L"127.0.0.1", 0, nullptr);
    listening.listen(5);
    listening.listen(5);  // already open: nothing happens
    auto* tcp = dynamic_cast<TcpSocket*>(listening.socket());
    ASSERT_NE(tcp, nullptr);
    const int port = tcp->getLocalPort();
    ASSERT_GT(port, 0);

    listening.setTimeout(0);
    // With no client waiting, running out of time is a normal result here: null and no exception.
    EXPECT_EQ(listening.accept(), nullptr);

    listening.setTimeout(5);
    Device client(L"127.0.0.1", -port, nullptr);
    client.connect();
    std::unique_ptr<Socket> accepted(listening.accept());
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->getHost(), L"127.0.0.1");
    EXPECT_GT(accepted->getPort(), 0);
    // release() gives up the pointer's ownership, so the socket is not deleted here while the
    // server device uses it.
    Device server(accepted.release());
    EXPECT_FALSE(server.isClosed());
    client.send(bytes("ping"), 4);
    EXPECT_EQ(receiveText(server, 4), "ping");

    devtest::expectAcceptEndsWhenClosed(listening);
    // After closing, accept() throws, so a caller's loop can tell a closed device from a time-out.
    EXPECT_THROW(listening.accept(), CoreException);
}

TEST(DeviceListen, PortInUseFailsToListen) {
    // The listener lives until the test ends and so keeps the port taken during listen().
    tavotest::LoopbackListener taken;
    Device device(L"127.0.0.1", -taken.port(), nullptr);
    try {
        device.listen(1);
        FAIL();
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_FAILED_TO_LISTEN);
        // Only the error code is looked for, not the whole text.
        EXPECT_NE(e.wwhat().find(L"Error code: " + std::to_wstring(TcpSocket::s_SYSTEM_ERROR + EADDRINUSE)),
                  std::wstring::npos);
    }
}
