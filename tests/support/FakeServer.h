// FakeServer: runs the scripted fake server (fake_server.py) for a test.
// The script is the JSON list of steps that README.md describes; the
// server listens on a port of its own choosing (or connects out to one),
// and at the end reports PASS or what went wrong with a hex dump of what
// arrived. Used by every test that talks to the server over a socket.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "transport_fixture.h"

namespace zorvo_test {

class FakeServer {
public:
    struct Options {
        // TLS: the server's certificate chain and key (PEM); with `tlsCa`
        // a listening server asks for a client certificate, and a
        // connecting one checks the peer's certificate against it.
        std::string tlsCert, tlsKey, tlsCa;
        // "host:port" to connect to instead of listening.
        std::string connect;
        // Unix socket path that the shared-memory stand-in library connects
        // to (its SHM_STANDIN_SOCKET), for scripts with "shm_handover".
        std::string shmSocket;
        // Seconds each wait of the script may take.
        double timeout = 10;
    };

    // Starts the server with `script` and waits until it is listening (or
    // connected). started() tells whether it is.
    explicit FakeServer(const std::string& script) : FakeServer(script, Options()) {}
    FakeServer(const std::string& script, const Options& options) {
        const std::string scriptFile = m_dir.file("script.json");
        m_output = m_dir.file("verdict.txt");
        tavotest::writeFile(scriptFile, script);
        std::vector<std::string> argv = {"python3", ZORVO_TEST_SUPPORT_DIR "/fake_server.py", "--script", scriptFile,
                                         "--timeout", std::to_string(options.timeout)};
        auto add = [&argv](const char* flag, const std::string& value) {
            if (!value.empty()) {
                argv.push_back(flag);
                argv.push_back(value);
            }
        };
        add("--tls-cert", options.tlsCert);
        add("--tls-key", options.tlsKey);
        add("--tls-ca", options.tlsCa);
        add("--connect", options.connect);
        add("--shm-socket", options.shmSocket);
        m_child = std::make_unique<tavotest::Child>(argv, m_output);
        for (int waited = 0; waited < 10000; waited += 5) {
            const std::string out = tavotest::readFile(m_output);
            const size_t at = out.find("PORT ");
            if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
                m_port = std::stoi(out.substr(at + 5));
                break;
            }
            if (out.find("CONNECTED\n") != std::string::npos || m_child->exited()) {
                m_connected = out.find("CONNECTED\n") != std::string::npos;
                break;
            }
            usleep(5000);
        }
    }
    ~FakeServer() = default;
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    bool started() const { return m_port > 0 || m_connected; }
    int port() const { return m_port; }

    // Waits at most `ms` for the script to end; success when it passed,
    // else a failure carrying the server's verdict and dump. A script that
    // has not ended by then is stopped and fails.
    ::testing::AssertionResult passed(int ms = 20000) {
        for (int waited = 0; !m_child->exited() && waited < ms; waited += 5)
            usleep(5000);
        if (!m_child->exited()) {
            m_child->kill();
            return ::testing::AssertionFailure() << "fake server still running after " << ms << " ms:\n"
                                                 << verdict();
        }
        const std::string out = verdict();
        if (out.find("\nPASS\n") != std::string::npos || out.rfind("PASS\n", 0) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "fake server:\n" << out;
    }

    // Everything the server printed: its port line, then PASS or the
    // failed step with a dump.
    std::string verdict() const { return tavotest::readFile(m_output); }

private:
    tavotest::TempDir m_dir;
    std::string m_output;
    std::unique_ptr<tavotest::Child> m_child;
    int m_port = 0;
    bool m_connected = false;
};

}  // namespace zorvo_test
