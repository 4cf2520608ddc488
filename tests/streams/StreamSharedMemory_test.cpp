// A conversation that moves from TCP to the shared-memory channel in its
// middle, as a connection does after its login: the fake server follows it
// through the stand-in library.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "FakeServer.h"
#include "SharedMemorySocket.h"
#include "StreamDoubles.h"

namespace {

using namespace zorvo;
using zorvo_test::FakeServer;
using zorvo_test::TestConnection;

TEST(StreamSharedMemory, ExchangesGoOnAfterTheMoveToSharedMemory) {
    signal(SIGPIPE, SIG_IGN);
    tavotest::TempDir installation;
    mkdir(installation.file("bin").c_str(), 0755);
    tavotest::writeFile(installation.file("bin/libwexashm.so"), tavotest::readFile(ZORVO_SHM_STANDIN));
    chmod(installation.file("bin/libwexashm.so").c_str(), 0755);
    FakeServer::Options options;
    options.shmSocket = installation.file("shm.sock");
    // Both sides must meet at the same socket path, so the variable is set before the device makes
    // the move below.
    setenv("SHM_STANDIN_SOCKET", options.shmSocket.c_str(), 1);
    // The handover comes after reply 1 has been sent in full. Its job number and name are the ones
    // passed to establishSHMSocket, and the steps after it, with the server's own request 4, run
    // over the new channel.
    FakeServer server(R"([
        {"op": "expect", "seq": 1, "items": [["int", 5]]},
        {"op": "reply", "status": 51712, "items": [["str", "tcp"]]},
        {"op": "shm_handover", "job": 4711, "name": "SECTION"},
        {"op": "expect", "seq": 3, "items": [["int", 5]]},
        {"op": "send", "seq": 4, "type": "YU", "fill": 2000},
        {"op": "expect", "seq": 4, "type": "YQ"},
        {"op": "reply", "seq": 3, "status": 51712, "items": [["str", "shm"]]}
    ])", options);
    ASSERT_TRUE(server.started()) << server.verdict();
    TestConnection connection(server.port(), L"tcp");
    zorvo_test::TestGateway gateway(&connection);
    connection.gateway = &gateway;
    // Both streams are built once and used on either side of the move, so they must reach the
    // socket through the connection's device and not keep the TCP one.
    InStream in(&connection);
    OutStream out(&connection);
    auto exchange = [&](int seq) {
        out.writer().writeHeaderSysio(1);
        out.writer().set(5L);
        out.send(seq);
        EXPECT_EQ(in.readMessageSysio(seq, 0), 0);
        return in.reader().getAsciiString();
    };
    EXPECT_EQ(exchange(1), "tcp");
    const std::wstring dir(installation.path().begin(), installation.path().end());
    ASSERT_TRUE(connection.device.establishSHMSocket(dir, 4711, L"SECTION", &connection.log));
    // Shows that the device really changed its socket, which the replies alone would not prove.
    EXPECT_NE(dynamic_cast<SharedMemorySocket*>(connection.device.socket()), nullptr);
    EXPECT_EQ(exchange(3), "shm");
    EXPECT_EQ(gateway.bodies, std::vector<int>{2000});
    connection.device.close();
    EXPECT_TRUE(server.passed());
    // The environment belongs to the whole process, so later tests would otherwise inherit a path
    // in a deleted directory.
    unsetenv("SHM_STANDIN_SOCKET");
}

}  // namespace
