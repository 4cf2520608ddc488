// The socket over the transport library (see SecureSocket.h): level
// resolution, the TLS configuration record from an export file, and the
// transport's error codes and texts.

#include "SecureSocket.h"

#include <algorithm>
#include <climits>

#include "CoreException.h"
#include "HostAddress.h"
#include "NarrowText.h"
#include "SSLConfigReader.h"
#include "WipeText.h"
#include "tavoconnectgss.h"

namespace zorvo {

namespace {

// The transport's text for a handle (null: the process-wide text).
std::string transportErrorText(void* handle) {
    const char* text = TAVOconnectGetErrorString(handle);
    if (text == nullptr)
        return "Unknown error";
    std::string result(text);
    if (result.find("No SSL config found ") != std::string::npos ||
        result.find("Matching SSL server config not found ") != std::string::npos)
        return "No ssl configuration found for the connection arguments provided.";
    return result;
}

}  // namespace

// What a connect or listen passes to the transport: the level, and as the
// principal either the export file's record (level ssl_immediate) or the
// configuration text, a section name of the transport's configuration file.
struct SecureSocket::Resolved {
    int level = none;
    SSLConfigReader::ConfigPtr record;
    std::optional<std::string> name;
    // Why the call must fail before the transport is asked: a port out of
    // range, or a configuration argument naming a file that must not be read.
    std::wstring refused;

    const char* principal() const {
        if (record)
            return reinterpret_cast<const char*>(record.get());
        return name ? name->c_str() : nullptr;
    }
};

SecureSocket::SecureSocket(SecurityLevel level, const std::wstring& host, int port)
    : m_host(host), m_port(port), m_secLevel(level) {}

SecureSocket::SecureSocket(SecurityLevel level, const std::wstring& host, int port, void* handle)
    : m_host(host), m_port(port), m_secLevel(level), m_pc(handle) {}

SecureSocket::SecureSocket(SecurityLevel level, const std::wstring& host, int port, const wchar_t* configuration)
    : m_host(host), m_port(port), m_secLevel(level) {
    if (configuration != nullptr)
        m_sslconfig = std::wstring(configuration);
}

SecureSocket::~SecureSocket() {
    close();
    if (m_sslconfig)
        wipeText(*m_sslconfig);
}

SecureSocket::Resolved SecureSocket::resolveLevel() {
    Resolved r;
    r.refused = portOutOfRange(m_port);
    if (!r.refused.empty())
        return r;
    r.level = m_secLevel;
    if (m_secLevel != none) {
        std::string unreadable;
        if (m_sslconfig)
            r.record = SSLConfigReader::parseConfig(*m_sslconfig, &unreadable);
        r.refused = widenBytes(unreadable);
        r.level = r.record ? ssl_immediate : ssl;
    }
    if (!r.record && m_sslconfig) {
        // A "path:password" argument that gave no record names its section
        // by the path alone, so that the password reaches no trace or text.
        std::wstring section;
        if (!SSLConfigReader::splitArgument(*m_sslconfig, &section))
            section = *m_sslconfig;
        r.name = narrowText(section);
    }
    return r;
}

int SecureSocket::refuse(const std::wstring& why) {
    m_errorMsg = why;
    return -1;
}

void SecureSocket::failed() { m_errorMsg = widenBytes(transportErrorText(nullptr)); }

void SecureSocket::releaseHandle(void* handle, bool server) {
    if (server)
        TAVOconnectCloseListener(handle);
    else
        TAVOconnectClose(handle);
}

int SecureSocket::connect(const timeval* timeout) {
    close();
    const Resolved r = resolveLevel();
    if (!r.refused.empty())
        return refuse(r.refused);
    const std::string host = narrowText(m_host);
    const std::string port = std::to_string(m_port);
    return adopt(TAVOconnectToHostPort(host.c_str(), port.c_str(), timeout, r.level, r.principal()), false);
}

int SecureSocket::listen(int max_connections) {
    close();
    const Resolved r = resolveLevel();
    if (!r.refused.empty())
        return refuse(r.refused);
    const std::string host = narrowText(m_host);
    const std::string port = std::to_string(m_port);
    return adopt(TAVOconnectListen(host.empty() ? nullptr : host.c_str(), port.c_str(), r.level, r.principal(),
                                   max_connections),
                 true);
}

int SecureSocket::adopt(void* handle, bool server) {
    if (handle == nullptr) {
        failed();
        return TAVOconnectGetErrorCode(nullptr);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_pc = handle;
    m_isServer = server;
    // A listener takes the level the transport settled on.
    if (server) m_secLevel = TAVOconnectGetSecurityLevel(handle);
    return 0;
}

int SecureSocket::accept(Socket** returned_connection, const timeval* timeout) {
    *returned_connection = nullptr;
    void* listener = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pc == nullptr || !m_isServer) {
            m_errorMsg = L"The socket is not listening.";
            return -1;
        }
        listener = m_pc;
        m_accepting = true;
    }
    char host[100] = "";
    unsigned int port = 0;
    void* handle = nullptr;
    if (timeout != nullptr) {
        handle = TAVOconnectAccept(listener, host, sizeof host, &port, timeout);
    } else {
        // Without a limit the wait goes in slices, so that a close() from
        // another thread ends it; a slice that ends empty is waited again.
        const timeval slice{0, 500000};
        for (;;) {
            handle = TAVOconnectAccept(listener, host, sizeof host, &port, &slice);
            std::lock_guard<std::mutex> guard(m_lock);
            if (handle != nullptr || m_closeAfterAccept || TAVOconnectGetErrorCode(listener) != 0)
                break;
        }
    }
    host[sizeof host - 1] = '\0';
    int code = 0;
    if (handle == nullptr) {
        m_errorMsg = widenBytes(transportErrorText(listener));
        code = TAVOconnectGetErrorCode(listener);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_accepting = false;
        if (m_closeAfterAccept) {
            // Closed by another thread while waiting: nothing is accepted.
            m_closeAfterAccept = false;
            releaseHandle(listener, true);
            if (handle != nullptr)
                TAVOconnectClose(handle);
            return 0;
        }
    }
    if (handle == nullptr)
        return code;
    *returned_connection = new SecureSocket(static_cast<SecurityLevel>(m_secLevel), widenBytes(std::string(host)),
                                            static_cast<int>(port), handle);
    return 0;
}

int SecureSocket::receive(byte* buffer, size_t length, const timeval* timeout) {
    if (m_pc == nullptr)
        return -1;
    size_t done = 0;
    do {
        const int chunk = static_cast<int>(std::min<size_t>(length - done, INT_MAX));
        const int rc = TAVOconnectRecv(m_pc, reinterpret_cast<char*>(buffer + done), chunk, timeout);
        if (rc != 0) {
            const int code = TAVOconnectGetErrorCode(m_pc);
            if (rc == -2 && code == 0) {
                m_errorMsg = L"Communication timed out";
                return s_TIMED_OUT;
            }
            return connectionFailed(code);
        }
        done += static_cast<size_t>(chunk);
    } while (done < length);
    return 0;
}

int SecureSocket::send(const byte* buffer, size_t length, const timeval* timeout) {
    if (m_pc == nullptr)
        return -1;
    size_t done = 0;
    do {
        const int chunk = static_cast<int>(std::min<size_t>(length - done, INT_MAX));
        if (TAVOconnectSend(m_pc, reinterpret_cast<const char*>(buffer + done), chunk, timeout) != 1)
            return connectionFailed(TAVOconnectGetErrorCode(m_pc));
        done += static_cast<size_t>(chunk);
    } while (done < length);
    return 0;
}

int SecureSocket::connectionFailed(int code) {
    m_errorMsg = widenBytes(getConnectionErrorString());
    return code != 0 ? code : -1;
}

void SecureSocket::close() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pc == nullptr)
        return;
    void* handle = m_pc;
    m_pc = nullptr;
    // The transport's listener may not be freed under a waiting accept; the
    // accepting thread frees it when its wait ends.
    if (m_isServer && m_accepting) {
        m_closeAfterAccept = true;
        return;
    }
    releaseHandle(handle, m_isServer);
}

std::wstring SecureSocket::getErrorMessage() {
    return m_secLevel != none ? L"<SSL Error> " + m_errorMsg : m_errorMsg;
}

int SecureSocket::setSecurityLevel(int level) {
    m_secLevel = m_pc == nullptr ? level : TAVOconnectSetSecurityLevel(m_pc, level);
    return m_secLevel;
}

void SecureSocket::trace(const std::wstring& text) {
    // Level 2 of the transport's trace: configuration decisions.
    TAVOconnectTraceText(2, narrowText(text).c_str());
}

int SecureSocket::getConnectionError() { return TAVOconnectGetErrorCode(m_pc); }

void SecureSocket::skipNextTraceDump() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pc != nullptr) TAVOconnectSkipNextTraceDump(m_pc);
}

std::string SecureSocket::getConnectionErrorString() { return transportErrorText(m_pc); }

int SecureSocket::getListenPort() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pc != nullptr && m_isServer ? static_cast<int>(TAVOconnectGetListenPort(m_pc)) : 0;
}

}  // namespace zorvo
