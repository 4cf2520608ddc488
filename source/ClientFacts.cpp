// The client facts of the login message and the core library's directory.

#include "ClientFacts.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <vector>

#include "Utils.h"

namespace zorvo {

namespace {

std::wstring decoded(const std::string& utf8) {
    std::wstring wide;
    try {
        UTF8toUC2wideString(utf8, wide);
    } catch (...) {
        wide.clear();
    }
    return wide;
}

// Where the last '/' or '\' stands.
std::string::size_type lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace

std::wstring getUserName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr)
        return {};
    return decoded(found->pw_name);
}

std::wstring getMachineName() {
    char name[65] = {};
    // A name longer than the buffer is cut (glibc reports ENAMETOOLONG and
    // still fills it); the last byte stays 0.
    if (gethostname(name, 64) != 0 && name[0] == '\0') return {};
    return decoded(name);
}

std::wstring getExecutableName() {
    std::ifstream comm("/proc/self/comm");
    std::string word;
    if (!(comm >> word)) return {};
    const auto cut = lastSeparator(word);
    if (cut != std::string::npos) word.erase(0, cut + 1);
    return decoded(word);
}

std::string getLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&getLibraryPath), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    const auto cut = lastSeparator(path);
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace zorvo
