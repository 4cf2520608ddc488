// TLS fixtures of the transport tests: certificates made at test time by
// make_test_certs.sh, and real `openssl s_server` / `s_client` peers on
// 127.0.0.1, always killed when the fixture ends.
#pragma once

#include <stdio.h>

#include <memory>
#include <sstream>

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

// The inode of the socket listening on 127.0.0.1:port, read from the
// kernel's socket table (so no connection is spent on probing); empty when
// none listens.
inline std::string listeningInode(int port) {
  char local[32];
  snprintf(local, sizeof local, "0100007F:%04X", port);
  std::istringstream table(readFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localAddress, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> localAddress >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (localAddress == local && state == "0A") return inode;
  }
  return "";
}

// True when process pid holds the socket with this inode, so a listener on
// the port is known to be that process's and not another test's.
inline bool ownsSocket(pid_t pid, const std::string& inode) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  std::string want = "socket:[" + inode + "]";
  while (dirent* e = readdir(d)) {
    char target[128];
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, (size_t)n) == want) found = true;
  }
  closedir(d);
  return found;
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
        std::string inode = listeningInode(port_);
        if (!inode.empty() && ownsSocket(child->pid(), inode)) {
          child_ = std::move(child);
          break;
        }
        if (child->exited()) break;  // it could not bind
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
