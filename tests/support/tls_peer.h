// TLS fixtures of the transport tests: certificates made at test time by
// make_test_certs.sh, and real `openssl s_server` / `s_client` peers on
// 127.0.0.1, always killed when the fixture ends.
#pragma once

#include <stdio.h>

#include <memory>

#include <string>
#include <vector>

#include "transport_fixture.h"

namespace tavotest {

// The certificates of make_test_certs.sh in a temporary directory.
class TestCerts {
 public:
  TestCerts() {
    std::string cmd = std::string("sh '") + ZORVO_TEST_SUPPORT_DIR + "/make_test_certs.sh' '" +
                      dir_.path() + "' >/dev/null 2>&1";
    ok_ = system(cmd.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::string operator()(const std::string& name) const { return dir_.file(name); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  bool ok_ = false;
};

// True when 127.0.0.1:port is in the listening state (read from the kernel's
// socket table, so no connection is spent on probing).
inline bool isListening(int port) {
  char want[16];
  snprintf(want, sizeof want, ":%04X ", port);
  std::string table = readFile("/proc/net/tcp");
  size_t at = 0;
  while ((at = table.find(want, at)) != std::string::npos) {
    // local_address is the second column; the state follows the remote one.
    size_t state = table.find(' ', table.find(' ', at + 1) + 1);
    if (state != std::string::npos && table.compare(state + 1, 2, "0A") == 0 &&
        table.compare(at - 8, 8, "0100007F") == 0)
      return true;
    at += 1;
  }
  return false;
}

// `openssl s_server` on 127.0.0.1 with the given extra arguments.
class TlsServer {
 public:
  // brief: the one-line connection summary ("Protocol version: ..."); without
  // it the server takes commands on its input ("Q" ends the session).
  TlsServer(const TempDir& dir, const std::vector<std::string>& extra, bool brief = true) {
    for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
      port_ = unusedPort();
      std::vector<std::string> argv = {"openssl", "s_server", "-accept",
                                       "127.0.0.1:" + std::to_string(port_)};
      if (brief) argv.push_back("-brief");
      argv.insert(argv.end(), extra.begin(), extra.end());
      output_ = dir.file("s_server." + std::to_string(port_) + ".out");
      auto child = std::make_unique<Child>(argv, output_);
      for (int waited = 0; waited < 5000; waited += 10) {
        if (isListening(port_)) {
          child_ = std::move(child);
          break;
        }
        if (child->output().find("bind") != std::string::npos) break;
        usleep(10000);
      }
    }
  }
  bool ok() const { return child_ != nullptr; }
  std::string port() const { return std::to_string(port_); }
  std::string output() const { return child_ ? child_->output() : ""; }
  bool waitFor(const std::string& text, int ms = 10000) const {
    return child_ && child_->waitFor(text, ms);
  }
  void write(const std::string& text) {
    if (child_) child_->write(text);
  }
  void kill() {
    if (child_) child_->kill();
  }

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
  std::string output_;
};

}  // namespace tavotest
