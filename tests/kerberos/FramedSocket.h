// A blocking loopback socket that frames tokens with a 4-byte big-endian
// length: the test's own transport for establishing and using a Kerberos
// context without the connection layer.
#pragma once

#include "gssload.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Connects to a port on the loopback address and carries tokens as frames over it, with plain
// unframed writes beside them. io() packs the object's address with static functions that cast it
// back and call the matching member, so the object must outlive every use of that struct. Reads
// and writes loop until the full length is done, and false means that the stream may have stopped
// in the middle of a frame. A received token lives in one shared buffer that the next recvFrame
// overwrites.
class FramedSocket {
public:
    explicit FramedSocket(const std::string& port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        // Bounds each single send and recv call to 20 s, so a silent peer makes read() return
        // false instead of hanging the test.
        timeval limit = {20, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~FramedSocket() {
        if (m_fd >= 0) close(m_fd);
    }
    FramedSocket(const FramedSocket&) = delete;
    FramedSocket& operator=(const FramedSocket&) = delete;

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    KerberosTokenIo io() { return {this, &writeBytes, &sendToken, &recvToken}; }

    bool write(const void* data, size_t len) {
        const char* p = static_cast<const char*>(data);
        while (len > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE
            // would end the whole test process.
            ssize_t n = send(m_fd, p, len, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    bool read(void* data, size_t len) {
        char* p = static_cast<char*>(data);
        while (len > 0) {
            ssize_t n = recv(m_fd, p, len, 0);
            if (n <= 0) return false;
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    bool sendFrame(const void* data, size_t len) {
        // A 5-byte token goes out as 00 00 00 05 and then its bytes.
        uint32_t length = htonl(static_cast<uint32_t>(len));
        return write(&length, 4) && write(data, len);
    }

    // The next frame's bytes, valid until the next call.
    bool recvFrame(gss_buffer_desc* token) {
        uint32_t length = 0;
        if (!read(&length, 4)) return false;
        // A length of 0 is a valid frame: read() returns true without touching the socket, and the
        // token has length 0.
        m_token.resize(ntohl(length));
        if (!read(m_token.data(), m_token.size())) return false;
        token->length = m_token.size();
        token->value = m_token.data();
        return true;
    }

private:
    static bool writeBytes(void* self, const void* data, size_t len) {
        return static_cast<FramedSocket*>(self)->write(data, len);
    }
    static bool sendToken(void* self, const void* data, size_t len) {
        return static_cast<FramedSocket*>(self)->sendFrame(data, len);
    }
    static bool recvToken(void* self, gss_buffer_desc* token) {
        return static_cast<FramedSocket*>(self)->recvFrame(token);
    }

    int m_fd = -1;
    bool m_connected = false;
    std::vector<char> m_token;
};
