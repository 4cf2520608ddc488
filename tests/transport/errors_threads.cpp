// Error texts under threads: each connection's text is built in its own
// storage, and the text and code of calls without a handle are the calling
// thread's own, so two threads failing at once never see each other's.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tavoconnectgssc.h"
#include "transport_fixture.h"
#include "transport_pair.h"

using namespace tavotest;

namespace {

constexpr int kRounds = 20000;

}  // namespace

TEST(ErrorThreads, ConnectionTextsStayWithTheirConnection) {
  // Receives on one time out at once; on the other they see the peer gone.
  Pair timingOut, disconnected;
  ASSERT_NE(timingOut.pc, nullptr);
  ASSERT_NE(disconnected.pc, nullptr);
  disconnected.closePeer();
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
