// What the cursor tests share: the known-answer reply bodies of
// tests/data/cursor (made by make_descriptions.py there) loaded into a reply
// reader, the text form of a description, and CursorSession, a connection
// logged in to the scripted fake server with a cursor on it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BufferReader.h"
#include "Connection.h"
#include "FakeServer.h"
#include "HexText.h"
#include "ReceivedBytes.h"
#include "dbapi/Cursor.h"
#include "zorvocore/Variable.h"

namespace zorvo_test {

// The hex of the body named `name` in descriptions.tsv (empty when absent).
inline std::string replyHex(const std::string& name) {
    std::ifstream in(ZORVO_TEST_DATA_DIR "/cursor/descriptions.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + "\t", 0) == 0) return line.substr(name.size() + 1);
    }
    ADD_FAILURE() << "no reply body " << name;
    return {};
}

// `reader` holds the body named `name` as a received reply, positioned at
// its first item.
inline void loadReply(zorvo::BufferReader& reader, const std::string& name) {
    const std::vector<unsigned char> body = fromHex(replyHex(name));
    loadReceived(reader, body.data(), body.size());
}

// A description as text, one line per column: its seven items joined by
// '|', none as "-" (a none description is "none").
inline std::string describe(const zorvo::Variable* d) {
    if (d == nullptr) return "null";
    if (d->is_none()) return "none";
    std::string out;
    for (size_t i = 0; i < d->get_length(); ++i) {
        const zorvo::Variable* row = d->get_array_item(i);
        for (size_t k = 0; k < row->get_length(); ++k) {
            const zorvo::Variable* v = row->get_array_item(k);
            if (k) out += '|';
            if (v->is_none()) {
                out += '-';
            } else if (v->get_type() == zorvo::Variable::INT64) {
                out += std::to_string(v->get_int64());
            } else {
                for (wchar_t c : v->get_wstring()) out += static_cast<char>(c);
            }
        }
        out += '\n';
    }
    return out;
}

// The handshake and login steps: the server speaks `protocol` (one byte),
// is a Unicode server with compact doubles, and grants `negotiated`
// features.
inline std::string loginSteps(int protocol = 69, int negotiated = 32) {
    char version[3];
    std::snprintf(version, sizeof version, "%02X", protocol & 0xFF);
    std::string s = R"({"op": "expect", "type": "HS", "seq": 1},)";
    s += R"({"op": "reply", "hex": ")" + std::string(version) + R"(000300"},)";
    s += R"({"op": "expect", "type": "CN", "seq": 3, "items": [)";
    for (int i = 0; i < 12; ++i) s += i ? R"(, ["any"])" : R"(["any"])";
    s += "]},";
    s += R"({"op": "reply", "items": [["text", "TAVO Server Version 2024.1.0 (Build 5)|/opt/srv"], ["int", 1],
            ["int", 9], ["int", 1], ["str", "4711"], ["str", "x"], ["int", )" +
         std::to_string(negotiated) + "]]}";
    return s;
}

struct CoreObjectRelease {
    void operator()(zorvo::CoreObject* o) const {
        if (o != nullptr) o->decrement_reference_count();
    }
};
using ConnectionPtr = std::unique_ptr<zorvo::Connection, CoreObjectRelease>;
using CursorPtr = std::unique_ptr<zorvo::Cursor, CoreObjectRelease>;

// A connection logged in to the scripted fake server with a cursor on it.
// The script begins with a handshake and a login whose credentials are not
// examined (the connection tests check those); the cursor's first request
// then has sequence number 5 and its first new statement id is 1.
class CursorSession : public ::testing::Test {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }

    // Starts the fake server with the login and then `steps` (JSON steps
    // without the brackets), logs in with the feature modifier `features`
    // and opens the cursor.
    void start(const std::string& steps, int protocol = 69, const std::wstring& features = L"",
               int negotiated = 32) {
        server = std::make_unique<FakeServer>("[" + loginSteps(protocol, negotiated) +
                                              (steps.empty() ? "" : "," + steps) + "]");
        ASSERT_TRUE(server->started()) << server->verdict();
        ASSERT_NO_THROW(connection->connect(L"127.0.0.1", server->port(), L"USER", L"_SYSTEM", L"SYS", 10, false,
                                            L"", nullptr, true, 0, features))
            << server->verdict();
        cursor.reset(new zorvo::Cursor(connection.get()));
    }

    ConnectionPtr connection{zorvo::Connection::createConnection()};
    std::unique_ptr<FakeServer> server;
    CursorPtr cursor;
};

}  // namespace zorvo_test
