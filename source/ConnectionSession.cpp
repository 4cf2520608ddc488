// Connection: the operations of an established session (sequence numbers,
// statement ids, the native and control exchanges, autocommit, commit and
// rollback, session initialisation, disconnect, close, the text form).

#include "Connection.h"

#include "ConnectionProtocol.h"
#include "CoreException.h"
#include "Device.h"
#include "InStream.h"
#include "LogFileStream.h"
#include "MessageHeader.h"
#include "OutStream.h"
#include "SQLException.h"
#include "zorvocore/Variable.h"

namespace zorvo {

namespace {

// Reply statuses of control exchanges that mean success (100: no data).
bool succeeded(int status) { return status == 0 || status == 100; }

}  // namespace

// Runs the session on one stream pair: a caller takes the recursive m_lock, checks requireOpen,
// writes a request into the out stream and lets one of the exchange methods number it, send it and
// read the reply. The lock has to stay held until the reply is read, since the next exchange
// reuses the same streams. Shared state is the sequence counter, the settings in m_cinput and the
// open flag together with the device, which close() takes down in a fixed order.
void Connection::requireOpen() const {
    if (!m_outstream || isClosed()) throw CoreException(ERROR_CONNECTION_CLOSED);
}

// Numbers advance by 2, so they keep their parity: after 6 comes 8.
int Connection::getNewSequenceNumber() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_seqNum += 2;
    return m_seqNum;
}

int Connection::getStatementID() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return ++nextStatementID;
}

// Either a set m_open or an open device counts as open. A connection whose device has dropped
// therefore still gets its cleanup from close() while m_open is set.
bool Connection::isClosed() const { return (!m_device || m_device->isClosed()) && !m_open; }

Device& Connection::getDevice() {
    if (!m_device) throw CoreException(ERROR_CONNECTION_CLOSED);
    return *m_device;
}

void Connection::send(const byte* buffer, size_t length) { getDevice().send(buffer, length); }

size_t Connection::receive(byte* buffer, size_t length) {
    getDevice().receive(buffer, length);
    return length;
}

void Connection::receive(MessageHeader& header) {
    if (header.getBuffer() == nullptr) throw CoreException(ERROR_INTERNAL, "Message header not configured");
    getDevice().receive(header.getBuffer(), MessageHeader::s_HEADER_SIZE);
}

// The connection's own log is dropped first. The new stream is held as a plain pointer, so it must
// outlive its use here.
void Connection::setLogStream(LogFileStream* logStream) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_ownLog.reset();
    m_logger = logStream;
}

// Expects the request already written and m_lock held by the caller. One number serves both the
// send and the reply check.
int Connection::exchangeOwnMessage() {
    const int seq = getNewSequenceNumber();
    m_outstream->send(seq);
    return m_instream->readMessageGateway(seq);
}

int Connection::send_and_receive_sysio(OutStream* outstream, InStream* instream, int allowed_error) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int seq = getNewSequenceNumber();
    outstream->send(seq);
    return instream->readMessageSysio(seq, allowed_error);
}

int Connection::send_and_receive_sql(OutStream*, InStream*) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    requireOpen();
    const int seq = getNewSequenceNumber();
    m_outstream->send(seq);
    return m_instream->readMessageSql(seq, -1, InStream::s_SEND_DATA, 0, nullptr, nullptr);
}

// Runs a further exchange on the same streams, so anything needed from the previous reply must be
// taken out before this call.
std::wstring Connection::getErrorInfo(int sqlcode) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    requireOpen();
    m_outstream->writer().writeMessageType(SQL_GET_SERVER_ERROR);
    m_outstream->writer().set(sqlcode);
    send_and_receive_sql(m_outstream.get(), m_instream.get());
    return ConnectionProtocol::firstItemText(m_instream->reader());
}

void Connection::endTransaction(const byte* type) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    requireOpen();
    m_outstream->writer().writeMessageType(type);
    // The status is kept in a local because getErrorInfo overwrites the reply. Status 0 or 100
    // returns normally; -1 throws an SQLException carrying -1 and the server's text.
    const int status = send_and_receive_sql(m_outstream.get(), m_instream.get());
    // A refused commit or rollback is an error, never a success.
    if (!succeeded(status)) throw SQLException(status, getErrorInfo(status));
}

void Connection::commit() { endTransaction(SQL_COMMIT); }

void Connection::rollback() { endTransaction(SQL_ROLLBACK); }

void Connection::setAutoCommit(Variable* argument) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Only a BOOL argument decides. Null or another type, even an integer 0, sends the current
    // setting again.
    const bool on = argument != nullptr && argument->m_iType == Variable::BOOL ? argument->m_iData != 0
                                                                              : m_cinput.autoCommit;
    requireOpen();
    m_outstream->writer().writeMessageType(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
    m_outstream->send(getNewSequenceNumber());
    // Stored after the send, so a failed send leaves the old setting in place.
    m_cinput.autoCommit = on;
}

void Connection::check_xdbc_initialization() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_xdbc_initialized) return;
    requireOpen();
    ConnectionProtocol::writeGatewayInit(m_outstream->writer(), m_cinput.autoCommit, m_cinput.isolationLevel,
                                         m_cinput.featureOptions);
    const int type = exchangeOwnMessage();
    BufferReader& reply = m_instream->reader();
    if (type != 0) throw CoreException(ERROR_MESSAGE_INVALID, ConnectionProtocol::firstItemText(reply));
    ConnectionProtocol::readSessionReply(reply, false, m_cinfo, m_cinput.isolationLevel, m_job);
    // The timeout changes only after the reply is read, so the handshake itself runs under the
    // earlier one.
    m_device->setTimeout(-1);
    // Set last: if a step above throws, the next call repeats the whole initialisation.
    m_xdbc_initialized = true;
}

void Connection::disconnect() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (isClosed()) return;
    try {
        if (m_outstream) {
            m_outstream->writer().writeMessageType(MESSAGE_DISCONNECT);
            // Sent with number 0 instead of a new sequence number, and no reply is read.
            m_outstream->send(0);
        }
    } catch (...) {
        // A connection the server can no longer be told about is closed all
        // the same.
        close();
        throw;
    }
    close();
}

void Connection::close() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (isClosed()) return;
    // The flag falls first, but isClosed() stays false until the device is closed too. Host
    // objects are handed back before that, while the device is still up.
    m_open = false;
    registry_remove_all();
    if (m_device) m_device->close();
    m_job = 0;
    freeStatementCaches();
}

std::wstring Connection::toString() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Judged by the settings, not by isClosed(): close() leaves m_cinput alone, so a closed
    // connection still prints its host and port.
    if (m_cinput.hostname.empty() || m_cinput.port == 0) return L"Not connected yet.";
    return L"Connection {\n\thost: " + m_cinput.hostname + L",\n\tport: " + std::to_wstring(m_cinput.port) +
           L",\n\tns: " + m_cinput.ns + L",\n\ttimeout: " + std::to_wstring(m_cinput.timeout) +
           L",\n\tlogfile: " + m_cinput.logfile + L"}\n";
}

}  // namespace zorvo
