// Kerberos logins of the transport: initial credentials from a password or a
// key table, stored in the process's one in-memory credential cache, and the
// service principal names built from a host and a product.
#include "k5creds.h"

#include "dlgsskrb5.h"
#include "gssload.h"
#include "tavoconnectgssc.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The cache that KRB5CCNAME names for every Kerberos user in the process.
constexpr const char* kMemoryCache = "MEMORY:cache";

// The Kerberos context and cache, made at the first login and kept for the
// life of the process; the mutex guards their creation and every use.
std::mutex s_credsMutex;
krb5_context s_context = nullptr;
krb5_ccache s_cache = nullptr;

// Builds the one format the login errors here share. A null name leaves out the part after the
// step, so step "parsing name" with name "bob" gives "Kerberos error parsing name bob; " and then
// the library's text for the code.
std::string failureText(const char* step, const char* name, krb5_error_code code) {
    std::string text = "Kerberos error ";
    text += step;
    if (name != nullptr) {
        text += ' ';
        text += name;
    }
    text += "; ";
    text += error_message_ldr(code);
    return text;
}

// A wrong password or key shows as a reply that does not decrypt, or, in a
// realm that requires pre-authentication, as a refused pre-authentication.
bool isWrongKey(krb5_error_code code) {
    return code == KRB5KRB_AP_ERR_BAD_INTEGRITY || code == KRB5KDC_ERR_PREAUTH_FAILED;
}

std::string asciiLower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which a plain char above 127 can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string asciiUpper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Gets the credentials themselves; the caller frees principal and, on
// success, the credentials' contents.
krb5_error_code getCredentials(krb5_principal principal, const char* param, int action, krb5_creds* creds,
                               std::string& status) {
    krb5_error_code code;
    // Any action other than K5_CREDS_PASSWORD falls through to the key table branch below.
    if (action == K5_CREDS_PASSWORD) {
        // The caller's buffer is never written: the library gets a private copy,
        // which is wiped as soon as the exchange is over.
        std::vector<char> password(param, param + strlen(param) + 1);
        code = dl_krb5_get_init_creds_password(s_context, creds, principal, password.data());
        // explicit_bzero is used because a plain memset on a buffer about to be destroyed may be
        // optimized away. The size includes the terminator copied with the password.
        explicit_bzero(password.data(), password.size());
        if (code != 0)
            status = failureText(isWrongKey(code) ? "getting initial credentials with password (password incorrect)"
                                                  : "getting initial credentials with password",
                                 nullptr, code);
        return code;
    }

    krb5_keytab keytab = nullptr;
    // An empty param selects the default key table. k5_creds_init turns a null param into "", so
    // both forms end up here as not named.
    const bool named = param != nullptr && *param != '\0';
    code = named ? dl_krb5_kt_resolve(s_context, param, &keytab) : dl_krb5_kt_default(s_context, &keytab);
    if (code != 0) {
        status = named ? failureText("resolving keytable", param, code)
                       : failureText("resolving default keytable", nullptr, code);
        return code;
    }
    code = dl_krb5_get_init_creds_keytab(s_context, creds, principal, keytab);
    // The table is closed before the result is looked at, so success and failure both release it;
    // code still holds the result of the exchange.
    dl_krb5_kt_close(s_context, keytab);
    if (code != 0)
        status = failureText(isWrongKey(code) ? "getting initial credentials with keytable (key incorrect)"
                                              : "getting initial credentials with keytable",
                             nullptr, code);
    return code;
}

}  // namespace

// This is a different mutex from s_credsMutex, which k5_creds_init locks by itself. Being a
// function-local static, it is constructed safely at the first call, even when several threads
// make that call together.
std::mutex& kerberos_login_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns 1 when the credentials are in the cache, or 0 with the reason in status; on success
// status is left alone. ccache_name picks the cache only while s_cache is still null. Once a cache
// is resolved, later calls reuse it and the name serves just for error messages.
int k5_creds_init(const char* principal_name, const char* param, const char* ccache_name, int action,
                  std::string& status) {
    // The lock is held through the exchange with the Kerberos server, so logins run one after
    // another and a slow one delays the rest.
    std::lock_guard<std::mutex> lock(s_credsMutex);
    krb5_error_code code;
    if (s_context == nullptr) {
        code = dl_krb5_init_context(&s_context);
        if (code != 0) {
            // Resetting the pointer makes the next login try the initialization again instead of
            // using a half-made context.
            s_context = nullptr;
            status = failureText("initializing context", nullptr, code);
            return 0;
        }
    }
    if (s_cache == nullptr) {
        code = ccache_name != nullptr ? dl_krb5_cc_resolve(s_context, ccache_name, &s_cache)
                                      : dl_krb5_cc_default(s_context, &s_cache);
        if (code != 0) {
            // As with the context, null means not yet resolved, so a later call retries. The
            // context made above is kept.
            s_cache = nullptr;
            status = ccache_name != nullptr ? failureText("resolving credentials cache", ccache_name, code)
                                            : failureText("resolving default credentials cache", nullptr, code);
            return 0;
        }
    }

    krb5_principal principal = nullptr;
    code = dl_krb5_parse_name(s_context, principal_name, &principal);
    if (code != 0) {
        status = failureText("parsing name", principal_name, code);
        return 0;
    }

    krb5_creds creds;
    memset(&creds, 0, sizeof creds);
    // The password branch takes strlen of param, so null must become an empty string first; the
    // key table branch reads that as the default table.
    code = getCredentials(principal, param == nullptr ? "" : param, action, &creds, status);
    if (code == 0) {
        // Initializing a cache discards what it holds, so this comes after the new credentials
        // have been obtained. A login refused by the server therefore leaves the earlier tickets
        // in place.
        code = dl_krb5_cc_initialize(s_context, s_cache, principal);
        if (code != 0)
            status = ccache_name != nullptr ? failureText("initializing credentials cache", ccache_name, code)
                                            : failureText("initializing default credentials cache", nullptr, code);
        else if ((code = dl_krb5_cc_store_cred(s_context, s_cache, &creds)) != 0)
            status = failureText("storing credentials", nullptr, code);
        // The contents are released even when the cache could not be initialized or written,
        // because getCredentials had already filled them.
        dl_krb5_free_cred_contents(s_context, &creds);
    }
    // The principal is needed up to the cache initialization, so it is freed last, on success and
    // failure alike.
    dl_krb5_free_principal(s_context, principal);
    return code == 0 ? 1 : 0;
}

// Returns 1 after a successful login and 0 after a failure, with the reason passed to
// record_gsserror. Since k5_creds_init is given the same cache name that goes into the
// environment, Kerberos users that read KRB5CCNAME find the tickets stored here.
int s_acquireTGT(const char* username, const char* password, const char* keytab) {
    if (username == nullptr || *username == '\0') {
        record_gsserror("Bad username/password/keytable arguments", 0, 0);
        dwConnectionError = 1;
        return 0;
    }
    // Setting the environment is not thread-safe against readers of it, so
    // it is done only when the value has to change.
    const char* current = getenv("KRB5CCNAME");
    if (current == nullptr || strcmp(current, kMemoryCache) != 0) setenv("KRB5CCNAME", kMemoryCache, 1);

    std::string status;
    // A non-empty password wins over a key table. With neither given, the login uses the default
    // key table.
    const bool withPassword = password != nullptr && *password != '\0';
    int ok = withPassword ? k5_creds_init(username, password, kMemoryCache, K5_CREDS_PASSWORD, status)
                          : k5_creds_init(username, keytab, kMemoryCache, K5_CREDS_KEYTAB, status);
    if (!ok) {
        record_gsserror(status.c_str(), 0, 0);
        return 0;
    }
    return 1;
}

// Returns 1 with the name in OutName, or 0 with OutName untouched. For Product "Tavo" and a host
// whose full name is db1.lab, ServerType "0" gives "tavoDB1", while "1" and "2" give
// "tavo/db1.lab".
extern "C" TAVOCONNECT_API int TAVOconnectGeneratePrincipalName(char* IPAddress, char* ServerType, char* Product,
                                                                char* OutName, int OutNameSz) {
    tavoconnect_tracelog(3, "TAVOconnectGeneratePrincipalName(%s,%s,%s,%p,%d)\n", tc_text(IPAddress, "no address"),
                         tc_text(ServerType, ""), tc_text(Product, ""), static_cast<void*>(OutName), OutNameSz);
    if (IPAddress == nullptr || ServerType == nullptr || Product == nullptr || OutName == nullptr) {
        eformat("Missing argument to TAVOconnectGeneratePrincipalName()", 0);
        return 0;
    }

    std::string host = IPAddress;
    // A loopback name says nothing about which machine is meant, so the machine's own host name is
    // looked up in its place.
    if (host == "127.0.0.1" || host == "localhost" || host == "LOCALHOST") {
        char own[256];
        if (gethostname(own, sizeof own) != 0) {
            eformat("Could not resolve input IPAddress argument to FQDN.", errno);
            return 0;
        }
        // gethostname need not terminate a name that it had to cut short.
        own[sizeof own - 1] = '\0';
        host = own;
    }

    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        char text[1024];
        snprintf(text, sizeof text,
                 "Could not resolve input IPAddress argument to FQDN with getaddrinfo(%s, %s, %s, %s), "
                 "reason = %s.\n",
                 host.c_str(), "", "AF_UNSPEC", "AI_CANONNAME", gai_strerror(rc));
        eformat(text, 0);
        tavoconnect_tracelog(5, "%s", text);
        return 0;
    }
    // The canonical name belongs to the result list and is set in its first entry, so it is copied
    // before the list is freed.
    std::string fqdn = found->ai_canonname != nullptr ? found->ai_canonname : "";
    freeaddrinfo(found);

    std::string name;
    // Only the first character decides, and an empty ServerType yields the terminator and so ends
    // in the default case.
    switch (ServerType[0]) {
    case '0':
        // Without a dot, find returns npos and substr takes the whole name.
        name = asciiLower(Product) + asciiUpper(fqdn.substr(0, fqdn.find('.')));
        break;
    case '1':
    case '2':
        name = asciiLower(std::string(Product) + "/" + fqdn);
        break;
    default:
        eformat("Invalid ServerType argument value to GeneratePrincipalName()", 0);
        return 0;
    }

    // The sign is tested before the cast, which would turn a negative size into a huge one.
    // Equality is refused because the terminator needs a byte: "tavoDB1" has 7 characters and
    // needs a size of at least 8.
    if (OutNameSz <= 0 || name.size() >= static_cast<size_t>(OutNameSz)) {
        eformat("OutName buffer size too small.", 0);
        return 0;
    }
    memcpy(OutName, name.c_str(), name.size() + 1);
    return 1;
}
