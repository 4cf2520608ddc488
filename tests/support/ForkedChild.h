// ForkedChild: runs a piece of the test in a forked child process, for
// scenarios that block, end or take over the process (a gateway server that
// runs until the server stops it). The child's standard output goes to a
// file, which the parent can wait on; the child's exit status is the
// body's result. A child still running at destruction is killed.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "transport_fixture.h"

namespace zorvo_test {

class ForkedChild {
public:
    ForkedChild(const std::string& output, const std::function<int()>& body) : m_output(output) {
        m_pid = fork();
        if (m_pid == 0) {
            // A fresh stream, so that wide output is not refused by the byte
            // orientation the test runner gave the inherited one.
            if (std::freopen(output.c_str(), "w", stdout) == nullptr) _exit(90);
            std::_Exit(body());
        }
    }
    ~ForkedChild() {
        if (m_pid > 0 && m_status < 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool started() const { return m_pid > 0; }

    // Waits at most `ms` until the child's output holds `text`.
    bool printed(const std::string& text, int ms = 10000) const {
        for (int waited = 0; waited < ms; waited += 10) {
            if (tavotest::readFile(m_output).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The child's exit status (128 + the signal when one ended it), or -1
    // when it did not end within `ms`; then it is killed.
    int exitStatus(int ms = 20000) {
        if (m_status >= 0 || m_pid <= 0) return m_status;
        int status = 0;
        for (int waited = 0; waited < ms; waited += 10) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    std::string m_output;
    pid_t m_pid = -1;
    int m_status = -1;
};

}  // namespace zorvo_test
