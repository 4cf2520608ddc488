// The gateway server under load: a hundred server connections at once to one
// gateway, each running a hundred requests, half of them calling into the
// test host. Every reply must be right, every worker must end, and every
// host count must be back at its baseline.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Gateway.h"
#include "GatewayPeer.h"
#include "GatewayRun.h"
#include "ListReader.h"
#include "TestHost.h"

using namespace zorvo;
using namespace zorvo_test;

namespace {

// Each client thread holds one conversation with a shared gateway and hands back a text, so a
// failure names its client and request while the assertions stay on the main thread. The test
// joins the clients, waits for the gateway's workers to finish, stops it, and only then compares
// the host's records with totals derived from these two constants. kRequests has to stay even for
// the halved package total to hold.
constexpr int kConnections = 100;
constexpr int kRequests = 100;

// One conversation; returns what went wrong, empty when all was right.
std::string converse(int port, int client) {
    GatewayPeer peer(port);
    if (!peer.connected()) return "cannot connect";
    auto fail = [&](const std::string& what, int seq) {
        return "client " + std::to_string(client) + ", request " + std::to_string(seq) + ": " + what;
    };
    GatewayPeer::Reply reply = peer.connect(2, false);
    if (!reply.ok || reply.type != "Y0" || reply.seq != 2) return fail("no CONNECT reply", 2);
    for (int i = 0; i < kRequests; ++i) {
        // CONNECT used 2, so requests take the even numbers from 4 (i = 0) to 202 (i = 99), below
        // the 1000 of the closing request.
        const int seq = 4 + 2 * i;
        const bool load = i % 2 == 0;
        // Client and request number together make the name unique across threads, for example
        // c3-10, which lets the test detect a lost or doubled load.
        const std::wstring name = L"c" + std::to_wstring(client) + L"-" + std::to_wstring(i);
        if (load)
            peer.request("YP", seq, [&](BufferWriter& w) {
                w.set(std::wstring(L"1"));
                w.set(name);
            });
        else
            peer.request("YQ", seq);
        reply = peer.read();
        if (!reply.ok) return fail("no reply", seq);
        if (reply.seq != seq) return fail("sequence number " + std::to_string(reply.seq), seq);
        if (reply.type != (load ? "YP" : "YQ")) return fail("reply type " + reply.type, seq);
        if (load && !reply.body.empty()) return fail("a body in the YP reply", seq);
        if (!load) {
            ListReader body(reply.body.data(), reply.body.size(), Unicode);
            if (body.getWideString() != L"load" || !body.isEnd()) return fail("wrong server name", seq);
        }
    }
    peer.request("Y4", 1000);
    reply = peer.read();
    if (!reply.ok || reply.type != "Y4") return fail("no DISCONNECT reply", 1000);
    // After the DISCONNECT reply a further read must fail; another reply here would be an error.
    if (peer.read().ok) return fail("the gateway did not close", 1000);
    return "";
}

using GatewayLoadTest = HostScenario;

TEST_F(GatewayLoadTest, AHundredConnectionsAtOnceAreServedCompletely) {
    signal(SIGPIPE, SIG_IGN);
    GatewayRun gateway(L"", L"load");
    ASSERT_TRUE(gateway.listening());

    // Sized before the threads start, so each one writes only its own element and no lock or
    // reallocation is involved.
    std::vector<std::string> outcome(kConnections);
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c)
        clients.emplace_back([&, c] { outcome[c] = converse(gateway.port(), c); });
    for (auto& client : clients) client.join();
    for (const std::string& problem : outcome) EXPECT_EQ(problem, "");

    // A client can see its connection end before the worker has left the active count, so this
    // polls every 10 ms for up to about 10 seconds.
    bool idle = false;
    for (int waited = 0; waited < 10000 && !idle; waited += 10) {
        idle = Gateway::getActiveThreadCount() == 0;
        if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(idle) << Gateway::getActiveThreadCount() << " workers still running";
    EXPECT_TRUE(gateway.stop());

    std::set<std::wstring> loaded;
    for (const auto& [name, system] : host.packages()) {
        EXPECT_FALSE(system);
        EXPECT_TRUE(loaded.insert(name).second) << "loaded twice";
    }
    // Even i loads a package, so 100 clients with 50 loads each give 5000 distinct names.
    EXPECT_EQ(loaded.size(), static_cast<size_t>(kConnections * kRequests / 2));
    EXPECT_EQ(host.calls(INITIALIZE_THREAD), kConnections);
    EXPECT_EQ(host.calls(TERMINATE_THREAD), kConnections);
    EXPECT_EQ(host.calls(REGISTER_OUTPUT_REDIRECT), kConnections);
    EXPECT_EQ(host.calls(UNREGISTER_OUTPUT_REDIRECT), kConnections);
}

}  // namespace
