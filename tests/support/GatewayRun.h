// GatewayRun: the gateway server started on a thread of the test process
// (Gateway::createGateway on a free loopback port), for tests and
// benchmarks whose scenario does not end the process. The destructor stops
// the server as a SHUTDOWN with a true flag would and joins the loop.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "CoreException.h"
#include "Gateway.h"
#include "tls_peer.h"

namespace zorvo_test {

// Whether some socket listens on 127.0.0.1:port, from the kernel's socket
// table: a probing connection would start a conversation of its own.
inline bool isListening(int port) { return !tavotest::listeningInode(port).empty(); }

class GatewayRun {
public:
    // Starts the server with these arguments (the port is chosen) and waits
    // until it listens or has failed.
    explicit GatewayRun(const std::wstring& logfile = L"", const std::wstring& serverName = L"srv",
                        const std::wstring& sslconfig = L"")
        : m_port(tavotest::unusedPort()) {
        const std::wstring port = std::to_wstring(m_port);
        m_loop = std::thread([this, port, logfile, serverName, sslconfig] {
            try {
                zorvo::Gateway::createGateway(port.c_str(), logfile.c_str(), serverName.c_str(), L"127.0.0.1",
                                              sslconfig.c_str());
                m_returned = true;
            } catch (const zorvo::CoreException& e) {
                m_error = e;
            }
            m_done = true;
        });
        for (int waited = 0; waited < 10000 && !m_done && !isListening(m_port); waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~GatewayRun() { stop(); }
    GatewayRun(const GatewayRun&) = delete;
    GatewayRun& operator=(const GatewayRun&) = delete;

    int port() const { return m_port; }
    bool listening() const { return !m_done && isListening(m_port); }

    // Waits for the loop to end (after a SHUTDOWN with a true flag) and
    // tells whether createGateway returned normally.
    bool join() {
        if (m_loop.joinable()) m_loop.join();
        return m_returned;
    }
    // Stops the server as SHUTDOWN with a true flag does, then joins.
    bool stop() {
        if (m_loop.joinable()) {
            zorvo::Gateway::m_terminate_listener = true;
            m_loop.join();
        }
        return m_returned;
    }
    // The error createGateway raised, once joined.
    const std::optional<zorvo::CoreException>& error() const { return m_error; }

private:
    int m_port;
    std::thread m_loop;
    std::atomic<bool> m_done{false};
    bool m_returned = false;
    std::optional<zorvo::CoreException> m_error;
};

}  // namespace zorvo_test
