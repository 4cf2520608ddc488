// StreamTestConnection: what the request and reply streams need of a
// connection, over a real device, for the stream tests, the reply stream's
// fuzz target and its benchmark (the real connection implements the same
// interface with its session around it).
#pragma once

#include "Device.h"
#include "LogFileStream.h"
#include "StreamConnection.h"

namespace zorvo_test {

class StreamTestConnection : public zorvo::StreamConnection {
public:
    // Connects to 127.0.0.1:port through the secure socket (plain, TLS with
    // `sslconfig`, or the plain socket with "tcp"), with a time-out of
    // `timeout` seconds (-1: none).
    explicit StreamTestConnection(int port, const wchar_t* sslconfig = nullptr, int timeout = 10)
        : device(L"127.0.0.1", port, sslconfig) {
        device.setTimeout(timeout);
        device.connect();
    }
    // A connection on a socket that a listening device accepted (the
    // gateway's side), or any other socket; the device takes it over.
    explicit StreamTestConnection(zorvo::Socket* socket) : device(socket) {}

    zorvo::Device* streamDevice() override { return &device; }
    zorvo::LogFileStream* streamLog() override { return &log; }
    const wchar_t* streamJobNumber() override { return L"4711"; }
    zorvo::TAVOLocale streamLocale() const override { return zorvo::Unicode; }
    bool streamCompactDouble() const override { return false; }
    bool isClosed() const override { return device.isClosed(); }
    void close() override {
        ++closes;
        device.close();
    }
    int getNewSequenceNumber() override { return sequence += 2; }
    zorvo::StreamGateway* get_gateway() override { return gateway; }

    zorvo::Device device;
    // Off until a test opens a file.
    zorvo::LogFileStream log;
    // The last sequence number drawn.
    int sequence = -1;
    int closes = 0;
    // Not owned; null: server requests cannot be served.
    zorvo::StreamGateway* gateway = nullptr;
};

}  // namespace zorvo_test
