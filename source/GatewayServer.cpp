// The gateway server (see Gateway.h): start-up checks, the passphrase, the
// accept loop with its one-second wait, the worker-thread tables, the normal
// stop and the stop by an interrupt signal.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwchar>
#include <iostream>
#include <map>
#include <thread>

#include "CoreException.h"
#include "Device.h"
#include "Gateway.h"
#include "HostAddress.h"
#include "LogFileStream.h"
#include "SSLConfigReader.h"
#include "Socket.h"

namespace zorvo {

std::atomic<bool> Gateway::m_terminate_listener{false};
std::atomic<bool> Gateway::m_update_thread_map{false};
std::atomic<Device*> Gateway::server{nullptr};

namespace {

// The worker tables under their one mutex. Allocated once and never
// destroyed: a SHUTDOWN without stop flag ends the process with exit() while
// the accept loop and other workers may still use them.
struct ThreadTables {
    std::mutex lock;
    std::map<std::thread::id, std::thread*> activeThreadObject;
    std::map<std::thread::id, bool> activeThreadStatus;
};

ThreadTables& tables() {
    static ThreadTables* const instance = new ThreadTables;
    return *instance;
}

// Set by the interrupt handler, taken by the accept loop.
std::atomic<bool> s_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag is set in a signal handler");

// Installs the interrupt handler for the loop's life and restores the
// previous disposition afterwards.
class InterruptHandler {
public:
    InterruptHandler() {
        struct sigaction action {};
        action.sa_handler = &Gateway::handleInterrupt;
        sigemptyset(&action.sa_mask);
        m_installed = sigaction(SIGINT, &action, &m_previous) == 0;
    }
    ~InterruptHandler() {
        if (m_installed) sigaction(SIGINT, &m_previous, nullptr);
    }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

private:
    struct sigaction m_previous {};
    bool m_installed = false;
};

// Forgets the listening device when the loop leaves, whatever the way.
struct ServerSlot {
    explicit ServerSlot(Device* device) { Gateway::server.store(device); }
    ~ServerSlot() { Gateway::server.store(nullptr); }
};

// Joins and forgets the workers whose ids `which` selects, in ascending id
// order. The threads are joined outside the tables' lock: a worker that is
// still finishing takes that lock to mark itself done.
template <typename Select>
void joinWorkers(Select&& which) {
    std::map<std::thread::id, std::thread*> chosen;
    {
        std::lock_guard<std::mutex> guard(tables().lock);
        auto& status = tables().activeThreadStatus;
        auto& objects = tables().activeThreadObject;
        for (auto it = objects.begin(); it != objects.end();) {
            const auto state = status.find(it->first);
            if (which(state == status.end() ? false : state->second)) {
                chosen.insert(*it);
                if (state != status.end()) status.erase(state);
                it = objects.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [id, thread] : chosen) {
        thread->join();
        delete thread;
    }
}

// One of the server's lines on the standard output. A C stream takes either
// wide or byte output for good once it has been used: the line goes the way
// the stream already runs (byte output while it has none yet), so that it
// neither is dropped nor locks the host's own output out. The texts are
// ASCII, so both ways give the same bytes.
void printLine(const std::wstring& text) {
    if (std::fwide(stdout, 0) > 0) {
        std::wcout << text << std::flush;
        return;
    }
    const std::string bytes(text.begin(), text.end());
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// The name shown in the log: a "path:password" argument shows its path only.
std::wstring shownConfiguration(const std::wstring& name) {
    std::wstring path;
    return SSLConfigReader::splitArgument(name, &path) ? path : name;
}

void startWorker(Socket* socket, const std::shared_ptr<LogFileStream>& log,
                 const std::shared_ptr<const Gateway::Passphrase>& passphrase) {
    // The tables' lock is held until the worker is recorded, so that a
    // worker that finishes at once finds its entry to mark.
    std::lock_guard<std::mutex> guard(tables().lock);
    // The socket is the worker's once its thread runs; until then (a thread
    // that cannot be started) it is freed here.
    std::unique_ptr<Socket> pending(socket);
    auto* thread = new std::thread([socket, log, passphrase] {
        try {
            Gateway gateway(nullptr, socket, log.get(), passphrase.get());
            gateway.serveNewClient();
        } catch (...) {
            // The thread ends normally whatever happened in the conversation.
        }
    });
    pending.release();
    tables().activeThreadObject[thread->get_id()] = thread;
    tables().activeThreadStatus[thread->get_id()] = true;
}

}  // namespace

std::wstring& Gateway::serverName() {
    // Never destroyed, for the same reason as the thread tables.
    static std::wstring* const name = new std::wstring;
    return *name;
}

void Gateway::markThreadFinished() {
    {
        std::lock_guard<std::mutex> guard(tables().lock);
        const auto entry = tables().activeThreadStatus.find(std::this_thread::get_id());
        if (entry != tables().activeThreadStatus.end()) entry->second = false;
    }
    m_update_thread_map = true;
}

int Gateway::getActiveThreadCount() {
    std::lock_guard<std::mutex> guard(tables().lock);
    int running = 0;
    for (const auto& entry : tables().activeThreadStatus) running += entry.second ? 1 : 0;
    return running;
}

void Gateway::handleInterrupt(int signal) {
    if (signal == SIGINT) s_interrupted.store(true);
}

int Gateway::hex_to_bin(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::shared_ptr<const Gateway::Passphrase> Gateway::get_passphrase() {
    const char* text = std::getenv("TAVO_GATEWAY_PASSPHRASE");
    if (text == nullptr || *text == '\0') return nullptr;
    auto bytes = std::make_shared<Passphrase>();
    size_t length = 0;
    while (text[length] != '\0' && length <= 2 * bytes->size()) ++length;
    if (length != 2 * bytes->size()) throw CoreException(ERROR_USAGE, L"Invalid passphrase");
    for (size_t i = 0; i < bytes->size(); ++i) {
        const int high = hex_to_bin(text[2 * i]);
        const int low = hex_to_bin(text[2 * i + 1]);
        if (high < 0 || low < 0) throw CoreException(ERROR_USAGE, L"Invalid passphrase");
        (*bytes)[i] = static_cast<byte>(high << 4 | low);
    }
    return bytes;
}

std::wstring Gateway::get_sslconfig(const std::wstring& sslconfig) {
    if (sslconfig.empty()) return {};
    if (sslconfig.size() > 4 && sslconfig.compare(0, 4, L"ssl:") == 0) return sslconfig.substr(4);
    throw CoreException(ERROR_BAD_ARG, L"invalid SSL configuration argument");
}

void Gateway::createGateway(const wchar_t* port, const wchar_t* logfile, const wchar_t* serverName,
                            const wchar_t* allowed_address, const wchar_t* sslconfig) {
    auto text = [](const wchar_t* value) { return value == nullptr ? std::wstring() : std::wstring(value); };
    const std::wstring configuration = get_sslconfig(text(sslconfig));
    std::shared_ptr<const Passphrase> passphrase = get_passphrase();
    serverLoop(text(port), text(logfile), text(serverName),
               allowed_address == nullptr ? std::wstring(L"127.0.0.1") : std::wstring(allowed_address), configuration,
               std::move(passphrase));
}

void Gateway::serverLoop(const std::wstring& port, const std::wstring& logfile, const std::wstring& name,
                         const std::wstring& allowed_address, const std::wstring& sslconfig,
                         std::shared_ptr<const Passphrase> passphrase) {
    // Shared with every worker, which may outlive the loop after an
    // interrupt.
    auto log = std::make_shared<LogFileStream>();
    serverName() = name;
    m_terminate_listener = false;
    m_update_thread_map = false;
    s_interrupted = false;
    try {
        const long number = std::wcstol(port.c_str(), nullptr, 10);
        if (number < 1 || number > 65535)
            throw CoreException(ERROR_BAD_ARG, L"invalid port: port should be > 0 and <= 65535");
        log->createLogFile(logfile);
        Device device(allowed_address, static_cast<int>(number), sslconfig.empty() ? nullptr : sslconfig.c_str());
        ServerSlot slot(&device);
        log->log((L"\nUsing ssl configuration file: " + shownConfiguration(sslconfig)).c_str());
        if (!passphrase && !is_localhost(allowed_address))
            log->log((L"\nWARNING: listening on " + allowed_address +
                      L", which is not this machine only, without a passphrase (TAVO_GATEWAY_PASSPHRASE)")
                         .c_str());
        InterruptHandler interrupt;
        device.listen(50);
        device.setTimeout(1);
        printLine(L"Gateway Server: listening on port " + std::to_wstring(number) + L"\n");

        for (;;) {
            if (s_interrupted.exchange(false)) {
                printLine(L"\nGateway Server: server shutting down\n");
                device.close();
            }
            Socket* accepted = nullptr;
            try {
                accepted = device.accept();
            } catch (const CoreException& e) {
                // A TLS handshake that failed for one client.
                if (e.wwhat().find(L"<SSL Error>") != std::wstring::npos) continue;
                throw;
            }
            if (accepted != nullptr) {
                startWorker(accepted, log, passphrase);
            } else if (m_terminate_listener) {
                device.close();
                joinWorkers([](bool) { return true; });
                try {
                    callAndDiscard(CALL_GATEWAY_PROCESS_EXIT_HANDLERS);
                } catch (const CoreException& e) {
                    log->logError(e.wwhat().c_str());
                }
                log->closeLogFile();
                return;
            } else if (m_update_thread_map.exchange(false)) {
                joinWorkers([](bool running) { return !running; });
            }
        }
    } catch (const CoreException&) {
        log->closeLogFile();
        throw;
    } catch (const std::exception& e) {
        log->closeLogFile();
        throw CoreException(ERROR_LINK_FAILURE, std::string(e.what()));
    }
}

}  // namespace zorvo
