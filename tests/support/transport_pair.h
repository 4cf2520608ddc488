// A plain transport connection over loopback with the raw peer socket at
// the other end, for the transfer tests: the library's handle is closed and
// the peer socket shut when the pair goes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tavoconnectgssc.h"
#include "transport_fixture.h"

namespace tavotest {

struct Pair {
  LoopbackListener listener;
  void* pc = nullptr;
  int peer = -1;
  Pair() {
    timeval tv{5, 0};
    pc = TAVOconnectToHostPort("127.0.0.1", listener.portText().c_str(), &tv, 0, nullptr);
    peer = listener.accept();
  }
  ~Pair() {
    TAVOconnectClose(pc);
    if (peer >= 0) close(peer);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  void peerSend(const std::string& bytes) {
    ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
  }
  // Closes the peer's end: receives then see the peer disconnect at once.
  void closePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  _connection* conn() { return static_cast<_connection*>(pc); }
};

}  // namespace tavotest
