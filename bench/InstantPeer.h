// InstantPeer: the in-process peer of the round-trip benchmarks. It accepts
// one loopback connection, reads whole requests (header, then body) and
// answers each at once with status 0xCA00 and the integer 42 under the
// request's sequence number, until the client leaves. rawPingPong is the
// floor the benchmarks compare with: the same request bytes sent and the
// reply received with plain send/recv.
#pragma once

#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <cstring>
#include <thread>
#include <vector>

#include "LoopbackIO.h"
#include "transport_fixture.h"

namespace zorvo_bench {

// The reply: status 0xCA00 and one integer item, 42; bytes 4-7 take the
// request's sequence number.
inline const std::vector<unsigned char> s_INSTANT_REPLY = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xCA, 3, 4, 42};

class InstantPeer {
public:
    InstantPeer() {
        m_thread = std::thread([this] {
            const int fd = m_listener.accept(10000);
            if (fd < 0) return;
            noDelay(fd);
            unsigned char header[14];
            std::vector<unsigned char> body(1 << 16), reply = s_INSTANT_REPLY;
            while (exactly(fd, header, sizeof header, false)) {
                int length = 0;
                std::memcpy(&length, header, 4);
                if (length < 0 || length > static_cast<int>(body.size()) ||
                    !exactly(fd, body.data(), static_cast<size_t>(length), false))
                    break;
                std::memcpy(reply.data() + 4, header + 4, 4);
                if (!exactly(fd, reply.data(), reply.size(), true)) break;
            }
            ::close(fd);
        });
    }
    ~InstantPeer() { m_thread.join(); }
    int port() const { return m_listener.port(); }

private:
    tavotest::LoopbackListener m_listener;
    std::thread m_thread;
};

// Sends the whole message `request` (its sequence number rewritten, 1, 3,
// 5, ...) and reads the reply, once per iteration, over a plain socket.
inline void rawPingPong(benchmark::State& state, std::vector<unsigned char> request) {
    InstantPeer peer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(peer.port()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        return;
    }
    noDelay(fd);
    std::vector<unsigned char> reply(s_INSTANT_REPLY.size());
    int seq = -1;
    for (auto _ : state) {
        seq += 2;
        std::memcpy(request.data() + 4, &seq, 4);
        if (!exactly(fd, request.data(), request.size(), true) || !exactly(fd, reply.data(), reply.size(), false) ||
            reply.back() != 42) {
            state.SkipWithError("raw exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}

}  // namespace zorvo_bench
