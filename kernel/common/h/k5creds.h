// Kerberos logins and names for the transport: initial credentials from a
// password or a key table into the process's in-memory credential cache, and
// the building of service principal names (TAVOconnectGeneratePrincipalName,
// declared in tavoconnectgss.h). Used by the connect paths.
#pragma once

#include <mutex>
#include <string>

// Held from acquiring credentials until the security context is established,
// so that two logins in parallel threads never use each other's tickets.
std::mutex& kerberos_login_mutex();

// What k5_creds_init does with its param.
enum K5CredsAction { K5_CREDS_PASSWORD = 0, K5_CREDS_KEYTAB = 1 };

// Gets initial credentials for principal_name and stores them in the
// process's credential cache, replacing what it held. param is the password
// (action 0; only a private copy is used, and wiped) or the key table name
// (action 1; null or empty: the default key table). ccache_name names the
// cache resolved at the first call (null: the default cache). Returns 1, or 0
// with status set to "Kerberos error <step>; <library message>".
int k5_creds_init(const char* principal_name, const char* param, const char* ccache_name, int action,
                  std::string& status);

// The login of a Kerberos connect: points KRB5CCNAME at the in-memory cache
// and gets credentials from password when it is non-empty, else from keytab.
// Returns 1, or 0 with the process-wide error recorded. The caller holds
// kerberos_login_mutex().
int s_acquireTGT(const char* username, const char* password, const char* keytab);
