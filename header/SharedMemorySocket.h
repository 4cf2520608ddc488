// SharedMemorySocket: the channel to a server job on this machine through the
// server installation's shared-memory library, which a client connection
// switches to after login (Device::establishSHMSocket). Also holds the
// process-wide loader of that library.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Socket.h"

namespace zorvo {

class SharedMemorySocket : public Socket {
public:
    // The library's error value, filled in by its connect, read and write.
    using WEXA_Error = int;
    // Every entry point returns 0 for success.
    using PFnSharedMemoryInit = short (*)(void** handle, unsigned jobNumber);
    using PFnSharedMemoryInitWithName = short (*)(void** handle, unsigned jobNumber, const char* name);
    using PFnSharedMemoryConnect = short (*)(void* handle, unsigned flags, int timeout, WEXA_Error* error);
    // length: in, the room in buffer; out, the bytes placed there.
    using PFnSharedMemoryRead = short (*)(void* handle, unsigned char* buffer, int& length, WEXA_Error* error);
    using PFnSharedMemoryWrite = short (*)(void* handle, const unsigned char* buffer, int length,
                                           WEXA_Error* error);
    using PFnSharedMemoryClose = short (*)(void* handle);

    // The library's file under the installation directory.
    static constexpr const wchar_t* s_LIBRARY_FILE = L"/bin/libwexashm.so";
    // The connect time-out handed to the library when none is given.
    static constexpr int s_DEFAULT_CONNECT_TIMEOUT = 12;

    // Opens a channel handle to the server job (a named one when name is not
    // empty). Without a loaded library, or when the library refuses, there
    // is no handle and connect reports it.
    SharedMemorySocket(unsigned iJobNumber, const std::wstring& name, unsigned optionFlags);
    ~SharedMemorySocket() override;
    SharedMemorySocket(const SharedMemorySocket&) = delete;
    SharedMemorySocket& operator=(const SharedMemorySocket&) = delete;

    // The time-out's microseconds field, when given and not zero, is what
    // the library receives as its time-out; otherwise 12. Any failure of the
    // library's connect returns non-zero: its error value, or its status
    // when it left the error value at 0.
    int connect(const timeval* timeout) override;
    // The time-outs of receive and send are not used.
    int receive(byte* buffer, size_t length, const timeval* timeout) override;
    int send(const byte* buffer, size_t length, const timeval* timeout) override;
    void close() override;
    int listen(int) override { return 0; }
    int accept(Socket** returned_connection, const timeval*) override {
        *returned_connection = nullptr;
        return 0;
    }
    std::wstring getErrorMessage() override { return m_errorMsg; }
    std::wstring getHost() override { return L"localhost"; }
    int getPort() override { return 0; }

    // Loads the library from sDir + s_LIBRARY_FILE once per process and
    // returns its handle (owned by the process-wide holder, closed when the
    // core library is unloaded), or null. sDir must be an absolute path
    // without NUL characters; the file must be a regular file, and neither it
    // nor the installation directory, its bin directory or (through a
    // symbolic link) the directory really holding it may be world-writable
    // (root-owned sticky directories aside). The file opened and checked is
    // the file loaded. It must export all six entry points. When null is
    // returned and reason is given, *reason says why.
    static void* loadWEXAshm(const std::wstring& sDir, std::wstring* reason = nullptr);

private:
    int notInitialized();

    void* m_pSharedMemory = nullptr;
    unsigned m_iFlag;
    std::wstring m_name;
    std::wstring m_errorMsg;

    // Written only under sm_loadLock while loading; read afterwards.
    static std::mutex sm_loadLock;
    static std::unique_ptr<void, bool (*)(void*)> sm_hModWEXAshm;
    static PFnSharedMemoryInit sm_pfnSharedMemoryInit;
    static PFnSharedMemoryInitWithName sm_pfnSharedMemoryInitWithName;
    static PFnSharedMemoryConnect sm_pfnSharedMemoryConnect;
    static PFnSharedMemoryRead sm_pfnSharedMemoryRead;
    static PFnSharedMemoryWrite sm_pfnSharedMemoryWrite;
    static PFnSharedMemoryClose sm_pfnSharedMemoryClose;
};

}  // namespace zorvo
