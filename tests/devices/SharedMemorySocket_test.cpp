// The move to shared memory through the stand-in library (built with the
// tests, installed at <tmpdir>/bin/libwexashm.so): the working channel, each
// entry point failing, missing entry points and the checks on the library
// file. Every check runs in a child process, since the library is loaded at
// most once per process.

#include "SharedMemorySocket.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <iostream>

#include "Device.h"
#include "LogFileStream.h"
#include "TcpSocket.h"
#include "device_test_util.h"
#include "tavoconnectgss.h"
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
    // Prepares what the library and the device need before establish() is called: the library
    // file, the address of the Unix socket, a listener on it, the log, and last the TCP connection
    // that a refused switch has to keep.
    explicit Installation(const std::string& variant = "shm_standin", mode_t mode = 0755) {
        mkdir(m_dir.file("bin").c_str(), 0755);
        m_library = m_dir.file("bin/libwexashm.so");
        if (!variant.empty()) {
            // A copy and not a link to the built file, so tests can change its mode, rename it or
            // delete it without touching what other tests use.
            tavotest::writeFile(m_library,
                                tavotest::readFile(std::string(ZORVO_SHM_STANDIN_DIR) + "/lib" + variant + ".so"));
            // Set explicitly, because the mode of a newly created file depends on the umask and
            // the file checks look at the write bits.
            chmod(m_library.c_str(), mode);
        }
        const std::string socketPath = m_dir.file("shm.sock");
        // The environment is how the library learns where to connect. It must be set before
        // establish(), and it stays within the child process that made this object.
        setenv("SHM_STANDIN_SOCKET", socketPath.c_str(), 1);
        m_unix = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path has to be shorter than sun_path, since snprintf cuts what does not fit and the
        // library connects by the full path.
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        bind(m_unix, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_unix, 4);
        m_log.createLogFile(wide(m_dir.file("device.log")));
        // Set before the device connects; FailingSetUpKeepsTheDeviceOnTcp later looks in this
        // trace for the reason of a refusal.
        TAVOconnectSetTraceFile(m_dir.file("transport.trace").c_str(), 2);
        m_device.connect();
        // Kept open so that tests can see whether the device still talks over TCP or has dropped
        // the connection after a switch.
        m_tcpPeer = m_listener.accept();
    }
    // Descriptors still at -1 were never opened and are skipped. The members are destroyed after
    // this body.
    ~Installation() {
        for (int fd : {m_unix, m_channel, m_tcpPeer})
            if (fd >= 0)
                close(fd);
    }

    std::string dir() const { return m_dir.path(); }
    const std::string& library() const { return m_library; }
    Device& device() { return m_device; }
    bool establish(int job = 42, const std::wstring& name = L"") { return establishFrom(m_dir.path(), job, name); }
    // Takes the directory separately, so that the file checks can pass a relative, empty or
    // otherwise unusable one while the rest of the installation stays intact.
    bool establishFrom(const std::string& dir, int job = 42, const std::wstring& name = L"") {
        return m_device.establishSHMSocket(wide(dir), job, name, &m_log);
    }
    // The first line of the next channel the library opens.
    std::string nextHello() {
        // hello() accepts only while m_channel is negative. Closing the old channel and resetting
        // the field is what makes it wait for the next connection.
        if (m_channel >= 0)
            close(m_channel);
        m_channel = -1;
        return hello();
    }
    // The channel the library opened, and the line it sent first.
    std::string hello() {
        // The first call waits until the library has connected; later calls stay on the same
        // channel. If accept4 fails, the descriptor stays negative and the line comes back empty.
        if (m_channel < 0)
            m_channel = ::accept4(m_unix, nullptr, nullptr, SOCK_CLOEXEC);
        std::string line;
        char c;
        // Reads byte by byte and stops at the newline, so payload sent right after the greeting
        // stays in the socket for the test to read.
        while (m_channel >= 0 && ::recv(m_channel, &c, 1, 0) == 1 && c != '\n')
            line += c;
        return line;
    }
    int channel() const { return m_channel; }
    int tcpPeer() const { return m_tcpPeer; }
    // The log's text (its UTF-16LE units are ASCII here).
    std::string log() {
        // The log is closed before it is read, so call this after the steps whose messages matter.
        m_log.closeLogFile();
        const std::string raw = tavotest::readFile(m_dir.file("device.log"));
        std::string text;
        // Keeps the low byte of each two-byte unit: the bytes 'o', 0, 'k', 0 give "ok". An odd
        // byte at the end is ignored.
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            text += raw[i];
        return text;
    }
    // The transport library's trace.
    std::string trace() const { return tavotest::readFile(m_dir.file("transport.trace")); }
    // Whether a library from the installation is loaded in this process:
    // one named by a path inside it, or through a descriptor. (Asking the
    // loader about the path would open the file, which may be a FIFO.)
    bool loaded() const {
        // dl_iterate_phdr takes a plain function pointer, so the lambda cannot capture and its
        // state travels through the data pointer. The slash added to the directory keeps a sibling
        // such as /tmp/ab from matching /tmp/a.
        struct Search {
            std::string dir;
            bool found = false;
        } search{m_dir.path() + "/"};
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                auto* s = static_cast<Search*>(data);
                const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
                // The second test is needed because a library opened through its descriptor
                // carries that name and not its path in the installation.
                if (name.rfind(s->dir, 0) == 0 || name.rfind("/proc/self/fd/", 0) == 0)
                    s->found = true;
                // Zero tells dl_iterate_phdr to go on with the next object; another value would
                // end the walk.
                return 0;
            },
            &search);
        return search.found;
    }

private:
    // Declared first and therefore destroyed last, after the device and the log that use files in
    // it.
    tavotest::TempDir m_dir;
    std::string m_library;
    int m_unix = -1;
    int m_channel = -1;
    int m_tcpPeer = -1;
    LogFileStream m_log;
    tavotest::LoopbackListener m_listener;
    // Must stay below m_listener, whose port it reads while being initialised. With the port
    // negated the device gets the plain TcpSocket that onTcp() looks for.
    Device m_device{L"127.0.0.1", -m_listener.port(), nullptr};
};

// Tells which kind of socket the device holds now. A refused switch must leave the TcpSocket in
// place.
std::string onTcp(Device& device) { return dynamic_cast<TcpSocket*>(device.socket()) ? "tcp" : "not tcp"; }

}  // namespace

TEST(SharedMemory, ChannelCarriesBytesBothWays) {
    // The child gathers its observations into one string and the parent compares it, so a single
    // check covers the whole sequence and a mismatch shows each step.
    const std::string out = devtest::inChild([] {
        Installation inst;
        std::string r = inst.establish() ? "switched" : "stayed";
        // Has to come before the transfers: it accepts the channel and takes the greeting off it.
        // Otherwise the three bytes read below would be "job" and not "abc".
        r += " [" + inst.hello() + "]";
        // The TCP connection is closed once the channel is up.
        r += " tcp=" + std::to_string(tavotest::readExactly(inst.tcpPeer(), 1, 2000).size());
        inst.device().send(bytes("abc"), 3);
        r += " sent=" + tavotest::readExactly(inst.channel(), 3);
        ::send(inst.channel(), "xyz", 3, 0);
        r += " got=" + receiveText(inst.device(), 3);
        // Host and port now come from the shared memory socket, so they read localhost and 0 and
        // no longer name the TCP listener.
        r += " host=" + narrow(inst.device().getHost()) + " port=" + std::to_string(inst.device().getPort());
        r += inst.loaded() ? " loaded" : " not loaded";
        return r;
    });
    EXPECT_EQ(out, "switched [job=42 name= flags=0 timeout=12] tcp=0 sent=abc got=xyz host=localhost port=0 loaded");
}

TEST(SharedMemory, NamedChannelAndConnectTimeout) {
    const std::string out = devtest::inChild([] {
        Installation inst;
        // This first switch also loads the library. Without it the sockets made directly below
        // would fail as not initialised.
        std::string r = inst.establish(7, L"chan") ? "switched" : "stayed";
        r += " [" + inst.hello() + "]";
        // The library receives the time-out's microseconds, or 12 without them.
        for (timeval tv : {timeval{0, 250}, timeval{9, 0}}) {
            // Made without a device, to control the time-out passed to connect(). The 3 returns as
            // flags=3, and of timeval{9, 0} the nine seconds are not passed on, so the greeting
            // says 12.
            SharedMemorySocket s(5, L"", 3);
            r += " rc=" + std::to_string(s.connect(&tv));
            // Each connect() opens a channel of its own, so the previous one is dropped and the
            // next accepted.
            r += " [" + inst.nextHello() + "]";
        }
        return r;
    });
    EXPECT_EQ(out, "switched [job=7 name=chan flags=0 timeout=12] rc=0 [job=5 name= flags=3 timeout=250] rc=0 "
                   "[job=5 name= flags=3 timeout=12]");
}

TEST(SharedMemory, NotInitialisedWithoutTheLibrary) {
    // Runs in the test process itself, which works because the other tests load the library in
    // children and leave this process without it.
    SharedMemorySocket s(1, L"", 0);
    byte b[1] = {0};
    EXPECT_EQ(s.connect(nullptr), -1);
    EXPECT_EQ(s.getErrorMessage(), L"Shared memory not initialized");
    EXPECT_EQ(s.receive(b, 1, nullptr), -1);
    EXPECT_EQ(s.send(b, 1, nullptr), -1);
    // Starts as a non-null pointer, so the null found afterwards proves that accept() wrote it.
    Socket* none = &s;
    EXPECT_EQ(s.accept(&none, nullptr), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(s.listen(3), 0);
    EXPECT_EQ(s.getHost(), L"localhost");
    EXPECT_EQ(s.getPort(), 0);
}

TEST(SharedMemory, FailingSetUpKeepsTheDeviceOnTcp) {
    // The name decides which initialisation runs: "initname" needs a non-empty one to reach the
    // entry point it makes fail. Each row ends in the same outcome with its own reason.
    struct Case {
        const char* fail;
        std::wstring name;
        std::string reason;
    } cases[] = {
        {"init", L"", "Error code: -1 Error message: Shared memory not initialized"},
        {"initname", L"chan", "Error code: -1 Error message: Shared memory not initialized"},
        {"connect", L"", "Error code: 77 Error message: Connection to shared memory failed"},
        // A failure without an error value is a failure all the same.
        {"silent-connect", L"", "Error code: 2 Error message: Connection to shared memory failed"},
    };
    for (const Case& c : cases) {
        const std::string out = devtest::inChild([&] {
            // Set before the installation exists, and so before the library is loaded and can look
            // at it.
            setenv("SHM_STANDIN_FAIL", c.fail, 1);
            Installation inst;
            std::string r = inst.establish(1, c.name) ? "switched" : "stayed";
            r += " " + onTcp(inst.device());
            // The device has to remain usable after the refusal, so a byte goes out and must
            // arrive at the original TCP peer.
            inst.device().send(bytes("z"), 1);
            r += " tcp=" + tavotest::readExactly(inst.tcpPeer(), 1);
            r += " [" + narrow(inst.device().getSHMRefusal()) + "]";
            // The same reason must be found in three places: kept by the device, written to the
            // log and written to the transport's trace.
            r += inst.log().find("stays on TCP: " + c.reason) != std::string::npos ? " logged" : " not logged";
            r += inst.trace().find("stays on TCP: " + c.reason) != std::string::npos ? " traced" : " not traced";
            return r;
        });
        EXPECT_EQ(out, "stayed tcp tcp=z [" + c.reason + "] logged traced") << c.fail;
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
            // The faults concern transfers, so the switch itself must succeed. If it does not,
            // "stayed" fails the comparison instead of passing for a transfer error.
            if (!inst.establish())
                return std::string("stayed");
            // Needed for its side effect: channel() is -1 until hello() has accepted the
            // connection.
            inst.hello();
            ::send(inst.channel(), "abcd", 4, 0);
            byte got[4];
            if (c.sending)
                inst.device().send(bytes("abcd"), 4);
            else
                inst.device().receive(got, 4);
            // Reached only if the transfer did not throw. A thrown CoreException leaves the
            // lambda, and its message becomes the child's result.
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
            // Finding the gap requires loading the library first, so this checks that it was
            // closed again and not left behind in the process.
            r += inst.loaded() ? " loaded" : " unloaded";
            r += inst.log().find(std::string("lacks the entry point ") + entry) != std::string::npos ? " logged"
                                                                                                     : " not logged";
            return r;
        });
        EXPECT_EQ(out, "stayed tcp unloaded logged") << entry;
    }
}

// Another installation of the stand-in whose library is a symbolic link to a
// copy in `holder` (made with mode `mode`).
std::string linkToCopyIn(Installation& i, const std::string& holder, mode_t mode) {
    mkdir(holder.c_str(), 0755);
    // mkdir applies the umask, which would strip the write bit for others from 0777; chmod sets
    // the mode exactly.
    chmod(holder.c_str(), mode);
    const std::string real = holder + "/libreal.so";
    // The file is moved away first, because symlink fails if its name is already taken. Afterwards
    // the usual path still leads to the library, but through the holder directory.
    rename(i.library().c_str(), real.c_str());
    symlink(real.c_str(), i.library().c_str());
    return i.dir();
}

TEST(SharedMemory, LibraryFileChecksRefuse) {
    // Each row spoils one thing in an installation that would otherwise load. Mode 0757 gives
    // write access to others but not to the group, so that bit alone has to cause the refusal.
    struct Case {
        const char* what;
        std::function<std::string(Installation&)> prepare;  // gives the directory
        std::string logged;
    } cases[] = {
        {"world-writable file", [](Installation& i) { chmod(i.library().c_str(), 0757); return i.dir(); },
         "libwexashm.so is writable by others than its owner"},
        {"world-writable bin", [](Installation& i) { chmod((i.dir() + "/bin").c_str(), 0777); return i.dir(); },
         "/bin is writable by others than its owner"},
        {"world-writable installation", [](Installation& i) { chmod(i.dir().c_str(), 0777); return i.dir(); },
         "is writable by others than its owner"},
        {"link into a world-writable directory",
         [](Installation& i) { return linkToCopyIn(i, i.dir() + "/open", 0777); },
         "/open is writable by others than its owner"},
        {"missing", [](Installation& i) { unlink(i.library().c_str()); return i.dir(); }, "cannot be found"},
        {"directory", [](Installation& i) {
             unlink(i.library().c_str());
             mkdir(i.library().c_str(), 0755);
             return i.dir();
         },
         "is not a regular file"},
        // Opening a FIFO for reading would wait for a writer.
        {"fifo", [](Installation& i) {
             unlink(i.library().c_str());
             mkfifo(i.library().c_str(), 0644);
             return i.dir();
         },
         "is not a regular file"},
        {"relative", [](Installation&) { return std::string("relative/dir"); }, "is not an absolute path"},
        {"empty", [](Installation&) { return std::string(); }, "is not an absolute path"},
        // Cut at the NUL, this would name the library file itself.
        {"NUL", [](Installation& i) { return i.library() + std::string(1, '\0') + "x"; }, "contains a NUL"},
    };
    for (const Case& c : cases) {
        const std::string out = devtest::inChild([&] {
            Installation inst;
            // Runs after the constructor, which needs the intact layout, and before the switch,
            // which has to notice the change.
            const std::string dir = c.prepare(inst);
            std::string r = inst.establishFrom(dir) ? "switched" : "stayed";
            // A refusal has to come before the load, since the library's initialisers would run as
            // soon as it is opened.
            r += inst.loaded() ? " loaded" : " not loaded";
            r += inst.log().find(c.logged) != std::string::npos ? " logged" : " not logged";
            r += narrow(inst.device().getSHMRefusal()).find(c.logged) != std::string::npos ? " kept" : " not kept";
            return r;
        });
        EXPECT_EQ(out, "stayed not loaded logged kept") << c.what;
    }
}

TEST(SharedMemory, LibraryFileChecksAccept) {
    // The counterparts of the refusals above: group write access, a foreign owner and a link are
    // each acceptable as long as others cannot replace the file.
    struct Case {
        const char* what;
        std::function<std::string(Installation&)> prepare;  // gives the directory
    } cases[] = {
        // The installation's own account and group may write it.
        {"group-writable file", [](Installation& i) { chmod(i.library().c_str(), 0775); return i.dir(); }},
        {"group-writable bin", [](Installation& i) { chmod((i.dir() + "/bin").c_str(), 0775); return i.dir(); }},
        {"other owner",
         [](Installation& i) {
             // Changing the owner normally takes root. Text starting with a parenthesis stands for
             // "not possible here" in place of a directory.
             if (chown(i.library().c_str(), 65534, 65534) != 0 || chown((i.dir() + "/bin").c_str(), 65534, 65534) != 0)
                 return std::string("(cannot change the owner)");
             return i.dir();
         }},
        // Nobody may replace another account's entries in a root-owned
        // sticky directory.
        {"root-owned sticky installation",
         [](Installation& i) {
             if (getuid() != 0)
                 return std::string("(not root)");
             // The mode is open to others like the refused 0777, but the sticky bit lets only an
             // entry's owner, the directory's owner or root rename or delete it.
             chmod(i.dir().c_str(), 01777);
             return i.dir();
         }},
        {"link into a private directory", [](Installation& i) { return linkToCopyIn(i, i.dir() + "/lib", 0755); }},
    };
    for (const Case& c : cases) {
        const std::string out = devtest::inChild([&] {
            Installation inst;
            const std::string dir = c.prepare(inst);
            // A real directory here is an absolute path and starts with a slash, so the
            // parenthesis cannot be confused with one.
            if (dir[0] == '(')
                return std::string("switched ") + dir;  // cannot be set up by this account
            // On a refusal its reason joins the result, so a failing row says which check turned
            // the file down.
            std::string r = inst.establishFrom(dir) ? "switched" : "stayed " + narrow(inst.device().getSHMRefusal());
            return r + " [" + inst.hello() + "]";
        });
        // A row that this account cannot set up is printed and passed over, and the remaining rows
        // still run.
        if (out.rfind("switched (", 0) == 0) {
            std::cout << "skipped " << c.what << ": " << out << "\n";
            continue;
        }
        EXPECT_EQ(out, "switched [job=42 name= flags=0 timeout=12]") << c.what;
    }
}

TEST(SharedMemory, LoadsTheCheckedFileThroughItsDescriptor) {
    const std::string out = devtest::inChild([] {
        Installation inst;
        std::string r = inst.establish() ? "switched" : "stayed";
        // The loaded object's name is the descriptor's, not a path that
        // could name another file by now.
        std::string names;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                // Adds its text once per match, so the exact comparison at the end also shows that
                // a single object was loaded this way.
                if (info->dlpi_name != nullptr && std::string(info->dlpi_name).rfind("/proc/self/fd/", 0) == 0)
                    *static_cast<std::string*>(data) += " by descriptor";
                return 0;
            },
            &names);
        return r + names;
    });
    EXPECT_EQ(out, "switched by descriptor");
}

TEST(SharedMemory, SymlinkedLibraryLoadsTheFileItNames) {
    const std::string out = devtest::inChild([] {
        Installation inst;
        const std::string real = inst.dir() + "/bin/real.so";
        // The real file stays in the checked bin directory, so following the link leads to a place
        // that passes the same checks.
        rename(inst.library().c_str(), real.c_str());
        symlink(real.c_str(), inst.library().c_str());
        std::string r = inst.establish() ? "switched" : "stayed";
        // RTLD_NOLOAD gives a handle only if the file is already loaded; without it the call would
        // load the file and the check would always succeed. The loader recognises the file by its
        // identity, although it was opened under another name.
        void* h = dlopen(real.c_str(), RTLD_NOW | RTLD_NOLOAD);
        r += h ? " loaded" : " not loaded";
        // A successful dlopen adds a reference even with RTLD_NOLOAD, and dlclose gives it back.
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
        // Gives a connected descriptor without any network. The host passed to the TcpSocket, not
        // the descriptor, is what makes the peer appear to be elsewhere.
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        Device remote(new TcpSocket(L"192.0.2.1", 1, pair[0]));
        // The installation is intact and would load for a local peer, so the refusal is due to the
        // host. There is no log here, and null is passed for it.
        std::string r = remote.establishSHMSocket(wide(inst.dir()), 1, L"", nullptr) ? "switched" : "stayed";
        r += inst.loaded() ? " loaded" : " not loaded";
        // Closes the test's own end; the other end was handed to the TcpSocket.
        close(pair[1]);
        return r;
    });
    EXPECT_EQ(out, "stayed not loaded");
}
