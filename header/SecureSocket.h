// SecureSocket: the socket over the transport library, plain (level none) or
// TLS, with the TLS configuration given by a section name of the transport's
// configuration file or by an XML export file. The only code of the core
// library that calls the transport library.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Socket.h"

namespace zorvo {

class SecureSocket : public Socket {
public:
    enum SecurityLevel { none = 0, auth = 1, auth_encap = 2, auth_encrypt = 3, ssl = 10, ssl_immediate = 11 };

    SecureSocket(SecurityLevel level, const std::wstring& host, int port);
    // Wraps an accepted transport connection, which the socket then owns.
    SecureSocket(SecurityLevel level, const std::wstring& host, int port, void* handle);
    // configuration: a section name of the transport's TLS configuration
    // file, or an export file (optionally "path:base64password"); copied.
    SecureSocket(SecurityLevel level, const std::wstring& host, int port, const wchar_t* configuration);
    ~SecureSocket() override;
    SecureSocket(const SecureSocket&) = delete;
    SecureSocket& operator=(const SecureSocket&) = delete;

    // Failures return the transport's process-wide code (-1 when it has
    // none) and keep its text for getErrorMessage; -1 for a port outside 0
    // to 65535 and for a configuration argument naming a file that must not
    // be read (a device, a FIFO, a file beyond the reader's bounds).
    int connect(const timeval* timeout) override;
    // s_TIMED_OUT with "Communication timed out" when the wait ran out or
    // the peer closed; otherwise the connection's code, never 0 on failure.
    int receive(byte* buffer, size_t length, const timeval* timeout) override;
    int send(const byte* buffer, size_t length, const timeval* timeout) override;
    // May be called from another thread to stop a waiting accept; the
    // listener is then released by the accepting thread when its wait ends.
    void close() override;
    int listen(int max_connections) override;
    // The accepted socket carries the peer's numeric address and port.
    int accept(Socket** returned_connection, const timeval* timeout) override;
    // "<SSL Error> " and the text at any level but none.
    std::wstring getErrorMessage() override;
    std::wstring getHost() override { return m_host; }
    int getPort() override { return m_port; }
    // The transport's trace leaves the next message on this connection out.
    void skipNextTraceDump() override;

    int setSecurityLevel(int level);
    int getSecurityLevel() const { return m_secLevel; }
    int getConnectionError();
    // The transport's text for this socket's handle (or, without one, the
    // process-wide text), with its two "no configuration" texts replaced by
    // one message; "Unknown error" when there is none.
    std::string getConnectionErrorString();
    // The bound port of a listening socket (0 when none); useful with 0.
    int getListenPort();

    // Writes text as a line of the transport library's trace (configuration
    // level), narrowed as host texts are.
    static void trace(const std::wstring& text);

private:
    // The level and principal of a connect or listen (see the source).
    struct Resolved;
    Resolved resolveLevel();
    // Fails a connect or listen before the transport is asked (a port out of
    // range, an export file that must not be read): keeps why, returns -1.
    int refuse(const std::wstring& why);
    void failed();
    // Takes over a handle that connect (server false) or listen just
    // opened; with none, records the transport's error and returns its code.
    int adopt(void* handle, bool server);
    // After a failed receive or send: keeps the connection's text for
    // getErrorMessage and returns `code`, or -1 for a code of 0.
    int connectionFailed(int code);
    void releaseHandle(void* handle, bool server);

    std::wstring m_host;
    int m_port;
    int m_secLevel;
    std::optional<std::wstring> m_sslconfig;
    bool m_isServer = false;
    std::wstring m_errorMsg;
    void* m_pc = nullptr;
    // Guards m_pc and the accept state against a close from another thread.
    std::mutex m_lock;
    bool m_accepting = false;
    bool m_closeAfterAccept = false;
};

}  // namespace zorvo
