// The plain IPv4 socket (see TcpSocket.h): non-blocking connect and accept
// with a bounded wait, whole-buffer send and receive.

#include "TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "CoreException.h"
#include "HostAddress.h"
#include "NarrowText.h"

namespace zorvo {

namespace {

using Clock = std::chrono::steady_clock;

// When a call with this time-out must end; none without a time-out. Every
// wait of the call runs against it, so that neither an interrupted wait nor
// a partial transfer starts the time-out again.
std::optional<Clock::time_point> deadlineOf(const timeval* timeout) {
    if (timeout == nullptr)
        return std::nullopt;
    const auto now = Clock::now();
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0)
        return now;
    return now + std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);
}

// The time left until deadline, at least 1 microsecond: a zero socket
// time-out would mean "none" to the system.
timeval timeLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
    const long long us = std::max<long long>(left, 1);
    return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

}  // namespace

TcpSocket::TcpSocket(const std::wstring& h, int p, SOCKET s) : m_sock(s < 0 ? -1 : s), m_host(h), m_port(p) {}

TcpSocket::~TcpSocket() { close(); }

int TcpSocket::getLastErrorID() { return errno; }

std::wstring TcpSocket::getErrorText(int error) {
    char buffer[256];
    // The GNU form returns either buffer or a static text.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return widenBytes(std::string(text ? text : ""));
}

int TcpSocket::systemError(int error) {
    m_errorMsg = getErrorText(error);
    return s_SYSTEM_ERROR + error;
}

int TcpSocket::timedOut() {
    m_errorMsg = L"Timeout";
    return s_TIMED_OUT;
}

int TcpSocket::getLocalPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const SOCKET fd = m_sock.load();
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

int TcpSocket::init(int flags, addrinfo** sock_address) {
    *sock_address = nullptr;
    const std::wstring badPort = portOutOfRange(m_port);
    if (!badPort.empty()) {
        m_errorMsg = badPort;
        return s_SYSTEM_ERROR + EINVAL;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    const std::string host = narrowText(m_host);
    const std::string port = std::to_string(m_port);
    addrinfo* result = nullptr;
    // An empty host with the passive flag means every local address.
    const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &result);
    if (rc != 0 || result == nullptr) {
        const int error = errno;
        if (result != nullptr)
            freeaddrinfo(result);
        // The resolver's own reason (a system error for EAI_SYSTEM).
        m_errorMsg = rc == 0            ? std::wstring(L"No address found")
                     : rc == EAI_SYSTEM ? getErrorText(error)
                                        : widenBytes(std::string(gai_strerror(rc)));
        return s_UNRESOLVED;
    }
    close();
    const SOCKET fd = ::socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
    if (fd < 0) {
        const int error = errno;
        freeaddrinfo(result);
        return systemError(error);
    }
    m_sock.store(fd);
    *sock_address = result;
    return 0;
}

bool TcpSocket::setBlocking(bool blocking) {
    const SOCKET fd = m_sock.load();
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

int TcpSocket::waitFor(short events, const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    // poll() rather than select(): a descriptor above FD_SETSIZE must not
    // overrun a descriptor set. The wait goes in short slices so that a
    // close() from another thread ends it soon: closing or shutting down a
    // descriptor does not reliably wake a poll() that is already waiting on
    // it. An interrupted slice simply goes on against the same deadline.
    constexpr int s_SLICE_MS = 100;
    for (;;) {
        pollfd p{m_sock.load(), events, 0};
        if (p.fd < 0)
            return systemError(EBADF);
        int wait = s_SLICE_MS;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            wait = static_cast<int>(std::clamp<long long>(left.count(), 0, s_SLICE_MS));
        }
        const int n = ::poll(&p, 1, wait);
        if (n > 0) {
            if (p.revents & POLLNVAL)
                return systemError(EBADF);
            return 0;
        }
        if (n < 0 && errno != EINTR)
            return systemError(errno);
        if (deadline && Clock::now() >= *deadline)
            return timedOut();
    }
}

int TcpSocket::connect(const timeval* timeout) {
    const auto deadline = deadlineOf(timeout);
    addrinfo* result = nullptr;
    int rc = init(0, &result);
    if (rc != 0)
        return rc;
    const SOCKET fd = m_sock.load();
    int pending = 0;
    socklen_t len = sizeof pending;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len);
    setBlocking(false);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);

    int error = 0;
    if (::connect(fd, result->ai_addr, result->ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            rc = waitFor(POLLIN | POLLOUT, deadline);
            error = 0;
            if (rc == 0) {
                len = sizeof pending;
                pending = 0;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0)
                    pending = errno;
                error = pending;
            }
        }
    }
    freeaddrinfo(result);
    if (rc == 0 && error == 0) {
        setBlocking(true);
        return 0;
    }
    if (rc == 0)
        rc = systemError(error);
    close();
    return rc;
}

int TcpSocket::listen(int backlog) {
    addrinfo* result = nullptr;
    int rc = init(AI_PASSIVE, &result);
    if (rc != 0)
        return rc;
    const SOCKET fd = m_sock.load();
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setBlocking(false);
    if (::bind(fd, result->ai_addr, result->ai_addrlen) != 0) {
        const int error = errno;
        freeaddrinfo(result);
        return systemError(error);
    }
    freeaddrinfo(result);
    if (::listen(fd, backlog) != 0)
        return systemError(errno);
    return 0;
}

int TcpSocket::accept(Socket** returned_connection, const timeval* timeout) {
    *returned_connection = nullptr;
    const auto deadline = deadlineOf(timeout);
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const SOCKET fd = ::accept4(m_sock.load(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd >= 0) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            *returned_connection = new TcpSocket(widenBytes(std::string(text)), ntohs(peer.sin_port), fd);
            return 0;
        }
        const int error = errno;
        if (!wouldBlock(error) && error != EINTR)
            return systemError(error);
        const int rc = waitFor(POLLIN, deadline);
        if (rc != 0)
            return rc;
    }
}

int TcpSocket::transfer(bool sending, byte* buffer, size_t length, const timeval* timeout) {
    const SOCKET fd = m_sock.load();
    if (fd < 0)
        return systemError(EBADF);
    if (length == 0)
        return 0;
    // A blocking call gives up when the time-out runs out; no time-out
    // clears one set by an earlier call. The whole transfer runs against one
    // deadline: after an interrupted or partial call, the next one waits only
    // for what is left.
    const int option = sending ? SO_SNDTIMEO : SO_RCVTIMEO;
    const auto deadline = deadlineOf(timeout);
    const timeval none{0, 0};
    timeval limit = deadline ? timeLeft(*deadline) : none;
    setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);

    size_t done = 0;
    for (bool first = true; done < length; first = false) {
        if (!first && deadline) {
            if (Clock::now() >= *deadline)
                return timedOut();
            limit = timeLeft(*deadline);
            setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
        }
        const ssize_t n = sending ? ::send(fd, buffer + done, length - done, MSG_NOSIGNAL)
                                  : ::recv(fd, buffer + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 && !sending) {
            m_errorMsg = getErrorText(ECONNRESET);
            return s_PEER_CLOSED;
        }
        const int error = n == 0 ? EPIPE : errno;
        if (error == EINTR)
            continue;
        if (!wouldBlock(error))
            return systemError(error);
        // A blocking socket only reports this when its time-out ran out; a
        // non-blocking one waits here.
        const int flags = fcntl(fd, F_GETFL, 0);
        if (flags >= 0 && (flags & O_NONBLOCK) == 0)
            return timedOut();
        const int rc = waitFor(sending ? POLLOUT : POLLIN, deadline);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int TcpSocket::receive(byte* buffer, size_t length, const timeval* timeout) {
    return transfer(false, buffer, length, timeout);
}

int TcpSocket::send(const byte* buffer, size_t length, const timeval* timeout) {
    // transfer only reads the buffer when sending.
    return transfer(true, const_cast<byte*>(buffer), length, timeout);
}

void TcpSocket::close() {
    const SOCKET fd = m_sock.exchange(-1);
    if (fd >= 0) {
        // Wakes a thread that waits on the descriptor (an accept loop being
        // stopped); closing alone would leave it waiting.
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

}  // namespace zorvo
