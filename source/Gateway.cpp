// The gateway's conversation: the worker loop, the one-request dispatch of a
// client connection, the control-request handlers, the error reply and the
// output redirection (see Gateway.h). The listener is in GatewayServer.cpp.

#include "Gateway.h"

#include <cstdlib>

#include "Connection.h"
#include "CoreException.h"
#include "Device.h"
#include "GatewayContext.h"
#include "GatewayProtocol.h"
#include "InStream.h"
#include "LogFileStream.h"
#include "MetaCache.h"
#include "OutStream.h"
#include "Utils.h"
#include "zorvocore/Variable.h"

namespace zorvo {

namespace {

// Releases one count of a connection, null-safe.
void release(Connection* connection) {
    if (connection != nullptr) connection->decrement_reference_count();
}

// Makes `connection` the thread's context connection for the guard's life;
// the previous one is restored on every exit path and every count is as it
// was before.
class ContextConnection {
public:
    // set_connection puts a count on the new connection and returns the previous one with the
    // count the thread's slot held. The guard now owns that count, so m_previous stays alive while
    // the other connection is in place.
    explicit ContextConnection(Connection* connection) : m_previous(GatewayContext::set_connection(connection)) {}
    ~ContextConnection() {
        // Putting m_previous back adds a fresh count to it and returns the guarded connection,
        // whose slot count is dropped here. The second release then drops the count held since
        // construction. With a previous count of 3, the steps are 3, 4, 3. Either connection may
        // be null.
        release(GatewayContext::set_connection(m_previous));
        release(m_previous);
    }
    // A copy would release the same counts a second time.
    ContextConnection(const ContextConnection&) = delete;
    ContextConnection& operator=(const ContextConnection&) = delete;

private:
    Connection* m_previous;
};

// Both values stay owned here and are freed after the call. A null answer from the host leaves as
// an exception, which ends the request that asked for the package.
void loadPackage(const std::wstring& name, bool system) {
    std::unique_ptr<Variable> package(Variable::new_string(name));
    std::unique_ptr<Variable> isSystem(Variable::new_bool(system));
    ExtensionCallback::callAndDiscard(LOAD_PACKAGE, package.get(), isSystem.get());
}

}  // namespace

// A given connection is borrowed: no count is taken, and sock and logger are not used. Without
// one, a connection is made over sock, and m_ownsConnection records that this gateway must release
// it once.
Gateway::Gateway(Connection* conn, Socket* sock, LogFileStream* logger, const Passphrase* passphrase)
    : m_passphrase(passphrase) {
    if (conn != nullptr) {
        m_connection = conn;
    } else {
        m_connection = new Connection(new Device(sock), this);
        m_ownsConnection = true;
        if (logger != nullptr) m_connection->setLogStream(logger);
    }
    // Read after setLogStream, so that a logger installed just above can be the one returned here.
    m_device = m_connection->streamDevice();
    m_log = m_connection->getLogStream();
    m_instream = std::make_unique<InStream>(m_connection);
    m_outstream = std::make_unique<OutStream>(m_connection);
    m_MetaCache = std::make_unique<MetaCache>();
}

// The function pointer deleter casts back to Gateway, so the full destructor runs when the caller
// holds only a StreamGateway pointer. The gateway borrows the connection, which must outlive it.
std::unique_ptr<StreamGateway, void (*)(StreamGateway*)> Gateway::makeThreadGateway(Connection& connection) {
    return {new Gateway(&connection, nullptr, nullptr, nullptr),
            [](StreamGateway* gateway) { delete static_cast<Gateway*>(gateway); }};
}

Gateway::~Gateway() {
    // The streams were built on the connection and go before its release, which may be the last
    // one. After cleanup has released an owned connection, m_ownsConnection is false and nothing
    // is released twice.
    m_instream.reset();
    m_outstream.reset();
    if (m_ownsConnection) release(m_connection);
    m_MetaCache.reset();
}

void Gateway::log(const char* text) { log(std::string(text)); }

// Each char becomes one wide character with no decoding, so multi-byte text does not come out as
// its original characters.
void Gateway::log(const std::string& text) { log(std::wstring(text.begin(), text.end())); }

void Gateway::log(const wchar_t* text) { log(std::wstring(text)); }

// Usable after cleanup too: m_connection may be null by then, and the entry is written with a null
// job.
void Gateway::log(const std::wstring& text) {
    if (m_log == nullptr) return;
    const wchar_t* job = m_connection != nullptr ? m_connection->streamJobNumber() : nullptr;
    m_log->logInfo(LogFileStream::ACTION, job, m_device);
    m_log->log(text.c_str());
}

// The lock is held for the whole conversation and is recursive, so this thread may take it again.
// Each early return closes the connection and marks the thread finished, as nothing after it will.
void Gateway::serveNewClient() {
    std::lock_guard<std::recursive_mutex> conversation(m_lock);
    // Checked before the first host callback, so a failed check leaves no thread data to give
    // back. A null m_passphrase skips the check.
    if (m_passphrase != nullptr && !m_instream->checkSHeader(m_passphrase->data())) {
        log(" >> Bad Passphrase used!");
        m_connection->close();
        markThreadFinished();
        return;
    }
    // Runs a step of the conversation; an error that leaves it is logged
    // and ends that step only.
    auto guarded = [this](auto&& step) {
        try {
            step();
            return true;
        } catch (const CoreException& e) {
            log(L" >> Exception: " + e.wwhat());
        } catch (const std::exception& e) {
            log(std::string(" >> Exception: ") + e.what());
        }
        return false;
    };
    ExtensionVariablePtr threadData;
    // The answer is kept to the end of the conversation, because TERMINATE_THREAD takes it back as
    // its argument.
    if (!guarded([&] { threadData.reset(callExtensionCallback(INITIALIZE_THREAD)); })) {
        // Without its thread data the host cannot serve this conversation.
        m_connection->close();
        markThreadFinished();
        return;
    }
    // The thread's slot now holds its own count. That keeps the connection alive when cleanup
    // releases the gateway's count, until the slot is cleared further down.
    release(GatewayContext::set_connection(m_connection));

    // The requests, until DISCONNECT or an error; no reply is sent for the
    // error.
    guarded([this] {
        // A reply is sent at the start of the next pass, not right after its handler. For PING,
        // one pass reads it and writes the reply, and the next sends that reply and waits for
        // another request. For DISCONNECT, the next pass sends the reply and returns before
        // reading.
        bool replyPending = false;
        bool disconnect = false;
        for (;;) {
            int type = 0;
            {
                // One hold covers the send and the following read, so no other exchange on this
                // connection gets between them. It ends before process_message, so the lock is
                // free while a handler runs.
                std::lock_guard<std::recursive_mutex> exchange(m_connection->exchangeLock());
                if (replyPending) m_outstream->send(m_outstream_sequence_number);
                if (disconnect) return;
                type = m_instream->readMessageGateway(-1);
            }
            disconnect = process_message(static_cast<GatewayCode>(type));
            // PASSPHRASE has no reply, and connect sends its own, also on failure. Counting either
            // as pending would send a second time.
            replyPending = type != PASSPHRASE && type != CONNECT;
            if (m_rundown) return;
        }
    });

    // The end of the conversation, in the host's order. The callbacks run
    // whatever ended it; one that fails is logged and the rest still run.
    guarded([this] { cleanup(); });
    // From here the exit handlers see no context connection. The thread's output connection stays
    // set until GatewayContext::cleanup, after those handlers have run.
    release(GatewayContext::set_connection(nullptr));
    ExtensionVariablePtr exitHandlers;
    guarded([&] { exitHandlers.reset(callExtensionCallback(CALL_GATEWAY_THREAD_EXIT_HANDLERS)); });
    GatewayContext::cleanup();
    ExtensionVariablePtr terminated;
    guarded([&] { terminated.reset(callExtensionCallback(TERMINATE_THREAD, threadData.get())); });
    exitHandlers.reset();
    markThreadFinished();
    terminated.reset();
    threadData.reset();
}

// The result tells the caller whether the conversation is over, which holds for DISCONNECT alone.
// Replies are only written here; sending is the caller's part, except for CONNECT.
bool Gateway::process_message(GatewayCode code) {
    switch (code) {
        case PASSPHRASE:
            return false;
        case CONNECT:
            connect();
            return false;
        case DISCONNECT:
            serve([this] { disconnect(); });
            return true;
        case SHUTDOWN:
            serve([this] { shutdown(); });
            return false;
        case LOAD_PACKAGES:
            serve([this] { loadModules(); });
            return false;
        case PING:
            serve([this] { ping(); });
            return false;
        case BENCHMARK_ECHO:
            serve([this] { benchmarkEcho(); });
            return false;
        // The dynamic-execution requests (constructor, method, property get
        // and set) and the collection requests built on them plug in here.
        case DYNAMIC_EXECUTE_CONSTRUCTOR:
            serve([this] { executeConstructor(); });
            return false;
        case DYNAMIC_EXECUTE_SET:
            serve([this] { executeSet(); });
            return false;
        case DYNAMIC_EXECUTE_GET:
            serve([this] { executeGet(); });
            return false;
        case DYNAMIC_EXECUTE_METHOD:
            serve([this] { executeMethod(); });
            return false;
    }
    // Thrown outside serve, so no error reply is built: in serveNewClient the error is logged and
    // ends the conversation.
    throw CoreException(ERROR_MESSAGE_INVALID, L"Unknown Message code: " + std::to_wstring(static_cast<int>(code)));
}

// A failing handler turns into an error reply under the request's own number, and the conversation
// goes on. An error while reading the number, or while building the error reply, leaves serve and
// ends the conversation.
template <typename Handler>
void Gateway::serve(Handler&& handler) {
    // The number precedes the handler's own items in the request, so it must be taken from the
    // reader first.
    const int sequenceNumber = m_instream->reader().readSequenceNumber();
    m_outstream_sequence_number = sequenceNumber;
    try {
        handler();
    } catch (const CoreException& e) {
        processCoreException(e, sequenceNumber);
    } catch (const std::exception& e) {
        processException(e, sequenceNumber);
    }
}

// Serves a request that arrived on another stream while this thread was busy. There is no loop
// here to send a pending reply, so it is sent at once.
void Gateway::dispatch_reentrancy(InStream* other_instream) {
    const int type = other_instream->reader().readMessageType();
    ContextConnection context(m_connection);
    // The type has already been taken from the other reader. After the swap the handlers, which
    // read through m_instream, find the sequence number next.
    other_instream->swapReader(*m_instream);
    const bool disconnect = process_message(static_cast<GatewayCode>(type));
    if (type != PASSPHRASE && type != CONNECT) sendReply();
    // The reply is already out when cleanup closes the connection. The exception then unwinds the
    // call that was in progress, and the context guard's count keeps the connection alive until
    // that happens.
    if (disconnect) {
        cleanup();
        throw CoreException(ERROR_CONNECTION_CLOSED);
    }
}

void Gateway::sendReply() {
    std::lock_guard<std::recursive_mutex> exchange(m_connection->exchangeLock());
    m_outstream->send(m_outstream_sequence_number);
}

void Gateway::connect() {
    // Read outside the try block: without a number no reply can be addressed, so a failure here
    // goes to the caller.
    const int sequenceNumber = m_instream->reader().readSequenceNumber();
    m_outstream_sequence_number = sequenceNumber;
    Connection& c = *m_connection;
    try {
        const GatewayProtocol::ConnectRequest request = GatewayProtocol::readConnect(m_instream->reader());
        c.m_cinfo.serverJobNum = request.jobNumber;
        int64_t job = 0;
        // Job text that is a whole number from 0 to INT32_MAX is kept, anything else becomes 0:
        // "1234" gives 1234, while "-5" and "3000000000" give 0.
        c.m_job = parseWholeInteger(request.jobNumber, job) && job >= 0 && job <= INT32_MAX ? static_cast<int>(job) : 0;
        c.m_cinput.ns = request.ns;
        for (const std::wstring& name : request.packages) loadPackage(name, false);
        // Must be set before registerOutputRedirect, which tests it.
        c.m_disableOutputRedirect = request.disableOutputRedirect;
        registerOutputRedirect();
        const int version = request.usedProtocolVersion();
        c.m_cinfo.tavoInstallDir = request.installDir;
        c.m_cinfo.isUsingSHM = !request.installDir.empty();
        // True only when the text starts with the prefix. This turns shared memory on even if the
        // install directory is empty.
        if (request.hostText.rfind(L"SHM|", 0) == 0) {
            c.m_cinput.hostname = request.hostText;
            c.m_cinfo.isUsingSHM = true;
        }
        const TAVOLocale locale = request.locale();
        c.m_cinfo.locale = locale;
        log(" >> CONNECT");
        c.m_cinfo.protocolVersion = version;
        // The peer's wish counts only above version 64: at 64 the format stays off, at 65 it is
        // used.
        const bool compact = version > 64 && request.compactDouble;
        c.m_cinfo.compactDouble = compact;
        m_instream->setConnectionInfo(locale);
        m_outstream->setConnectionInfo(locale, compact);
        // The connection may have a stream pair of its own besides the gateway's. Both pairs need
        // the same settings to read and write values alike.
        if (c.m_instream) c.m_instream->setConnectionInfo(locale);
        if (c.m_outstream) c.m_outstream->setConnectionInfo(locale, compact);
        GatewayProtocol::writeConnectReply(m_outstream->writer(), version, c.m_cinfo.isUsingSHM, serverName());
        // Sent before establishSharedMemory, so the peer gets the answer over the transport it is
        // still using.
        sendReply();
    } catch (const CoreException& e) {
        processCoreException(e, sequenceNumber);
        sendReply();
        return;
    } catch (const std::exception& e) {
        processException(e, sequenceNumber);
        sendReply();
        return;
    }
    log(" << CONNECT");
    if (c.m_cinfo.isUsingSHM) {
        // A refused switch is logged by the device; the conversation goes
        // on over TCP.
        try {
            c.establishSharedMemory();
        } catch (const CoreException& e) {
            log(L"Shared memory not used: " + e.wwhat());
        }
    }
}

// Packages load in request order. The first failure ends the loop and becomes the error reply;
// those loaded before it are not undone.
void Gateway::loadModules() {
    const GatewayProtocol::PackagesRequest request = GatewayProtocol::readLoadPackages(m_instream->reader());
    for (const std::wstring& name : request.names) loadPackage(name, request.system);
    GatewayProtocol::writeEmptyReply(m_outstream->writer(), GW_MESSAGE_LOAD_PACKAGES);
}

void Gateway::disconnect() { GatewayProtocol::writeEmptyReply(m_outstream->writer(), GW_MESSAGE_DISCONNECT); }

void Gateway::shutdown() {
    if (GatewayProtocol::readShutdownStop(m_instream->reader())) {
        // The listener is only flagged to stop. This conversation goes on and the reply is sent in
        // the normal way.
        m_terminate_listener = true;
        GatewayProtocol::writeEmptyReply(m_outstream->writer(), GW_MESSAGE_SHUTDOWN);
        return;
    }
    // Peers rely on this ending the whole process with status 0, also when
    // the host's exit handlers fail.
    log(" >> SHUTDOWN: process exit");
    m_connection->close();
    try {
        callAndDiscard(CALL_GATEWAY_PROCESS_EXIT_HANDLERS);
    } catch (...) {
    }
    // exit does not unwind the stack, so the end-of-conversation steps in serveNewClient do not
    // run.
    std::exit(0);
}

void Gateway::ping() { GatewayProtocol::writePingReply(m_outstream->writer(), serverName()); }

void Gateway::benchmarkEcho() { GatewayProtocol::writeEmptyReply(m_outstream->writer(), GW_MESSAGE_BENCHMARK_ECHO); }

namespace {

// Builds an error reply; a failure to build it becomes a general error with
// that failure's text.
template <typename Write>
void buildErrorReply(Write&& write) {
    try {
        write();
    } catch (const CoreException& failure) {
        throw CoreException(failure.wwhat());
    } catch (const std::exception& failure) {
        throw CoreException(std::string(failure.what()));
    }
}

}  // namespace

// The number is set again because a request served in between by dispatch_reentrancy may have
// replaced it.
void Gateway::processCoreException(const CoreException& e, int sequenceNumber) {
    m_outstream_sequence_number = sequenceNumber;
    buildErrorReply([&] { GatewayProtocol::writeErrorReply(m_outstream->writer(), e.wwhat()); });
}

void Gateway::processException(const std::exception& e, int sequenceNumber) {
    m_outstream_sequence_number = sequenceNumber;
    buildErrorReply([&] { GatewayProtocol::writeErrorReply(m_outstream->writer(), std::string(e.what())); });
}

void Gateway::redirectOutput() {
    m_outstream->writer().setUndefined();
    m_outstream->writer().setUndefined();
}

// The output connection is in place before the host is told, so output arriving at once has a
// target. m_redirecting is set only after success; a repeated CONNECT then registers nothing, and
// a failed call is not undone later.
void Gateway::registerOutputRedirect() {
    if (m_connection == nullptr || m_connection->m_disableOutputRedirect || m_redirecting) return;
    GatewayContext::set_output_connection(m_connection);
    callAndDiscard(REGISTER_OUTPUT_REDIRECT);
    m_redirecting = true;
}

void Gateway::unregisterOutputRedirect() {
    // Only a registration the host was told of is undone: a conversation
    // that ended before its CONNECT registered nothing.
    if (!m_redirecting) return;
    // Cleared before the call, so that a failing one is not repeated by a second cleanup.
    m_redirecting = false;
    callAndDiscard(UNREGISTER_OUTPUT_REDIRECT);
}

// May run twice, from dispatch_reentrancy and again at the end of serveNewClient. The second run
// finds nothing registered and, for an owned connection, a null pointer. If unregistering fails,
// the connection is closed but not released, and the destructor still does that.
void Gateway::cleanup() {
    try {
        unregisterOutputRedirect();
    } catch (...) {
        if (m_connection != nullptr) m_connection->close();
        throw;
    }
    if (m_connection == nullptr) return;
    m_connection->close();
    if (m_ownsConnection) {
        // Cleared so that the destructor does not release the same count again.
        m_ownsConnection = false;
        release(m_connection);
        m_connection = nullptr;
    }
}

}  // namespace zorvo
