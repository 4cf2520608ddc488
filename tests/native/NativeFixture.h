// NativeFixture: a test host installed behind the extension callback, and
// a connection to the scripted fake server that did not log in (the
// gateway's kind, over a device), with a native-access object on it. The
// connection is closed before the host is checked, so that every host
// object it registered has been handed back.
#pragma once

#include <csignal>
#include <memory>
#include <string>

#include "Connection.h"
#include "Device.h"
#include "FakeServer.h"
#include "TAVO.h"
#include "TestHost.h"

namespace zorvo_test {

struct Released {
    void operator()(zorvo::CoreObject* o) const { o->decrement_reference_count(); }
};
using ConnectionPtr = std::unique_ptr<zorvo::Connection, Released>;
using TavoPtr = std::unique_ptr<zorvo::TAVO, Released>;

class NativeFixture : public HostScenario {
protected:
    void SetUp() override {
        HostScenario::SetUp();
        std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        tavo.reset();
        connection.reset();
        HostScenario::TearDown();
    }

    // Starts the fake server with `steps` (a JSON list without brackets) and
    // connects.
    void start(const std::string& steps) {
        server = std::make_unique<FakeServer>("[" + steps + "]");
        ASSERT_TRUE(server->started()) << server->verdict();
        auto* device = new zorvo::Device(L"127.0.0.1", server->port(), nullptr);
        device->setTimeout(10);
        device->connect();
        connection.reset(new zorvo::Connection(device, nullptr));
        tavo.reset(connection->createTavo());
    }
    // Closes the connection (handing the host's objects back) and checks the
    // server's verdict.
    void finish() {
        tavo.reset();
        connection.reset();
        EXPECT_TRUE(server->passed()) << server->verdict();
    }

    std::unique_ptr<FakeServer> server;
    ConnectionPtr connection;
    TavoPtr tavo;
};

}  // namespace zorvo_test
