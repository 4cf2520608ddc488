// The move to shared memory through the stand-in library (built with the
// tests, installed at <tmpdir>/bin/libwexashm.so): the working channel, each
// entry point failing, missing entry points and the checks on the library
// file. Every check runs in a child process, since the library is loaded at
// most once per process.

#include "SharedMemorySocket.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/un.h>

#include "Device.h"
#include "LogFileStream.h"
#include "TcpSocket.h"
#include "device_test_util.h"
#include "transport_fixture.h"

using namespace zorvo;

namespace {

using devtest::bytes;
using devtest::narrow;
using devtest::receiveText;
using devtest::wide;

// An installation directory with the stand-in library, a Unix socket the
// library connects to, a log, and a plain device connected over loopback.
class Installation {
public:
    explicit Installation(const std::string& variant = "shm_standin", mode_t mode = 0755) {
        mkdir(m_dir.file("bin").c_str(), 0755);
        m_library = m_dir.file("bin/libwexashm.so");
        if (!variant.empty()) {
            tavotest::writeFile(m_library,
                                tavotest::readFile(std::string(ZORVO_SHM_STANDIN_DIR) + "/lib" + variant + ".so"));
            chmod(m_library.c_str(), mode);
        }
        const std::string socketPath = m_dir.file("shm.sock");
        setenv("SHM_STANDIN_SOCKET", socketPath.c_str(), 1);
        m_unix = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        bind(m_unix, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_unix, 4);
        m_log.createLogFile(wide(m_dir.file("device.log")));
        m_device.connect();
        m_tcpPeer = m_listener.accept();
    }
    ~Installation() {
        for (int fd : {m_unix, m_channel, m_tcpPeer})
            if (fd >= 0)
                close(fd);
    }

    std::string dir() const { return m_dir.path(); }
    const std::string& library() const { return m_library; }
    Device& device() { return m_device; }
    bool establish(int job = 42, const std::wstring& name = L"") { return establishFrom(m_dir.path(), job, name); }
    bool establishFrom(const std::string& dir, int job = 42, const std::wstring& name = L"") {
        return m_device.establishSHMSocket(wide(dir), job, name, &m_log);
    }
    // The first line of the next channel the library opens.
    std::string nextHello() {
        if (m_channel >= 0)
            close(m_channel);
        m_channel = -1;
        return hello();
    }
    // The channel the library opened, and the line it sent first.
    std::string hello() {
        if (m_channel < 0)
            m_channel = ::accept4(m_unix, nullptr, nullptr, SOCK_CLOEXEC);
        std::string line;
        char c;
        while (m_channel >= 0 && ::recv(m_channel, &c, 1, 0) == 1 && c != '\n')
            line += c;
        return line;
    }
    int channel() const { return m_channel; }
    int tcpPeer() const { return m_tcpPeer; }
    // The log's text (its UTF-16LE units are ASCII here).
    std::string log() {
        m_log.closeLogFile();
        const std::string raw = tavotest::readFile(m_dir.file("device.log"));
        std::string text;
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            text += raw[i];
        return text;
    }
    // Whether the library file is loaded in this process.
    bool loaded() const {
        void* h = dlopen(m_library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h != nullptr)
            dlclose(h);
        return h != nullptr;
    }

private:
    tavotest::TempDir m_dir;
    std::string m_library;
    int m_unix = -1;
    int m_channel = -1;
    int m_tcpPeer = -1;
    LogFileStream m_log;
    tavotest::LoopbackListener m_listener;
    Device m_device{L"127.0.0.1", -m_listener.port(), nullptr};
};

std::string onTcp(Device& device) { return dynamic_cast<TcpSocket*>(device.socket()) ? "tcp" : "not tcp"; }

}  // namespace

TEST(SharedMemory, ChannelCarriesBytesBothWays) {
    const std::string out = devtest::inChild([] {
        Installation inst;
        std::string r = inst.establish() ? "switched" : "stayed";
        r += " [" + inst.hello() + "]";
        // The TCP connection is closed once the channel is up.
        r += " tcp=" + std::to_string(tavotest::readExactly(inst.tcpPeer(), 1, 2000).size());
        inst.device().send(bytes("abc"), 3);
        r += " sent=" + tavotest::readExactly(inst.channel(), 3);
        ::send(inst.channel(), "xyz", 3, 0);
        r += " got=" + receiveText(inst.device(), 3);
        r += " host=" + narrow(inst.device().getHost()) + " port=" + std::to_string(inst.device().getPort());
        r += inst.loaded() ? " loaded" : " not loaded";
        return r;
    });
    EXPECT_EQ(out, "switched [job=42 name= flags=0 timeout=12] tcp=0 sent=abc got=xyz host=localhost port=0 loaded");
}

TEST(SharedMemory, NamedChannelAndConnectTimeout) {
    const std::string out = devtest::inChild([] {
        Installation inst;
        std::string r = inst.establish(7, L"chan") ? "switched" : "stayed";
        r += " [" + inst.hello() + "]";
        // The library receives the time-out's microseconds, or 12 without them.
        for (timeval tv : {timeval{0, 250}, timeval{9, 0}}) {
            SharedMemorySocket s(5, L"", 3);
            r += " rc=" + std::to_string(s.connect(&tv));
            r += " [" + inst.nextHello() + "]";
        }
        return r;
    });
    EXPECT_EQ(out, "switched [job=7 name=chan flags=0 timeout=12] rc=0 [job=5 name= flags=3 timeout=250] rc=0 "
                   "[job=5 name= flags=3 timeout=12]");
}

TEST(SharedMemory, NotInitialisedWithoutTheLibrary) {
    SharedMemorySocket s(1, L"", 0);
    byte b[1] = {0};
    EXPECT_EQ(s.connect(nullptr), -1);
    EXPECT_EQ(s.getErrorMessage(), L"Shared memory not initialized");
    EXPECT_EQ(s.receive(b, 1, nullptr), -1);
    EXPECT_EQ(s.send(b, 1, nullptr), -1);
    Socket* none = &s;
    EXPECT_EQ(s.accept(&none, nullptr), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(s.listen(3), 0);
    EXPECT_EQ(s.getHost(), L"localhost");
    EXPECT_EQ(s.getPort(), 0);
}

TEST(SharedMemory, FailingSetUpKeepsTheDeviceOnTcp) {
    struct Case {
        const char* fail;
        std::wstring name;
        std::string logged;
    } cases[] = {
        {"init", L"", "Error code: -1 Error message: Shared memory not initialized"},
        {"initname", L"chan", "Error code: -1 Error message: Shared memory not initialized"},
        {"connect", L"", "Error code: 77 Error message: Connection to shared memory failed"},
    };
    for (const Case& c : cases) {
        const std::string out = devtest::inChild([&] {
            setenv("SHM_STANDIN_FAIL", c.fail, 1);
            Installation inst;
            std::string r = inst.establish(1, c.name) ? "switched" : "stayed";
            r += " " + onTcp(inst.device());
            inst.device().send(bytes("z"), 1);
            r += " tcp=" + tavotest::readExactly(inst.tcpPeer(), 1);
            r += inst.log().find("stays on TCP: " + c.logged) != std::string::npos ? " logged" : " not logged";
            return r;
        });
        EXPECT_EQ(out, "stayed tcp tcp=z logged") << c.fail;
    }
}

TEST(SharedMemory, FailingTransfersRaiseDeviceErrors) {
    const std::wstring readText = L"Failed to read from shared memory.";
    struct Case {
        const char* variable;
        const char* value;
        bool sending;
        std::wstring message;
    } cases[] = {
        {"SHM_STANDIN_FAIL", "read", false, devtest::deviceError(ERROR_FAILED_TO_RECEIVE, 3, readText)},
        // Success with nothing read, or with more than the room, is a failure.
        {"SHM_STANDIN_READ", "zero", false, devtest::deviceError(ERROR_FAILED_TO_RECEIVE, -1, readText)},
        {"SHM_STANDIN_READ", "over", false, devtest::deviceError(ERROR_FAILED_TO_RECEIVE, -1, readText)},
        {"SHM_STANDIN_FAIL", "write", true,
         devtest::deviceError(ERROR_FAILED_TO_SEND, 5, L"Failed to write in shared memory failed")},
    };
    for (const Case& c : cases) {
        const std::string out = devtest::inChild([&] {
            setenv(c.variable, c.value, 1);
            Installation inst;
            if (!inst.establish())
                return std::string("stayed");
            inst.hello();
            ::send(inst.channel(), "abcd", 4, 0);
            byte got[4];
            if (c.sending)
                inst.device().send(bytes("abcd"), 4);
            else
                inst.device().receive(got, 4);
            return std::string("no error");
        });
        EXPECT_EQ(out, "CoreException " + narrow(c.message)) << c.value;
    }
}

TEST(SharedMemory, MissingEntryPointUnloadsTheLibrary) {
    for (const char* entry : {"SharedMemory_Initialize", "SharedMemory_InitializeWithName", "SharedMemory_Connect",
                              "SharedMemory_Read", "SharedMemory_Write", "SharedMemory_Close"}) {
        const std::string out = devtest::inChild([&] {
            Installation inst(std::string("shm_standin_no_") + entry);
            std::string r = inst.establish() ? "switched" : "stayed";
            r += " " + onTcp(inst.device());
            r += inst.loaded() ? " loaded" : " unloaded";
            r += inst.log().find(std::string("lacks the entry point ") + entry) != std::string::npos ? " logged"
                                                                                                     : " not logged";
            return r;
        });
        EXPECT_EQ(out, "stayed tcp unloaded logged") << entry;
    }
}

TEST(SharedMemory, LibraryFileChecks) {
    struct Case {
        const char* what;
        std::function<std::string(Installation&)> prepare;  // gives the directory
        std::string logged;
    } cases[] = {
        {"world-writable", [](Installation& i) { chmod(i.library().c_str(), 0757); return i.dir(); },
         "is writable by group or others"},
        {"group-writable", [](Installation& i) { chmod(i.library().c_str(), 0775); return i.dir(); },
         "is writable by group or others"},
        {"missing", [](Installation& i) { unlink(i.library().c_str()); return i.dir(); }, "cannot be found"},
        {"directory", [](Installation& i) {
             unlink(i.library().c_str());
             mkdir(i.library().c_str(), 0755);
             return i.dir();
         },
         "is not a regular file"},
        {"relative", [](Installation&) { return std::string("relative/dir"); }, "is not absolute"},
    };
    for (const Case& c : cases) {
        const std::string out = devtest::inChild([&] {
            Installation inst;
            const std::string dir = c.prepare(inst);
            std::string r = inst.establishFrom(dir) ? "switched" : "stayed";
            r += inst.loaded() ? " loaded" : " not loaded";
            r += inst.log().find(c.logged) != std::string::npos ? " logged" : " not logged";
            return r;
        });
        EXPECT_EQ(out, "stayed not loaded logged") << c.what;
    }
}

TEST(SharedMemory, SymlinkedLibraryLoadsByItsCanonicalPath) {
    const std::string out = devtest::inChild([] {
        Installation inst;
        const std::string real = inst.dir() + "/bin/real.so";
        rename(inst.library().c_str(), real.c_str());
        symlink(real.c_str(), inst.library().c_str());
        std::string r = inst.establish() ? "switched" : "stayed";
        void* h = dlopen(real.c_str(), RTLD_NOW | RTLD_NOLOAD);
        r += h ? " loaded" : " not loaded";
        if (h)
            dlclose(h);
        return r;
    });
    EXPECT_EQ(out, "switched loaded");
}

TEST(SharedMemory, PeerElsewhereIsRefusedBeforeLoading) {
    const std::string out = devtest::inChild([] {
        Installation inst;
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        Device remote(new TcpSocket(L"192.0.2.1", 1, pair[0]));
        std::string r = remote.establishSHMSocket(wide(inst.dir()), 1, L"", nullptr) ? "switched" : "stayed";
        r += inst.loaded() ? " loaded" : " not loaded";
        close(pair[1]);
        return r;
    });
    EXPECT_EQ(out, "stayed not loaded");
}
