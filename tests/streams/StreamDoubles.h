// Test doubles of the streams' seams: a connection over a plain device to
// the fake server, a gateway that answers server requests, and a cursor
// that records its read-ahead calls.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "CoreException.h"
#include "Device.h"
#include "FakeServer.h"
#include "InStream.h"
#include "LogFileStream.h"
#include "OutStream.h"
#include "StreamConnection.h"
#include "StreamCursor.h"
#include "StreamGateway.h"
#include "StreamTestConnection.h"
#include "transport_fixture.h"

namespace zorvo_test {

using TestConnection = StreamTestConnection;

// A connection without a device: for what the streams decide on bytes alone.
class OfflineConnection : public zorvo::StreamConnection {
public:
    zorvo::Device* streamDevice() override { return nullptr; }
    zorvo::LogFileStream* streamLog() override { return nullptr; }
    const wchar_t* streamJobNumber() override { return nullptr; }
    zorvo::TAVOLocale streamLocale() const override { return zorvo::Unicode; }
    bool streamCompactDouble() const override { return false; }
    bool isClosed() const override { return true; }
    void close() override {}
    int getNewSequenceNumber() override { return 1; }
    zorvo::StreamGateway* get_gateway() override { return nullptr; }
};

// Serves a server request the way the gateway does: takes the request's
// reader, answers "YQ" with the text "pong" (or "Y4" to a disconnect, then
// fails with 1012), with the request's sequence number.
class TestGateway : public zorvo::StreamGateway {
public:
    explicit TestGateway(zorvo::StreamConnection* connection) : in(connection), out(connection) {}
    void dispatch_reentrancy(zorvo::InStream* other) override {
        other->swapReader(in);
        zorvo::BufferReader& request = in.reader();
        const int type = request.readMessageType();
        served.push_back(type);
        bodies.push_back(request.readDataLength());
        const bool disconnect = type == ('Y' | '4' << 8);
        const zorvo::byte reply[2] = {'Y', static_cast<zorvo::byte>(disconnect ? '4' : 'Q')};
        out.writer().writeMessageType(reply);
        if (!disconnect)
            out.writer().set(std::string("pong"));
        out.send(request.readSequenceNumber());
        if (disconnect)
            throw zorvo::CoreException(zorvo::ERROR_CONNECTION_CLOSED);
    }
    zorvo::InStream in;
    zorvo::OutStream out;
    std::vector<int> served;
    std::vector<int> bodies;
};

// Records the read-ahead calls; requestFetch sends "FD" as a cursor does.
class TestCursor : public zorvo::StreamCursor {
public:
    explicit TestCursor(zorvo::StreamConnection* connection) : out(connection) {}
    void requestFetch(int sequenceNumber) override {
        fetchRequests.push_back(sequenceNumber);
        outstandingReads = 1;
        const zorvo::byte fd[2] = {'F', 'D'};
        out.writer().writeMessageType(fd);
        out.send(sequenceNumber);
    }
    int readOOBFetch() override {
        ++oobReads;
        outstandingReads = 0;
        return 1;
    }
    bool hasCurrentRow() override { return currentRow; }
    bool currentRowIsPartial() override { return partial; }

    zorvo::OutStream out;
    std::vector<int> fetchRequests;
    int oobReads = 0;
    bool currentRow = true;
    bool partial = false;
};

// The connection's log in a temporary file, read back with each UTF-16
// unit narrowed to a byte (ASCII stays whole, anything else becomes '?').
class TempLog {
public:
    explicit TempLog(TestConnection& connection) : m_path(m_dir.file("stream.log")) {
        connection.log.createLogFile(L"+" + std::wstring(m_path.begin(), m_path.end()));
    }
    std::string text() const {
        const std::string bytes = tavotest::readFile(m_path);
        std::string out;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            out.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
        return out;
    }
    // How often `what` occurs in the log.
    size_t count(const std::string& what) const {
        const std::string all = text();
        size_t n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++n;
        return n;
    }

private:
    tavotest::TempDir m_dir;
    std::string m_path;
};

// A fake server running a script, and a connection with a request and a
// reply stream connected to it.
class StreamExchangeTest : public ::testing::Test {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }

    // Starts the fake server with `script` and connects streams to it; a
    // connection and streams of an earlier start are dropped first.
    void start(const std::string& script, int timeout = 10, const wchar_t* sslconfig = nullptr) {
        in.reset();
        out.reset();
        connection.reset();
        server = std::make_unique<FakeServer>(script);
        ASSERT_TRUE(server->started()) << server->verdict();
        connection = std::make_unique<TestConnection>(server->port(), sslconfig, timeout);
        in = std::make_unique<zorvo::InStream>(connection.get());
        out = std::make_unique<zorvo::OutStream>(connection.get());
    }

    std::unique_ptr<FakeServer> server;
    std::unique_ptr<TestConnection> connection;
    std::unique_ptr<zorvo::InStream> in;
    std::unique_ptr<zorvo::OutStream> out;
};

}  // namespace zorvo_test
