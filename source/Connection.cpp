// Connection: construction, destruction and the login (connect), with the
// move to shared memory. The session operations are in ConnectionSession.cpp.

#include "Connection.h"

#include <cwchar>
#include <cwctype>

#include "ClientFacts.h"
#include "ConnectionProtocol.h"
#include "CoreException.h"
#include "Device.h"
#include "HostAddress.h"
#include "InStream.h"
#include "LogFileStream.h"
#include "OutStream.h"

namespace zorvo {

// Opens a client connection, logs it in and tears it down. connect() checks the arguments, takes
// the lock and runs login(), which closes what was open, connects a new Device, builds both
// streams and makes two exchanges, handshake then login. The handshake has to come first because
// the locale in its reply decides how the credentials are scrambled. Server facts gather in
// m_cinfo and the caller's settings in m_cinput, and m_open is set as the last step. When login()
// throws a CoreException or std::exception, connect() closes again before reporting it.
uint64_t Connection::closed_proxy_update_threshold = 100;

namespace {

constexpr size_t s_MAX_NAME_LENGTH = 255;

// The limit counts wchar_t units, so 255 pass and 256 are refused. The text in what lands inside
// the message, as in "invalid hostname : value too large".
void checkName(const std::wstring& value, const wchar_t* what) {
    if (value.empty()) throw CoreException(ERROR_EMPTY_ARG, std::wstring(L"invalid ") + what + L" : non-empty string required");
    if (value.size() > s_MAX_NAME_LENGTH)
        throw CoreException(ERROR_LARGE_ARG, std::wstring(L"invalid ") + what + L" : value too large");
}

// The checks made before anything else happens; their errors are raised as
// they are.
void checkConnectArguments(const std::wstring& hostname, int port, const std::wstring& ns,
                           const std::wstring& username, const std::wstring& password, const wchar_t* sslconfig) {
    if (port < 1 || port > 65535)
        throw CoreException(ERROR_BAD_ARG, L"invalid port: port should be > 0 and <= 65535");
    checkName(hostname, L"hostname");
    checkName(ns, L"namespace");
    // A null configuration is accepted and means no TLS; an empty string is an error.
    if (sslconfig != nullptr && *sslconfig == L'\0')
        throw CoreException(ERROR_EMPTY_ARG, L"invalid ssl configuration : non-empty string required");
    // The scramble keeps 16-bit units: refused before anything is sent.
    ConnectionProtocol::checkCredential(username, L"user name");
    // An empty user name or password passes, since this check looks at the characters and not at
    // the length.
    ConnectionProtocol::checkCredential(password, L"password");
}

}  // namespace

// Takes ownership of device, which may be null; the streams then wait for login(). m_logger is
// initialised from m_ownLog, so m_ownLog must stay declared before it in the class. The gateway is
// filed under the constructing thread's id.
Connection::Connection(Device* device, StreamGateway* gateway)
    : m_device(device), m_ownLog(std::make_unique<LogFileStream>()), m_logger(m_ownLog.get()) {
    m_gateway_map[std::this_thread::get_id()] = gateway;
    if (m_device) {
        m_cinput.hostname = m_device->getHost();
        m_cinput.port = m_device->getPort();
        m_cinput.timeout = m_device->getTimeout();
        makeStreams();
    }
}

Connection* Connection::createConnection() { return new Connection(nullptr, nullptr); }

Connection::~Connection() {
    try {
        close();
    } catch (...) {
        // A destructor never throws; the device is released below anyway.
    }
    // What was registered after the close (or on a connection that never
    // opened) goes back to the host too.
    registry_remove_all();
    // The streams go before the device, so neither outlives it.
    m_instream.reset();
    m_outstream.reset();
    m_device.reset();
}

// Replaces earlier streams, so a reader or writer reference taken from them before this call must
// not be used afterwards.
void Connection::makeStreams() {
    m_instream = std::make_unique<InStream>(this);
    m_outstream = std::make_unique<OutStream>(this);
}

void Connection::connect(const std::wstring& hostname, int port, const std::wstring& ns,
                         const std::wstring& username, const std::wstring& password, int timeout, bool sharedmemory,
                         const std::wstring& logfile, const wchar_t* sslconfig, bool autoCommit, int isolationLevel,
                         const std::wstring& featureOptionsModifier) {
    // Runs before the lock and before login() closes anything, so a bad argument here leaves an
    // open connection as it was.
    checkConnectArguments(hostname, port, ns, username, password, sslconfig);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An error from this close is swallowed so that it can't replace the login error being
    // reported.
    auto closeQuietly = [this] {
        try {
            close();
        } catch (...) {
        }
    };
    try {
        login(hostname, port, ns, username, password, timeout, sharedmemory, logfile, sslconfig, autoCommit,
              isolationLevel, featureOptionsModifier);
    } catch (const CoreException& e) {
        closeQuietly();
        // Two codes pass unchanged. Others keep their text but change code: ERROR_OLD_PROTOCOL
        // from the handshake reply reaches the caller as ERROR_FAILED_TO_CONNECT.
        if (e.code() == ERROR_BAD_ARG || e.code() == ERROR_FAILED_TO_CONNECT) throw;
        throw CoreException(ERROR_FAILED_TO_CONNECT, e.wwhat());
    } catch (const std::exception& e) {
        closeQuietly();
        throw CoreException(ERROR_FAILED_TO_CONNECT, std::string(e.what()));
    }
}

void Connection::login(const std::wstring& hostname, int port, const std::wstring& ns, const std::wstring& username,
                       const std::wstring& password, int timeout, bool sharedmemory, const std::wstring& logfile,
                       const wchar_t* sslconfig, bool autoCommit, int isolationLevel,
                       const std::wstring& featureOptionsModifier) {
    close();
    if (!logfile.empty()) m_logger->createLogFile(logfile);

    // "SHM|..." names the shared-memory channel and means this machine.
    std::wstring shmName = L"SHM|||||";
    std::wstring target = hostname;
    if (hostname.rfind(L"SHM|", 0) == 0) {
        shmName = hostname;
        target = L"127.0.0.1";
    }
    // Both null and the literal "tcp" select a plain connection.
    const bool tls = sslconfig != nullptr && std::wcscmp(sslconfig, L"tcp") != 0;
    if (tls) m_cinput.sslconfig = sslconfig;
    // Shared memory is dropped without an error under TLS or for a remote target. The lowered flag
    // also makes the request carry an empty channel name.
    if (sharedmemory && (tls || !is_localhost(target))) sharedmemory = false;

    m_device = std::make_unique<Device>(target, port, tls ? sslconfig : nullptr);
    if (timeout < 0) throw CoreException(ERROR_BAD_ARG, L"Invalid timeout: timeout should be 0 or greater");
    // 0 is no limit: a zero wait would fail every login.
    m_device->setTimeout(timeout == 0 ? -1 : timeout);
    const int features = featureOptionsFromModifier(featureOptionsModifier);

    m_device->connect();
    makeStreams();

    ConnectionProtocol::writeHandshake(m_outstream->writer());
    exchangeOwnMessage();
    const BufferReader& hello = m_instream->reader();
    ConnectionProtocol::readHandshakeReply(hello.getDataBuffer(), hello.getListEnd(), m_cinfo);

    // The request points at the caller's credentials instead of copying them, so it must not
    // outlive this call.
    ConnectionProtocol::Login request;
    request.ns = ns;
    request.username = &username;
    request.password = &password;
    request.clientUser = getUserName();
    request.machine = getMachineName();
    request.executable = getExecutableName();
    request.sharedMemoryName = sharedmemory ? &shmName : nullptr;
    request.autoCommit = autoCommit;
    request.isolationLevel = isolationLevel;
    request.featureOptions = features;
    int replyType = 0;
    {
        // The credential items are masked in the log, kept out of the
        // transport's trace, and wiped from the request buffer once sent
        // (sending empties the writer but leaves its bytes).
        BufferWriter& wire = m_outstream->writer();
        const auto secret = ConnectionProtocol::writeLogin(wire, request, m_cinfo.locale, [this](bool starts) {
            starts ? m_outstream->beginMasked() : m_outstream->endMasked();
        });
        // Being a destructor, this wipes the buffer when send or the read throws too. It is
        // declared after secret because it refers to those ranges.
        struct Wipe {
            BufferWriter& wire;
            const ConnectionProtocol::CredentialRanges& ranges;
            ~Wipe() { ConnectionProtocol::wipeCredentials(wire, ranges); }
        } wipe{wire, secret};
        m_device->skipNextTraceDump();
        const int seq = getNewSequenceNumber();
        m_outstream->send(seq);
        replyType = m_instream->readMessageGateway(seq);
    }
    BufferReader& reply = m_instream->reader();
    // A nonzero type means the login was refused, and the reply's first item is used as the error
    // text.
    if (replyType != 0) throw CoreException(ERROR_MESSAGE_INVALID, ConnectionProtocol::firstItemText(reply));
    // Stores the isolation level the server reports, not the requested one, and sets m_job, which
    // the move to shared memory needs.
    ConnectionProtocol::readSessionReply(reply, true, m_cinfo, m_cinput.isolationLevel, m_job);

    // The caller's timeout covers the connect and login exchanges; from here on waiting has no
    // limit.
    m_device->setTimeout(-1);
    m_xdbc_initialized = true;
    // Must be stored before establishSharedMemory(), which parses the channel name out of it. It
    // is the caller's text, not the rewritten target.
    m_cinput.hostname = hostname;
    // A false result does not fail the login. m_cinfo.isUsingSHM holds the outcome, while
    // m_cinput.sharedMemory below records that the move was tried.
    if (sharedmemory) establishSharedMemory();
    m_instream->setConnectionInfo(m_cinfo.locale);
    m_outstream->setConnectionInfo(m_cinfo.locale, m_cinfo.compactDouble);
    m_cinput.port = port;
    m_cinput.ns = ns;
    m_cinput.timeout = timeout;
    m_cinput.sharedMemory = sharedmemory;
    m_cinput.logfile = logfile;
    m_cinput.autoCommit = autoCommit;
    m_cinput.featureOptions = features;

    if (tls) m_logger->log(">>>>>>> Secure Socket Established");
    m_open = true;
}

bool Connection::establishSharedMemory() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_device) return false;
    // The fourth '|' field of the host name: "SHM|a|b|name|x" names NAME;
    // with fewer than four '|' the name is empty.
    std::wstring name;
    size_t start = 0;
    // Each pass steps just past the next bar. For "SHM|a|b|name|x" start goes 4, 6, 8, and the
    // closing bar at 12 gives the four letters between.
    for (int bars = 0; bars < 3 && start != std::wstring::npos; ++bars) {
        start = m_cinput.hostname.find(L'|', start);
        if (start != std::wstring::npos) ++start;
    }
    const size_t end = start == std::wstring::npos ? start : m_cinput.hostname.find(L'|', start);
    if (end != std::wstring::npos) {
        name = m_cinput.hostname.substr(start, end - start);
        for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    }
    m_cinfo.isUsingSHM = m_device->establishSHMSocket(m_cinfo.tavoInstallDir, m_job, name, m_logger);
    return m_cinfo.isUsingSHM;
}

}  // namespace zorvo
