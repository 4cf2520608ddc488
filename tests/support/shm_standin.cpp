// A stand-in for the server installation's shared-memory library, for the
// device tests: the six entry points carry bytes over a Unix socket to the
// test. Environment switches:
//   SHM_STANDIN_SOCKET  path of the Unix socket that Connect connects to
//   SHM_STANDIN_FAIL    init | initname | connect | read | write: that entry
//                       point reports failure; silent-connect: Connect
//                       fails without filling in the error value
//   SHM_STANDIN_READ    zero: Read reports success with 0 bytes;
//                       over: Read reports one byte more than the room
// Built once whole and once without each entry point (SHM_STANDIN_OMIT).
// Connect first sends the test one line: "job=J name=N flags=F timeout=T\n".

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

struct Channel {
    unsigned job = 0;
    std::string name;
    int fd = -1;
};

bool failing(const char* what) {
    const char* fail = getenv("SHM_STANDIN_FAIL");
    return fail != nullptr && strcmp(fail, what) == 0;
}

[[maybe_unused]] bool readMode(const char* what) {
    const char* mode = getenv("SHM_STANDIN_READ");
    return mode != nullptr && strcmp(mode, what) == 0;
}

bool writeAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef SHM_STANDIN_OMIT_SharedMemory_Initialize
STANDIN_EXPORT short SharedMemory_Initialize(void** handle, unsigned jobNumber) {
    if (failing("init"))
        return 1;
    auto* c = new Channel;
    c->job = jobNumber;
    *handle = c;
    return 0;
}
#endif

#ifndef SHM_STANDIN_OMIT_SharedMemory_InitializeWithName
STANDIN_EXPORT short SharedMemory_InitializeWithName(void** handle, unsigned jobNumber, const char* name) {
    if (failing("initname"))
        return 1;
    auto* c = new Channel;
    c->job = jobNumber;
    c->name = name;
    *handle = c;
    return 0;
}
#endif

#ifndef SHM_STANDIN_OMIT_SharedMemory_Connect
STANDIN_EXPORT short SharedMemory_Connect(void* handle, unsigned flags, int timeout, int* error) {
    auto* c = static_cast<Channel*>(handle);
    const char* path = getenv("SHM_STANDIN_SOCKET");
    if (failing("connect") || path == nullptr) {
        *error = 77;
        return 1;
    }
    if (failing("silent-connect"))
        return 2;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    c->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c->fd < 0 || connect(c->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = errno;
        return 1;
    }
    char hello[512];
    const int n = snprintf(hello, sizeof hello, "job=%u name=%s flags=%u timeout=%d\n", c->job, c->name.c_str(),
                           flags, timeout);
    if (n < 0 || !writeAll(c->fd, reinterpret_cast<const unsigned char*>(hello), static_cast<size_t>(n))) {
        *error = errno;
        return 1;
    }
    return 0;
}
#endif

#ifndef SHM_STANDIN_OMIT_SharedMemory_Read
STANDIN_EXPORT short SharedMemory_Read(void* handle, unsigned char* buffer, int& length, int* error) {
    auto* c = static_cast<Channel*>(handle);
    if (failing("read")) {
        *error = 5;
        return 3;
    }
    if (readMode("zero")) {
        length = 0;
        return 0;
    }
    ssize_t n;
    do {
        n = recv(c->fd, buffer, static_cast<size_t>(length), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        *error = n == 0 ? ECONNRESET : errno;
        return 4;
    }
    length = static_cast<int>(n) + (readMode("over") ? length : 0);
    return 0;
}
#endif

#ifndef SHM_STANDIN_OMIT_SharedMemory_Write
STANDIN_EXPORT short SharedMemory_Write(void* handle, const unsigned char* buffer, int length, int* error) {
    auto* c = static_cast<Channel*>(handle);
    if (failing("write") || !writeAll(c->fd, buffer, static_cast<size_t>(length))) {
        *error = 6;
        return 5;
    }
    return 0;
}
#endif

#ifndef SHM_STANDIN_OMIT_SharedMemory_Close
STANDIN_EXPORT short SharedMemory_Close(void* handle) {
    auto* c = static_cast<Channel*>(handle);
    if (c->fd >= 0)
        close(c->fd);
    delete c;
    return 0;
}
#endif
