// Device: what a connection (client or gateway) talks to its peer through.
// It owns one Socket, chooses it, applies its time-out to every call and turns
// the socket's codes into CoreExceptions. Used by the connection, the request
// and reply streams and the gateway's listener.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "ListType.h"
#include "Socket.h"

namespace zorvo {

class LogFileStream;

class Device {
public:
    // A device to connect to or listen on host:port. sslconfig null means
    // none; "tcp" (or a port not above 0) selects the plain socket, a
    // negative port standing for its absolute value. The text is copied.
    Device(const std::wstring& host, int port, const wchar_t* sslconfig);
    // A device around an accepted socket, which it takes over; open at once.
    explicit Device(Socket* sock);
    // Closes, then destroys the socket.
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Each throws CoreException with the socket's code and text in the
    // details: ERROR_FAILED_TO_CONNECT, ERROR_FAILED_TO_LISTEN.
    void connect();
    void listen(int max_conn);
    // The accepted socket, owned by the caller, or null when the wait timed
    // out, nothing was accepted or the device was closed meanwhile. Throws
    // ERROR_LINK_FAILURE when not listening, ERROR_FAILED_TO_ACCEPT.
    Socket* accept();
    // Exactly `length` bytes, or ERROR_FAILED_TO_RECEIVE.
    void receive(byte* buffer, size_t length);
    // All `length` bytes, or ERROR_FAILED_TO_SEND.
    void send(const byte* buffer, size_t length);
    // Final; may be called from another thread to stop an accept loop. The
    // socket object stays until the device is destroyed.
    void close();
    bool isClosed() const { return !m_open; }

    std::wstring getHost();
    int getPort();
    // Seconds, or -1 when there is no time-out.
    int getTimeout() const;
    // -1 (or any negative value) removes the time-out; returns whether one
    // is now set.
    bool setTimeout(int seconds);

    // Moves the open device to a shared-memory channel to the server job
    // when the peer is this machine and the installation's library loads and
    // connects; true when done. Otherwise the device stays on its socket and
    // says why: getSHMRefusal() returns the reason, the transport library's
    // trace gets it, and so does the log when one is given (it is only used
    // during the call).
    bool establishSHMSocket(const std::wstring& installationDirectory, int serverJobNum,
                            const std::wstring& fname, LogFileStream* log = nullptr);
    // Why the last establishSHMSocket left the device on its socket; empty
    // before the first call and after a call that switched.
    const std::wstring& getSHMRefusal() const { return m_shmRefusal; }

    // Keeps the next message sent out of the transport's trace dumps.
    void skipNextTraceDump() {
        if (m_socket) m_socket->skipNextTraceDump();
    }

    // The socket, still owned by the device (for tests and diagnostics).
    Socket* socket() const { return m_socket.get(); }

    // Seconds or milliseconds as a time-out; -1 gives none.
    static std::unique_ptr<timeval> convertSeconds(int seconds);
    static std::unique_ptr<timeval> convertMillisecs(int milliseconds);

private:
    void initSocket();
    // The details of an error raised from a socket code.
    std::wstring details(int code) const;

    std::wstring m_hostname;
    int m_port;
    // Atomic because another thread may close a listening device.
    std::atomic<bool> m_open{false};
    std::unique_ptr<timeval> m_timeout;
    std::unique_ptr<Socket> m_socket;
    bool m_useTavoconnect = false;
    // The device's own copy of the TLS configuration argument.
    std::optional<std::wstring> m_sslconfig;
    std::wstring m_shmRefusal;
};

}  // namespace zorvo
