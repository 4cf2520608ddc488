// StreamConnection: what the request and reply streams need of the
// connection they are bound to: its device and log, its session settings,
// its sequence numbers, its gateway for server requests and its read-ahead
// state. Connection implements it; the streams' tests and fuzz target
// implement it over a plain device.
#pragma once

#include "zorvocore/TAVOLocale.h"

namespace zorvo {

class Device;
class LogFileStream;
class StreamCursor;
class StreamGateway;

class StreamConnection {
public:
    // Read-ahead state, touched only under the connection's exchange lock.
    // A fetch request went out while a row block was being read; cleared
    // at every header read.
    bool hasOutstandingFetchStatement = false;
    // The cursor whose next row block is on the wire, or null. Not owned;
    // a cursor clears it when it closes.
    StreamCursor* activeFetchStatement = nullptr;

    // The device the streams read and write, or null while there is none.
    // Owned by the connection; the streams use it only during a call.
    virtual Device* streamDevice() = 0;
    // The message log, or null; owned elsewhere and valid while the
    // connection is.
    virtual LogFileStream* streamLog() = 0;
    // The server job number text written in log head lines, or null.
    virtual const wchar_t* streamJobNumber() = 0;
    // The negotiated session settings the streams' buffers start with.
    virtual TAVOLocale streamLocale() const = 0;
    virtual bool streamCompactDouble() const = 0;

    virtual bool isClosed() const = 0;
    // Ends the session; the streams call it after a protocol fault that
    // leaves the wire out of step, and rely on isClosed() being true
    // afterwards. Must be callable from inside an exchange.
    virtual void close() = 0;
    // The next odd request sequence number (under the exchange lock).
    virtual int getNewSequenceNumber() = 0;
    // The calling thread's gateway for this connection, created on first
    // use; it stays valid while the connection is. Null when this
    // connection cannot serve server requests.
    virtual StreamGateway* get_gateway() = 0;

    // Before a request goes out: a cursor whose row block is still on the
    // wire (hasOutstandingFetchStatement, with at least one outstanding
    // read and more blocks to come) reads it and parks it.
    void checkOutstandingFetches();

protected:
    ~StreamConnection() = default;
};

}  // namespace zorvo
