// Helpers of the exported-interface tests that talk to the fake server: the
// handshake and login steps of a scripted server, the arguments of
// zorvocore_createConnection, owned handles and values, and the check of a
// failed call's last error (ExpectFailure.h). Only the public header set is used, as a binding
// would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ExpectFailure.h"
#include "FakeServer.h"
#include "zorvocore/zorvocore.h"

namespace exported_test {

struct HandleReleased {
    void operator()(zorvo::CoreObject* object) const { zorvocore_decrementReferenceCount(object); }
};
using Handle = std::unique_ptr<zorvo::CoreObject, HandleReleased>;

// The script steps of a handshake and a login that the server accepts. The
// credentials and client facts are matched as any item: their bytes are the
// connection tests' business.
struct LoginSteps {
    std::string handshakeReply = "45000300";  // version 69, Unicode, compact doubles
    std::string ns = "USER";
    int autoCommit = 1;  // as the login sends it: 1 on, 2 off
    std::string version = "TAVO Server Version 2024.1.0 (Build 5)|/opt/srv";

    std::string steps() const {
        return R"({"op": "expect", "type": "HS", "seq": 1, "hex": "4500"},
                  {"op": "reply", "hex": ")" + handshakeReply + R"("},
                  {"op": "expect", "type": "CN", "seq": 3, "items": [["text", ")" + ns + R"("],
                      ["any"], ["any"], ["any"], ["any"], ["any"], ["bytes", "000000000000000000000000"],
                      ["any"], ["str", ""], ["int", )" + std::to_string(autoCommit) + R"(], ["int", 0], ["int", 32]]},
                  {"op": "reply", "items": [["text", ")" + version + R"("], ["int", 1], ["int", 9], ["int", 1],
                      ["str", "4711"], ["str", "x"], ["int", 32]]})";
    }
};

// The arguments of a connect call; open() makes it.
struct ConnectArgs {
    void* callback = nullptr;
    const wchar_t* host = L"127.0.0.1";
    int port = 0;
    const wchar_t* ns = L"USER";
    const wchar_t* user = L"_SYSTEM";
    const wchar_t* password = L"SYS";
    int timeout = 10;
    bool sharedMemory = false;
    const wchar_t* logfile = nullptr;
    const wchar_t* sslconfig = nullptr;
    bool autoCommit = true;
    int isolation = 0;
    const wchar_t* features = nullptr;

    Handle open() const {
        return Handle(zorvocore_createConnection(callback, host, port, ns, user, password, timeout, sharedMemory,
                                                 logfile, sslconfig, autoCommit, isolation, features));
    }
};

// A fake server running `script` (a JSON list without brackets) and a
// connection logged in to it; ok() tells whether both worked.
struct Session {
    explicit Session(const std::string& script, ConnectArgs args = ConnectArgs()) : server("[" + script + "]") {
        if (!server.started()) return;
        args.port = server.port();
        connection = args.open();
    }
    bool ok() const { return connection != nullptr; }
    // What went wrong when ok() is false.
    std::string why() const {
        return narrow(zorvocore_getLastError()->errorMessage) + "\n" + server.verdict();
    }

    zorvo_test::FakeServer server;
    Handle connection;
};

}  // namespace exported_test
