// Socket: the core library's one transport interface. A Device owns one and
// turns its numeric results into CoreExceptions; TcpSocket, SecureSocket and
// SharedMemorySocket implement it.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <string>

#include "ListType.h"

namespace zorvo {

class Socket {
public:
    // Every operation returns 0 for success, else the implementation's own
    // code; s_TIMED_OUT means "timed out" for all of them. A null timeout
    // waits without limit; a timeout is only read during the call.
    static constexpr int s_TIMED_OUT = 110;

    virtual int connect(const timeval* timeout) = 0;
    // 0 only when exactly `length` bytes were placed in `buffer`.
    virtual int receive(byte* buffer, size_t length, const timeval* timeout) = 0;
    // 0 only when all `length` bytes were written.
    virtual int send(const byte* buffer, size_t length, const timeval* timeout) = 0;
    virtual void close() = 0;
    virtual int listen(int max_connections) = 0;
    // On success *returned_connection holds a new socket that the caller
    // owns, or null when none was accepted.
    virtual int accept(Socket** returned_connection, const timeval* timeout) = 0;
    // Text of the last error; call it from the thread that saw the failure.
    virtual std::wstring getErrorMessage() = 0;
    virtual std::wstring getHost() = 0;
    virtual int getPort() = 0;
    // Keeps the next message sent out of a trace that dumps message bytes
    // (the login request, which carries the scrambled credentials). Sockets
    // without such a trace do nothing.
    virtual void skipNextTraceDump() {}
    virtual ~Socket() = default;
};

}  // namespace zorvo
