// Cursor (see Cursor.h): the request helpers, the reading of SQL replies,
// the error path with the server's text ("OE"), and what the streams and
// result rows call.

#include "dbapi/Cursor.h"

#include "BufferWriter.h"
#include "Connection.h"
#include "ConnectionProtocol.h"
#include "CoreException.h"
#include "OutStream.h"
#include "SQLException.h"

namespace zorvo {

std::recursive_mutex& Cursor::exchangeLock() {
    // The connection (and with it the lock) is the cursor's only while open.
    requireOpen();
    return m_connection->exchangeLock();
}

void Cursor::takeNewStatementID() {
    requireOpen();
    statementID = m_connection->getStatementID();
}

BufferWriter& Cursor::startRequest(const byte* type) {
    requireOpen();
    BufferWriter& w = m_outstream->writer();
    w.writeStatementID(statementID);
    w.writeHeaderGateway(type);
    return w;
}

void Cursor::writeStatementHead() {
    requireOpen();
    BufferWriter& w = m_outstream->writer();
    w.set(1);
    w.set(sqlText);
    w.setRawBytes(additionalParameterInfo_buffer.get(), additionalParameterInfo_bufferSize);
}

int Cursor::sendRequest() {
    requireOpen();
    const int sequenceNumber = m_connection->getNewSequenceNumber();
    m_outstream->send(sequenceNumber);
    return sequenceNumber;
}

int Cursor::readMessageSql(int sequenceNumber, int callType) {
    requireOpen();
    return m_instream->readMessageSql(sequenceNumber, statementID, callType, 0, nullptr, this);
}

int Cursor::exchange(int callType) {
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    const int sequenceNumber = sendRequest();
    sqlcode = readMessageSql(sequenceNumber, callType);
    return sqlcode;
}

BufferReader& Cursor::reply() {
    requireOpen();
    return m_instream->reader();
}

void Cursor::raiseServerError(int status) {
    sqlcode = status;
    throw SQLException(status, getErrorInfo(status));
}

void Cursor::requireSuccess(int status) {
    if (!isSqlSuccess(status)) raiseServerError(status);
}

std::wstring Cursor::getErrorInfo(int code) {
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    // The header keeps the statement id of the cursor's previous request.
    BufferWriter& w = m_outstream->writer();
    w.writeHeaderGateway(SQL_GET_SERVER_ERROR);
    w.set(code);
    readMessageSql(sendRequest(), InStream::s_SEND_DATA);
    return ConnectionProtocol::firstItemText(m_instream->reader());
}

ResultSetRow* Cursor::get_rsRow() {
    requireOpen();
    return rsRow;
}

bool Cursor::hasCurrentRow() { return rsRow != nullptr; }

bool Cursor::currentRowIsPartial() { return false; }

}  // namespace zorvo
