// Helpers of the device tests: text as the bytes and wide text devices take,
// the system's and the resolver's error texts as Python gives them
// (tests/data/devices/errno_texts.txt, gai_texts.txt), the message a device error carries,
// a runner that performs a check in a child process (the shared-memory
// library is loaded once per process), and the check that closing a
// listening device from another thread ends a wait in accept.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "CoreException.h"
#include "Device.h"

namespace devtest {

inline const zorvo::byte* bytes(const char* text) { return reinterpret_cast<const zorvo::byte*>(text); }

// Each byte widened to one wide character (the tests' texts are ASCII).
inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
inline std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Receives exactly `n` bytes from `device` as text.
inline std::string receiveText(zorvo::Device& device, size_t n) {
    std::string text(n, '\0');
    device.receive(reinterpret_cast<zorvo::byte*>(text.data()), n);
    return text;
}

// One "number<TAB>text" table of tests/data/devices.
inline std::wstring vectorText(const std::string& table, int number) {
    std::map<int, std::string> m;
    std::ifstream in(std::string(ZORVO_TEST_DATA_DIR) + "/devices/" + table);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            m[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
    }
    auto it = m.find(number);
    return it == m.end() ? L"(missing vector)" : zorvo::widenBytes(it->second);
}

inline std::wstring errnoText(int number) { return vectorText("errno_texts.txt", number); }
// The resolver's text for one of its codes (EAI_...).
inline std::wstring resolverText(int code) { return vectorText("gai_texts.txt", code); }

// The whole message of a device error raised from a socket code.
inline std::wstring deviceError(zorvo::ErrorCode code, int socketCode, const std::wstring& text) {
    return std::wstring(zorvo::errorText(code)) + L"; Details: Error code: " + std::to_wstring(socketCode) +
           L" Error message: " + text;
}

// Runs body in a forked child and returns the text it produced (or a note
// that the child failed).
inline std::string inChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (const zorvo::CoreException& e) {
            const std::wstring w = e.wwhat();
            out = "CoreException " + std::string(w.begin(), w.end());
        } catch (...) {
            out = "exception";
        }
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += " [child failed]";
    return result;
}

// Closes `listening` from another thread while accept waits without limit:
// the wait must end empty.
inline void expectAcceptEndsWhenClosed(zorvo::Device& listening) {
    listening.setTimeout(-1);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        listening.close();
    });
    EXPECT_EQ(listening.accept(), nullptr);
    stopper.join();
}

}  // namespace devtest
