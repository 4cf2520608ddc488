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

// Why a library file may not be loaded, or empty when it may. The file is
// checked through an open descriptor so that what is checked is what was
// opened; it is loaded by its canonical path.
std::wstring refusal(const std::string& path, std::string& canonical) {
    const std::wstring shown = widenBytes(path);
    if (path.empty() || path[0] != '/')
        return L"the path " + shown + L" is not absolute";
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return L"the file " + shown + L" cannot be found";
    canonical = real;
    free(real);
    const int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return L"the file " + shown + L" cannot be opened for reading";
    struct stat st{};
    const bool statOk = fstat(fd, &st) == 0;
    ::close(fd);
    if (!statOk || !S_ISREG(st.st_mode))
        return L"the file " + shown + L" is not a regular file";
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return L"the file " + shown + L" is owned by neither root nor the current user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return L"the file " + shown + L" is writable by group or others";
    return L"";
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
    std::string path;
    try {
        UTF16wideStringtoUTF8(sDir + s_LIBRARY_FILE, path);
    } catch (const CoreException&) {
        why = L"the installation directory is not valid text";
    }
    std::string canonical;
    if (why.empty())
        why = refusal(path, canonical);
    if (why.empty()) {
        sm_hModWEXAshm.reset(dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL));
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
    if (sm_pfnSharedMemoryConnect(m_pSharedMemory, m_iFlag, t, &error) != 0) {
        m_errorMsg = L"Connection to shared memory failed";
        return error;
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
