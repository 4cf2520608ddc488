// What the benchmarks' in-process peers and raw floors share: whole reads
// and writes on a socket, Nagle off, a client connection to a loopback port,
// and a peer thread that serves one accepted connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

#include "transport_fixture.h"

namespace zorvo_bench {

// Sends or receives exactly `n` bytes; false when the peer is gone.
inline bool exactly(int fd, unsigned char* buf, size_t n, bool writing) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = writing ? ::send(fd, buf + done, n - done, MSG_NOSIGNAL) : ::recv(fd, buf + done, n - done, 0);
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

inline void noDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A TCP connection to 127.0.0.1:`port` with Nagle off, or -1.
inline int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    noDelay(fd);
    return fd;
}

// Accepts one connection on a loopback port (within 10 s), turns Nagle off
// and runs `serve` on it in its own thread, then closes it. The destructor
// waits for `serve` to return.
class LoopbackPeer {
public:
    explicit LoopbackPeer(std::function<void(int fd)> serve)
        : m_thread([this, serve = std::move(serve)] {
              const int fd = m_listener.accept(10000);
              if (fd < 0) return;
              noDelay(fd);
              serve(fd);
              ::close(fd);
          }) {}
    ~LoopbackPeer() { m_thread.join(); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;
    int port() const { return m_listener.port(); }

private:
    tavotest::LoopbackListener m_listener;  // before the thread that uses it
    std::thread m_thread;
};

}  // namespace zorvo_bench
