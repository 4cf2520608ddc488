// The client facts the login sends, against what the system reports.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ClientFacts.h"

using namespace zorvo;

namespace {

// Each fact ends with the 0 character that the login sends with it.
std::string withoutTrailingZero(const std::wstring& fact) {
    EXPECT_FALSE(fact.empty());
    if (fact.empty()) return {};
    EXPECT_EQ(fact.back(), L'\0');
    return std::string(fact.begin(), fact.end() - 1);
}

}  // namespace

TEST(ClientFacts, UserMachineAndProgram) {
    EXPECT_EQ(withoutTrailingZero(getUserName()), getpwuid(getuid())->pw_name);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(withoutTrailingZero(getMachineName()), std::string(host).substr(0, 64));
    std::ifstream comm("/proc/self/comm");
    std::string word;
    comm >> word;
    EXPECT_EQ(withoutTrailingZero(getExecutableName()), word.substr(word.find_last_of("/\\") + 1));
}

TEST(ClientFacts, LibraryPathIsTheDirectoryOfTheLoadedFile) {
    // Linked statically here, the core is part of the test program (whose
    // path the loader may know relative to the working directory).
    const std::string dir = getLibraryPath();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(std::filesystem::equivalent(dir, std::filesystem::read_symlink("/proc/self/exe").parent_path()));
}
