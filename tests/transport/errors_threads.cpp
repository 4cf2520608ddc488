// Error texts under threads: each connection's text is built in its own
// storage, and the text and code of calls without a handle are the calling
// thread's own, so two threads failing at once never see each other's.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tavoconnectgssc.h"
#include "transport_fixture.h"

using namespace tavotest;

namespace {

// A connection whose peer is kept open (receives time out at once) or closed
// (receives see the peer disconnect at once).
struct FailingPair {
  LoopbackListener listener;
  void* pc = nullptr;
  int peer = -1;
  explicit FailingPair(bool closePeer) {
    timeval tv{5, 0};
    pc = TAVOconnectToHostPort("127.0.0.1", listener.portText().c_str(), &tv, 0, nullptr);
    peer = listener.accept();
    if (closePeer && peer >= 0) {
      close(peer);
      peer = -1;
    }
  }
  ~FailingPair() {
    TAVOconnectClose(pc);
    if (peer >= 0) close(peer);
  }
};

constexpr int kRounds = 20000;

}  // namespace

TEST(ErrorThreads, ConnectionTextsStayWithTheirConnection) {
  FailingPair timingOut(false), disconnected(true);
  ASSERT_NE(timingOut.pc, nullptr);
  ASSERT_NE(disconnected.pc, nullptr);
  struct Side {
    void* pc;
    std::string expected;
    int wrong = 0;
  } sides[] = {{timingOut.pc, "read_all:  select() timed out.  "},
               {disconnected.pc, "read_all:  peer disconnect.  "}};
  auto run = [](Side* side) {
    timeval none{0, 0};
    char buf[8];
    for (int i = 0; i < kRounds; ++i) {
      if (TAVOconnectRecv(side->pc, buf, sizeof buf, &none) != -2 ||
          TAVOconnectGetErrorString(side->pc) != side->expected ||
          std::string(TAVOconnectGetErrorString(nullptr)) != "")
        ++side->wrong;
    }
  };
  std::thread first(run, &sides[0]), second(run, &sides[1]);
  first.join();
  second.join();
  EXPECT_EQ(sides[0].wrong, 0);
  EXPECT_EQ(sides[1].wrong, 0);
}

TEST(ErrorThreads, CallsWithoutAHandleReportToTheirOwnThread) {
  // Two failing connects with different texts and codes: a refused level-10
  // name (no code) and an unresolvable service (a resolver code).
  std::atomic<int> wrong{0};
  auto unnamed = [&] {
    for (int i = 0; i < 2000; ++i) {
      if (TAVOconnectToHostPort("127.0.0.1", "1", nullptr, 10, "") != nullptr ||
          std::string(TAVOconnectGetErrorString(nullptr)).rfind("Server name not specified", 0) != 0 ||
          TAVOconnectGetErrorCode(nullptr) != -1)
        ++wrong;
    }
  };
  auto unresolvable = [&] {
    for (int i = 0; i < 2000; ++i) {
      if (TAVOconnectToHostPort("127.0.0.1", "nosuchservice", nullptr, 0, nullptr) != nullptr ||
          std::string(TAVOconnectGetErrorString(nullptr)).rfind("getaddrinfo(", 0) != 0 ||
          TAVOconnectGetErrorCode(nullptr) == -1)
        ++wrong;
    }
  };
  std::thread first(unnamed), second(unresolvable);
  first.join();
  second.join();
  EXPECT_EQ(wrong, 0);
}
