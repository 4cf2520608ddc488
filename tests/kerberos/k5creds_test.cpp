// Logins against the test KDC: a password, a key table, wrong secrets and bad
// names, with the texts a caller sees; and service principal names.
#include "k5creds.h"
#include "gssload.h"
#include "tavoconnectgssc.h"

#include "KerberosTest.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Exercises s_acquireTGT against the test realm and TAVOconnectGeneratePrincipalName on plain
// strings. The login tests take users, passwords and key tables from the realm's settings, and
// judge by the result, the KRB5CCNAME variable and the error text. A password that is null or
// empty hands the login over to a key table. The name tests need no KDC and therefore no fixture.
// The error text is shared by these calls, so each test reads it before the next failure replaces
// it.
class KerberosLogin : public KerberosTest {};

// Login failures come from the Kerberos library and not from the GSS-API, so both statuses at the
// end of the text are 0.
const char* const kStatusesZero = ", maj_stat = 0, min_stat = 0";

TEST_F(KerberosLogin, PasswordFillsTheMemoryCacheAndLeavesTheCallersBuffer) {
    std::string password = realm.get("PASSWORD_USER_PASSWORD");
    // A second copy to compare with: the login gets a pointer into the first string, so wiping the
    // password in place would show.
    const std::string before = password;
    ASSERT_EQ(s_acquireTGT(realm.get("PASSWORD_USER").c_str(), password.c_str(), nullptr), 1)
        << TAVOconnectGetErrorString(nullptr);
    EXPECT_EQ(password, before);
    ASSERT_NE(getenv("KRB5CCNAME"), nullptr);
    // The login names its cache through the environment, where the GSS-API looks for credentials
    // later. A MEMORY cache lives in this process and leaves no file behind.
    EXPECT_STREQ(getenv("KRB5CCNAME"), "MEMORY:cache");
}

TEST_F(KerberosLogin, PasswordInReadOnlyMemoryIsAccepted) {
    // The password sits on a read-only page: any write to it would crash here.
    const std::string secret = realm.get("PASSWORD_USER_PASSWORD");
    // Protection applies to whole pages, so one full page is mapped for the short password.
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Mapped writable at first because the password must still be copied in; mprotect takes the
    // write permission away afterwards.
    void* page = mmap(nullptr, static_cast<size_t>(pageSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    memcpy(page, secret.c_str(), secret.size() + 1);
    ASSERT_EQ(mprotect(page, static_cast<size_t>(pageSize), PROT_READ), 0);
    const std::string user = realm.get("PASSWORD_USER");
    EXPECT_EQ(s_acquireTGT(user.c_str(), static_cast<const char*>(page), nullptr), 1) << TAVOconnectGetErrorString(nullptr);
    // The failing path is run with the page still in place, and the next check shows that the
    // stored password is unchanged.
    EXPECT_EQ(s_acquireTGT(user.c_str(), "definitely-not-the-password", nullptr), 0);
    EXPECT_STREQ(static_cast<const char*>(page), secret.c_str());
    munmap(page, static_cast<size_t>(pageSize));
}

TEST_F(KerberosLogin, KeyTableLogsInWhenThePasswordIsEmpty) {
    const std::string keytab = realm.get("KEYTAB_USER_KEYTAB");
    EXPECT_EQ(s_acquireTGT(realm.get("KEYTAB_USER").c_str(), "", keytab.c_str()), 1) << TAVOconnectGetErrorString(nullptr);
    // A null password counts like an empty one, and the key table may be given as a bare path or
    // with the FILE: prefix.
    EXPECT_EQ(s_acquireTGT(realm.get("KEYTAB_USER").c_str(), nullptr, ("FILE:" + keytab).c_str()), 1)
        << TAVOconnectGetErrorString(nullptr);
}

TEST_F(KerberosLogin, FailuresNameTheStepAndTheLibrarysReason) {
    const std::string alice = realm.get("PASSWORD_USER");
    const std::string carol = realm.get("PREAUTH_USER");
    const std::string dave = realm.get("STALE_KEYTAB_USER");
    const std::string stale = realm.get("STALE_KEYTAB");
    const std::string missing = std::string(ZORVO_KDC_DIR) + "/no-such.keytab";
    // The password is a plain pointer so that null and "" remain different cases. An empty keytab
    // stands for none and is turned into null at the call.
    struct Case {
        std::string user;
        const char* password;
        std::string keytab;
        std::string begins;
    } cases[] = {
        {alice, "wrong", "", "Kerberos error getting initial credentials with password (password incorrect); "},
        // A realm that requires pre-authentication refuses it instead.
        {carol, "wrong", "", "Kerberos error getting initial credentials with password (password incorrect); "},
        {"nobody", "pw", "", "Kerberos error getting initial credentials with password; Client not found in Kerberos database"},
        {"a@b@c", "pw", "", "Kerberos error parsing name a@b@c; "},
        {dave, nullptr, stale, "Kerberos error getting initial credentials with keytable (key incorrect); "},
        {dave, "", missing, "Kerberos error getting initial credentials with keytable; "},
        // No password and no key table: the realm's default key table, which does not exist.
        {dave, nullptr, "", "Kerberos error getting initial credentials with keytable; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + c.begins);
        EXPECT_EQ(s_acquireTGT(c.user.c_str(), c.password, c.keytab.empty() ? nullptr : c.keytab.c_str()), 0);
        std::string text = TAVOconnectGetErrorString(nullptr);
        EXPECT_EQ(text.rfind(c.begins, 0), 0u) << text;
        // Guards the subtraction below: with a shorter text it would wrap around and substr would
        // throw.
        ASSERT_GE(text.size(), strlen(kStatusesZero));
        EXPECT_EQ(text.substr(text.size() - strlen(kStatusesZero)), kStatusesZero) << text;
    }
}

TEST_F(KerberosLogin, AMissingUserNameIsRefusedBeforeKerberos) {
    // The cast gives both elements the same type, without which the list could not be deduced.
    for (const char* user : {static_cast<const char*>(nullptr), ""}) {
        // Reset each time, so that the 1 found below was set by this very call.
        dwConnectionError = 0;
        EXPECT_EQ(s_acquireTGT(user, "pw", nullptr), 0);
        EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "Bad username/password/keytable arguments, maj_stat = 0, min_stat = 0");
        EXPECT_EQ(dwConnectionError, 1);
    }
}

// Whether this machine's own name resolves from the hosts file, so that the
// test never sends a query off the machine.
bool ownNameIsLocal(std::string& name) {
    // Zero-filled and offered one byte short, so the name is terminated even if gethostname cuts
    // it off.
    char own[256] = {};
    if (gethostname(own, sizeof own - 1) != 0) return false;
    name = own;
    std::ifstream hosts("/etc/hosts");
    std::string word;
    // Names can stand in any column after the address, so the file is read word by word. If it
    // cannot be opened, the loop does not run and the answer is false.
    while (hosts >> word)
        if (word == name) return true;
    return false;
}

std::string generate(const char* address, const char* type, const char* product, int size, int* result) {
    std::string a = address, t = type, p = product;
    // Holds at least one byte, while the size is passed on unchanged, so that 0 and -5 can be
    // tried with a valid pointer. The filler is not zero, so the terminator has to come from the
    // function.
    std::string out(static_cast<size_t>(size > 0 ? size : 1), '\x7f');
    *result = TAVOconnectGeneratePrincipalName(a.data(), t.data(), p.data(), out.data(), size);
    // An empty string stands for failure; callers look at result to be sure.
    return *result ? std::string(out.c_str()) : std::string();
}

TEST(GeneratePrincipalName, BuildsTheNameForEachServerType) {
    struct Case {
        const char* address;
        const char* type;
        const char* product;
        const char* name;
    } cases[] = {
        {"127.0.0.2", "1", "TAVO", "tavo/127.0.0.2"},
        {"127.0.0.2", "2xyz", "Tavo", "tavo/127.0.0.2"},
        {"127.0.0.2", "0", "TaVo", "tavo127"},
        {"::1", "1", "DB", "db/::1"},
    };
    for (const Case& c : cases) {
        int result = -1;
        EXPECT_EQ(generate(c.address, c.type, c.product, 64, &result), c.name);
        EXPECT_EQ(result, 1);
    }
}

TEST(GeneratePrincipalName, LoopbackNamesMeanThisMachine) {
    std::string own;
    if (!ownNameIsLocal(own)) GTEST_SKIP() << "this machine's name is not in /etc/hosts";
    addrinfo hints = {};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    ASSERT_EQ(getaddrinfo(own.c_str(), nullptr, &hints, &found), 0);
    // Copied before freeaddrinfo, which frees the canonical name along with the list.
    std::string fqdn = found->ai_canonname ? found->ai_canonname : "";
    freeaddrinfo(found);
    // Type 1 uses the full name in lower case, type 0 the first label in upper case: a host
    // Node.zorvo.test would give tavo/node.zorvo.test and tavoNODE. A name without a dot is taken
    // whole.
    std::string lower = fqdn, upperLabel = fqdn.substr(0, fqdn.find('.'));
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    for (char& ch : upperLabel) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));

    for (const char* loopback : {"127.0.0.1", "localhost", "LOCALHOST"}) {
        int result = 0;
        EXPECT_EQ(generate(loopback, "1", "Tavo", 256, &result), "tavo/" + lower) << loopback;
        EXPECT_EQ(generate(loopback, "0", "Tavo", 256, &result), "tavo" + upperLabel) << loopback;
    }
}

TEST(GeneratePrincipalName, RefusesBadArgumentsWithTheirTexts) {
    int result = -1;
    // "tavo/127.0.0.2" is 14 characters: 15 bytes fit, 14 do not.
    EXPECT_EQ(generate("127.0.0.2", "1", "tavo", 15, &result), "tavo/127.0.0.2");
    // One byte short is refused rather than cut, since a shortened principal would name another
    // service.
    EXPECT_EQ(generate("127.0.0.2", "1", "tavo", 14, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "OutName buffer size too small.");
    generate("127.0.0.2", "1", "tavo", 0, &result);
    EXPECT_EQ(result, 0);
    generate("127.0.0.2", "1", "tavo", -5, &result);
    EXPECT_EQ(result, 0);

    generate("127.0.0.2", "3", "tavo", 64, &result);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "Invalid ServerType argument value to GeneratePrincipalName()");
    // An empty type has no first character to choose by, so it is refused like the unknown 3.
    generate("127.0.0.2", "", "tavo", 64, &result);
    EXPECT_EQ(result, 0);

    // Called directly because generate builds strings from its arguments and cannot pass a null
    // pointer. Each pointer is then left out in turn, the output buffer included.
    char name[] = "127.0.0.2", type[] = "1", product[] = "tavo", out[64];
    char* none = nullptr;
    EXPECT_EQ(TAVOconnectGeneratePrincipalName(none, type, product, out, 64), 0);
    EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "Missing argument to TAVOconnectGeneratePrincipalName()");
    EXPECT_EQ(TAVOconnectGeneratePrincipalName(name, none, product, out, 64), 0);
    EXPECT_EQ(TAVOconnectGeneratePrincipalName(name, type, none, out, 64), 0);
    EXPECT_EQ(TAVOconnectGeneratePrincipalName(name, type, product, none, 64), 0);
}

}  // namespace
