// TcpSocket: the plain IPv4 socket behind a Device whose configuration is
// "tcp" or whose port is not above 0 (the gateway's plain listener, for one).
// Codes: 0, s_TIMED_OUT, s_SYSTEM_ERROR + errno, s_PEER_CLOSED, s_UNRESOLVED.
#pragma once

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "Socket.h"

namespace zorvo {

class TcpSocket : public Socket {
public:
    using SOCKET = int;

    static constexpr int s_SYSTEM_ERROR = 12000;
    // The peer closed the connection (s_SYSTEM_ERROR + ECONNRESET).
    static constexpr int s_PEER_CLOSED = 12104;
    // The host name could not be resolved; the text is the resolver's.
    static constexpr int s_UNRESOLVED = -2;

    // `s` is an open descriptor that the socket takes over, or -1 for none
    // (connect or listen then opens one).
    TcpSocket(const std::wstring& h, int p, SOCKET s);
    ~TcpSocket() override;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    int connect(const timeval* timeout) override;
    int receive(byte* buffer, size_t length, const timeval* timeout) override;
    int send(const byte* buffer, size_t length, const timeval* timeout) override;
    // May be called from another thread to stop a waiting accept.
    void close() override;
    int listen(int backlog) override;
    int accept(Socket** returned_connection, const timeval* timeout) override;
    std::wstring getErrorMessage() override { return m_errorMsg; }
    std::wstring getHost() override { return m_host; }
    int getPort() override { return m_port; }

    // The port the socket is bound to (0 when none); useful after listening
    // on port 0.
    int getLocalPort() const;

    // The calling thread's errno.
    static int getLastErrorID();
    // The system's message for an errno value, widened byte by byte.
    static std::wstring getErrorText(int error);

private:
    // Resolves the host for IPv4 stream sockets with `flags` and opens a
    // socket for the first result; on success *sock_address holds the
    // result list, which the caller frees.
    int init(int flags, addrinfo** sock_address);
    bool setBlocking(bool blocking);
    // Records the system error `error` and returns its code.
    int systemError(int error);
    int timedOut();
    // Waits until the socket is ready for `events` (poll flags), or until
    // the deadline (none: without limit).
    int waitFor(short events, const std::optional<std::chrono::steady_clock::time_point>& deadline);
    int transfer(bool sending, byte* buffer, size_t length, const timeval* timeout);

    // Atomic so that close() from another thread is seen by a waiting accept.
    std::atomic<SOCKET> m_sock;
    std::wstring m_host;
    int m_port;
    std::wstring m_errorMsg;
};

}  // namespace zorvo
