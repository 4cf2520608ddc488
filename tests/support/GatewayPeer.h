// GatewayPeer: the server's side of a gateway conversation in C++, for the
// gateway's load test and benchmark, where a hundred conversations at once
// are beyond the scripted fake server. It connects to the gateway on
// loopback, sends requests built with the core's message writer and reads
// replies as raw headers and bodies. Blocking; one peer per thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BufferWriter.h"
#include "MessageHeader.h"

namespace zorvo_test {

class GatewayPeer {
public:
    // Connects to 127.0.0.1:port; connected() tells whether it did.
    explicit GatewayPeer(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0) {
            const int on = 1;
            setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
    }
    ~GatewayPeer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    GatewayPeer(const GatewayPeer&) = delete;
    GatewayPeer& operator=(const GatewayPeer&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Sends a request of `type` ("Y0", "YP", ...) with sequence number `seq`
    // and the body that `body` writes.
    bool request(const char* type, int seq, const std::function<void(zorvo::BufferWriter&)>& body = {}) {
        m_writer.writeMessageType(reinterpret_cast<const zorvo::byte*>(type));
        if (body) body(m_writer);
        m_writer.writeDataLength();
        m_writer.writeSequenceNumber(seq);
        m_writer.writeStatementID(0);
        return sendAll(m_writer.getMessageBuffer(), static_cast<size_t>(m_writer.messageSize()));
    }

    struct Reply {
        bool ok = false;
        std::string type;  // the two letters
        int seq = 0;
        std::vector<zorvo::byte> body;
    };
    // Reads one whole message; ok is false when the gateway closed first.
    Reply read() {
        Reply reply;
        zorvo::byte header[zorvo::MessageHeader::s_HEADER_SIZE];
        if (!receiveAll(header, sizeof header)) return reply;
        int32_t length = 0;
        std::memcpy(&length, header, 4);
        std::memcpy(&reply.seq, header + 4, 4);
        reply.type.assign(reinterpret_cast<const char*>(header + 12), 2);
        if (length < 0 || length > (1 << 20)) return reply;
        reply.body.resize(static_cast<size_t>(length));
        reply.ok = receiveAll(reply.body.data(), reply.body.size());
        return reply;
    }

    // A CONNECT request from a Unicode server at protocol version 69 (job
    // 1, namespace USER, no packages) and its reply.
    Reply connect(int seq, bool noOutputRedirect) {
        request("Y0", seq, [&](zorvo::BufferWriter& w) {
            w.set(0);
            w.set(1);
            w.set("UNICODE");
            w.set(std::wstring(L"1"));
            w.set(std::wstring(L"USER"));
            w.set(0);
            w.set(noOutputRedirect);
            w.set(false);
            w.set(69);
        });
        return read();
    }

    // The first header of a conversation: length 0, the 8 bytes, type 0.
    bool passphrase(const zorvo::byte (&bytes)[8]) {
        zorvo::byte header[zorvo::MessageHeader::s_HEADER_SIZE] = {};
        std::memcpy(header + 4, bytes, 8);
        return sendAll(header, sizeof header);
    }

private:
    bool sendAll(const zorvo::byte* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool receiveAll(zorvo::byte* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::recv(m_fd, data, size, 0);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    int m_fd = -1;
    zorvo::BufferWriter m_writer{zorvo::Unicode, false};
};

}  // namespace zorvo_test
