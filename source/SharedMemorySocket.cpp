// The shared-memory channel and the loader of the installation's
// shared-memory library (see SharedMemorySocket.h).

#include "SharedMemorySocket.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "CoreException.h"
#include "NarrowText.h"
#include "Utils.h"

namespace zorvo {

std::mutex SharedMemorySocket::sm_loadLock;
std::unique_ptr<void, bool (*)(void*)> SharedMemorySocket::sm_hModWEXAshm(nullptr, closeLibrary);
SharedMemorySocket::PFnSharedMemoryInit SharedMemorySocket::sm_pfnSharedMemoryInit = nullptr;
SharedMemorySocket::PFnSharedMemoryInitWithName SharedMemorySocket::sm_pfnSharedMemoryInitWithName = nullptr;
SharedMemorySocket::PFnSharedMemoryConnect SharedMemorySocket::sm_pfnSharedMemoryConnect = nullptr;
SharedMemorySocket::PFnSharedMemoryRead SharedMemorySocket::sm_pfnSharedMemoryRead = nullptr;
SharedMemorySocket::PFnSharedMemoryWrite SharedMemorySocket::sm_pfnSharedMemoryWrite = nullptr;
SharedMemorySocket::PFnSharedMemoryClose SharedMemorySocket::sm_pfnSharedMemoryClose = nullptr;

namespace {

// Writable by any account: world-writable, unless it is a root-owned sticky
// directory, where nobody may replace another account's entries. The
// installation's owner and group are trusted (a real installation belongs to
// the server's account and group).
bool writableByAnyone(const struct stat& st) {
    if ((st.st_mode & S_IWOTH) == 0)
        return false;
    return !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0);
}

std::wstring directoryRefusal(const std::string& dir) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0)
        return L"the directory " + widenBytes(dir) + L" cannot be found";
    if (!S_ISDIR(st.st_mode))
        return L"the path " + widenBytes(dir) + L" is not a directory";
    if (writableByAnyone(st))
        return L"the directory " + widenBytes(dir) + L" is writable by others than its owner";
    return L"";
}

// Why the library under dir may not be loaded, or empty when it may; then fd
// is the library file, opened for reading, which is what gets loaded, so that
// the file checked is the file loaded. The installation directory, its bin
// directory and, for a library reached through a symbolic link, the
// directory that really holds it must not be writable by anyone.
std::wstring refusal(const std::string& dir, int& fd) {
    fd = -1;
    // A NUL would end the path early at the system and name another file.
    if (dir.find('\0') != std::string::npos)
        return L"the installation directory contains a NUL character";
    if (dir.empty() || dir[0] != '/')
        return L"the installation directory " + widenBytes(dir) + L" is not an absolute path";
    const std::string path = dir + narrowText(SharedMemorySocket::s_LIBRARY_FILE);
    const std::wstring shown = widenBytes(path);
    for (const std::string& d : {dir, dir + "/bin"}) {
        std::wstring why = directoryRefusal(d);
        if (!why.empty())
            return why;
    }
    struct stat link{};
    if (::lstat(path.c_str(), &link) != 0)
        return L"the file " + shown + L" cannot be found";
    if (S_ISLNK(link.st_mode)) {
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr)
            return L"the file " + shown + L" cannot be found";
        std::string holder(real);
        free(real);
        holder.erase(holder.rfind('/'));
        std::wstring why = directoryRefusal(holder.empty() ? std::string("/") : holder);
        if (!why.empty())
            return why;
    }
    // Non-blocking, so that a FIFO in the library's place cannot stall us.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return L"the file " + shown + L" cannot be opened for reading";
    struct stat st{};
    std::wstring why;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = L"the file " + shown + L" is not a regular file";
    else if (writableByAnyone(st))
        why = L"the file " + shown + L" is writable by others than its owner";
    if (!why.empty()) {
        ::close(fd);
        fd = -1;
    }
    return why;
}

template <typename Fn>
bool resolve(void* library, const char* name, Fn& out, std::wstring& missing) {
    out = reinterpret_cast<Fn>(dlsym(library, name));
    if (out == nullptr && missing.empty())
        missing = widenBytes(std::string(name));
    return out != nullptr;
}

}  // namespace

void* SharedMemorySocket::loadWEXAshm(const std::wstring& sDir, std::wstring* reason) {
    std::lock_guard<std::mutex> guard(sm_loadLock);
    if (sm_hModWEXAshm)
        return sm_hModWEXAshm.get();
    std::wstring why;
    std::string dir;
    try {
        UTF16wideStringtoUTF8(sDir, dir);
    } catch (const CoreException&) {
        why = L"the installation directory is not valid text";
    }
    int fd = -1;
    if (why.empty())
        why = refusal(dir, fd);
    if (why.empty()) {
        // Through the open descriptor: the very file that was checked.
        const std::string opened = "/proc/self/fd/" + std::to_string(fd);
        sm_hModWEXAshm.reset(dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL));
        ::close(fd);
        if (!sm_hModWEXAshm) {
            const char* error = dlerror();
            why = L"the library cannot be loaded: " + widenBytes(std::string(error ? error : ""));
        }
    }
    if (why.empty()) {
        void* library = sm_hModWEXAshm.get();
        std::wstring missing;
        bool all = resolve(library, "SharedMemory_Initialize", sm_pfnSharedMemoryInit, missing);
        all &= resolve(library, "SharedMemory_InitializeWithName", sm_pfnSharedMemoryInitWithName, missing);
        all &= resolve(library, "SharedMemory_Connect", sm_pfnSharedMemoryConnect, missing);
        all &= resolve(library, "SharedMemory_Read", sm_pfnSharedMemoryRead, missing);
        all &= resolve(library, "SharedMemory_Write", sm_pfnSharedMemoryWrite, missing);
        all &= resolve(library, "SharedMemory_Close", sm_pfnSharedMemoryClose, missing);
        if (all)
            return library;
        why = L"the library lacks the entry point " + missing;
        sm_pfnSharedMemoryInit = nullptr;
        sm_pfnSharedMemoryInitWithName = nullptr;
        sm_pfnSharedMemoryConnect = nullptr;
        sm_pfnSharedMemoryRead = nullptr;
        sm_pfnSharedMemoryWrite = nullptr;
        sm_pfnSharedMemoryClose = nullptr;
        sm_hModWEXAshm.reset();
    }
    if (reason != nullptr)
        *reason = why;
    return nullptr;
}

SharedMemorySocket::SharedMemorySocket(unsigned iJobNumber, const std::wstring& name, unsigned optionFlags)
    : m_iFlag(optionFlags) {
    try {
        const std::string narrowed = narrowText(name);
        if (!narrowed.empty()) {
            if (sm_pfnSharedMemoryInitWithName != nullptr)
                sm_pfnSharedMemoryInitWithName(&m_pSharedMemory, iJobNumber, narrowed.c_str());
        } else if (sm_pfnSharedMemoryInit != nullptr) {
            sm_pfnSharedMemoryInit(&m_pSharedMemory, iJobNumber);
        }
    } catch (...) {
        // A failed initialisation shows up as a missing handle at connect.
        m_pSharedMemory = nullptr;
    }
}

SharedMemorySocket::~SharedMemorySocket() { close(); }

int SharedMemorySocket::notInitialized() {
    m_errorMsg = L"Shared memory not initialized";
    return -1;
}

int SharedMemorySocket::connect(const timeval* timeout) {
    if (m_pSharedMemory == nullptr)
        return notInitialized();
    int t = s_DEFAULT_CONNECT_TIMEOUT;
    if (timeout != nullptr && timeout->tv_usec != 0)
        t = static_cast<int>(timeout->tv_usec);
    WEXA_Error error = 0;
    const short status = sm_pfnSharedMemoryConnect(m_pSharedMemory, m_iFlag, t, &error);
    if (status != 0) {
        m_errorMsg = L"Connection to shared memory failed";
        // A library that fails without filling in its error value still
        // failed: its status stands in.
        return error != 0 ? error : status;
    }
    return 0;
}

int SharedMemorySocket::receive(byte* buffer, size_t length, const timeval*) {
    if (m_pSharedMemory == nullptr)
        return notInitialized();
    size_t done = 0;
    while (done < length) {
        const int room = static_cast<int>(std::min<size_t>(length - done, INT_MAX));
        int got = room;
        WEXA_Error error = 0;
        const short status = sm_pfnSharedMemoryRead(m_pSharedMemory, buffer + done, got, &error);
        // Nothing read, or more than the room, is a failure too: waiting on
        // would never end, and counting on would run past the buffer.
        if (status != 0 || got <= 0 || got > room) {
            m_errorMsg = L"Failed to read from shared memory.";
            return status != 0 ? status : -1;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}

int SharedMemorySocket::send(const byte* buffer, size_t length, const timeval*) {
    if (m_pSharedMemory == nullptr)
        return notInitialized();
    // One write carries everything unless the length does not fit an int.
    size_t done = 0;
    do {
        const int chunk = static_cast<int>(std::min<size_t>(length - done, INT_MAX));
        WEXA_Error error = 0;
        const short status = sm_pfnSharedMemoryWrite(m_pSharedMemory, buffer + done, chunk, &error);
        if (status != 0) {
            m_errorMsg = L"Failed to write in shared memory failed";
            return status;
        }
        done += static_cast<size_t>(chunk);
    } while (done < length);
    return 0;
}

void SharedMemorySocket::close() {
    if (m_pSharedMemory == nullptr)
        return;
    if (sm_pfnSharedMemoryClose != nullptr)
        sm_pfnSharedMemoryClose(m_pSharedMemory);
    m_pSharedMemory = nullptr;
}

}  // namespace zorvo
