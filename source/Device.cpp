// The device (see Device.h): socket choice, time-outs, error texts and the
// move to shared memory.

#include "Device.h"

#include <climits>

#include "CoreException.h"
#include "HostAddress.h"
#include "LogFileStream.h"
#include "SecureSocket.h"
#include "SharedMemorySocket.h"
#include "TcpSocket.h"
#include "WipeText.h"

namespace zorvo {

// Wraps one socket behind calls that turn a nonzero result code into a CoreException carrying the
// socket's own error text. A device built from host and port creates its socket late, in connect
// or listen, while one built from a socket is open from the start. The flag m_open gates accept,
// receive, send and the getters until close clears it. The time-out in m_timeout goes along with
// connect, accept, receive and send. An open connection to the local machine can later swap its
// socket for a shared memory one while the device stays open.
Device::Device(const std::wstring& host, int port, const wchar_t* sslconfig)
    // INT_MIN has no positive form; INT_MAX, like it, names no port.
    : m_hostname(host), m_port(port == INT_MIN ? INT_MAX : port < 0 ? -port : port) {
    if (sslconfig != nullptr)
        m_sslconfig = std::wstring(sslconfig);
    // A port of -5000 gives m_port 5000 and false here, so the sign alone selects plain TCP. Port
    // 0 does the same, as does a configuration that is exactly "tcp".
    m_useTavoconnect = port > 0 && (!m_sslconfig || *m_sslconfig != L"tcp");
}

// Takes ownership of sock. The host name stays empty, which establishSHMSocket reads as the sign
// to ask the socket for its peer.
Device::Device(Socket* sock) : m_port(-1), m_open(true), m_socket(sock) {}

Device::~Device() {
    close();
    // The configuration argument may carry a key password.
    if (m_sslconfig)
        wipeText(*m_sslconfig);
}

std::unique_ptr<timeval> Device::convertSeconds(int seconds) {
    if (seconds == -1)
        return nullptr;
    return std::make_unique<timeval>(timeval{seconds, 0});
}

std::unique_ptr<timeval> Device::convertMillisecs(int milliseconds) {
    if (milliseconds == -1)
        return nullptr;
    // The remainder has to be given in microseconds: 1500 becomes 1 second and 500000
    // microseconds.
    return std::make_unique<timeval>(timeval{milliseconds / 1000, (milliseconds % 1000) * 1000});
}

void Device::initSocket() {
    // An existing socket is kept, so a connect repeated after a failure uses the same one.
    if (m_open || m_socket)
        return;
    if (!m_useTavoconnect)
        m_socket = std::make_unique<TcpSocket>(m_hostname, m_port, -1);
    else if (!m_sslconfig)
        m_socket = std::make_unique<SecureSocket>(SecureSocket::none, m_hostname, m_port);
    else
        m_socket = std::make_unique<SecureSocket>(SecureSocket::ssl_immediate, m_hostname, m_port,
                                                  m_sslconfig->c_str());
}

std::wstring Device::details(int code) const {
    return L"Error code: " + std::to_wstring(code) + L" Error message: " + m_socket->getErrorMessage();
}

void Device::connect() {
    initSocket();
    const int rc = m_socket->connect(m_timeout.get());
    if (rc != 0)
        throw CoreException(ERROR_FAILED_TO_CONNECT, details(rc));
    m_open = true;
}

void Device::listen(int max_conn) {
    if (m_open)
        return;
    initSocket();
    const int rc = m_socket->listen(max_conn);
    if (rc != 0)
        throw CoreException(ERROR_FAILED_TO_LISTEN, details(rc));
    m_open = true;
}

Socket* Device::accept() {
    if (!m_open)
        throw CoreException(ERROR_LINK_FAILURE, L"There is no connection available listening.");
    Socket* accepted = nullptr;
    const int rc = m_socket->accept(&accepted, m_timeout.get());
    if (rc == 0)
        return accepted;
    // A failed accept may or may not have set the pointer; it starts as null, so the delete holds
    // in both cases.
    delete accepted;
    // Null tells the caller that the wait ran out or that close() was called meanwhile; neither
    // counts as an error.
    if (rc == Socket::s_TIMED_OUT || !m_open)
        return nullptr;
    throw CoreException(ERROR_FAILED_TO_ACCEPT, details(rc));
}

void Device::receive(byte* buffer, size_t length) {
    if (!m_open)
        throw CoreException(ERROR_FAILED_TO_RECEIVE, L"Connection closed.");
    const int rc = m_socket->receive(buffer, length, m_timeout.get());
    if (rc != 0)
        throw CoreException(ERROR_FAILED_TO_RECEIVE, details(rc));
}

void Device::send(const byte* buffer, size_t length) {
    if (!m_open)
        throw CoreException(ERROR_FAILED_TO_SEND, L"Connection closed.");
    const int rc = m_socket->send(buffer, length, m_timeout.get());
    if (rc != 0)
        throw CoreException(ERROR_FAILED_TO_SEND, details(rc));
}

void Device::close() {
    // The exchange lets one caller alone reach the socket's close. The socket object itself stays,
    // so a call still waiting on it can return.
    if (m_open.exchange(false) && m_socket)
        m_socket->close();
}

std::wstring Device::getHost() { return m_open && m_socket ? m_socket->getHost() : std::wstring(); }

int Device::getPort() { return m_open && m_socket ? m_socket->getPort() : 0; }

int Device::getTimeout() const { return m_timeout ? static_cast<int>(m_timeout->tv_sec) : -1; }

bool Device::setTimeout(int seconds) {
    // A negative wait would make every socket call fail at once.
    m_timeout = seconds < 0 ? nullptr : convertSeconds(seconds);
    return m_timeout != nullptr;
}

bool Device::establishSHMSocket(const std::wstring& installationDirectory, int serverJobNum,
                                const std::wstring& fname, LogFileStream* log) {
    std::wstring why;
    if (!m_open || !m_socket) {
        why = L"the device is not open";
    } else {
        // A client device knows the host it connected to; an accepted one
        // knows its peer through the socket.
        const std::wstring peer = m_hostname.empty() ? m_socket->getHost() : m_hostname;
        if (!is_localhost(peer))
            why = L"the peer " + (peer.empty() ? std::wstring(L"(unknown)") : peer) + L" is not this machine";
    }
    // The loader may fill in its own reason; the general text is used when it left none.
    if (why.empty() && SharedMemorySocket::loadWEXAshm(installationDirectory, &why) == nullptr && why.empty())
        why = L"the library cannot be loaded";
    if (why.empty()) {
        auto channel =
            std::make_unique<SharedMemorySocket>(static_cast<unsigned>(serverJobNum), fname, 0);
        const int rc = channel->connect(nullptr);
        if (rc == 0) {
            // TCP is given up after the channel has connected, so every earlier failure leaves the
            // old connection usable.
            m_socket->close();
            m_socket = std::move(channel);
            m_shmRefusal.clear();
            return true;
        }
        why = L"Error code: " + std::to_wstring(rc) + L" Error message: " + channel->getErrorMessage();
    }
    m_shmRefusal = why;
    const std::wstring line = L"Shared memory not used, the connection stays on TCP: " + why;
    SecureSocket::trace(line);
    if (log != nullptr) {
        log->logInfo(LogFileStream::ACTION, nullptr, this);
        log->log((L"\n" + line).c_str());
    }
    return false;
}

}  // namespace zorvo
