// Runs tests/support/kdc/gss_acceptor.py, the Kerberos peer of the tests, and
// reads the lines it reports. The process is ended when the object goes.
#pragma once

#include "KdcRealm.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Starts the acceptor script as a child process with its standard output on a pipe and hands that
// output to the test line by line. The constructor waits for the first line, because the port is
// read from it. Later lines queue up in the pipe and in the buffer, so a test has to take them in
// the order the child wrote them. The destructor ends the child and closes the pipe.
extern char** environ;

class AcceptorProcess {
public:
    AcceptorProcess(const KdcRealm& realm, std::vector<std::string> options = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        std::vector<std::string> args = {"/usr/bin/python3", std::string(ZORVO_TEST_SUPPORT_DIR) + "/kdc/gss_acceptor.py",
                                         "--timeout", "30"};
        args.insert(args.end(), options.begin(), options.end());
        // This is the child's whole environment; nothing is inherited from the test process.
        std::vector<std::string> env = {"KRB5_CONFIG=" + realm.get("KRB5_CONFIG"),
                                        "KRB5_KTNAME=" + realm.get("SERVICE_KEYTAB"), "KRB5RCACHETYPE=none",
                                        "PATH=/usr/bin:/bin"};
        // The arrays point into the strings of args and env, so neither vector may change before
        // posix_spawn returns.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // While the parent kept this end open, read() could not report end of file after the
        // child's exit.
        close(out[1]);
        m_out = out[0];
        std::string first = line();
        // "PORT 40123" gives "40123"; with another first line the port stays empty and that line
        // is used up.
        if (first.rfind("PORT ", 0) == 0) m_port = first.substr(5);
    }

    ~AcceptorProcess() {
        // kill() with -1 would signal every process the test may signal, so a failed spawn must
        // not get there.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }

    AcceptorProcess(const AcceptorProcess&) = delete;
    AcceptorProcess& operator=(const AcceptorProcess&) = delete;

    // The port the acceptor listens on, empty when it did not start.
    const std::string& port() const { return m_port; }

    // The next reported line without its newline; empty after 20 s or at the end.
    std::string line() {
        // Set once per call, so output that arrives in small pieces cannot stretch the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string result = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return result;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (m_out < 0 || left.count() <= 0) return {};
            pollfd p = {m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[512];
            ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) return {};
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_port;
    std::string m_buffer;
};
