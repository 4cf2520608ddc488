// The throw-away realm that tests/support/kdc/start_kdc.sh made for this run:
// its principals, passwords and key tables. Used by the Kerberos tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

class KdcRealm {
public:
    // Reads the realm's description and points this process at its krb5.conf.
    // Call before the first Kerberos call of the process.
    KdcRealm() {
        std::ifstream env(std::string(ZORVO_KDC_DIR) + "/env");
        std::string line;
        while (std::getline(env, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos) m_values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        if (!m_values.empty()) setenv("KRB5_CONFIG", get("KRB5_CONFIG").c_str(), 1);
    }

    bool running() const { return !m_values.empty(); }

    std::string get(const std::string& key) const {
        auto it = m_values.find(key);
        return it == m_values.end() ? std::string() : it->second;
    }

    std::string realm() const { return get("KDC_REALM"); }
    std::string servicePrincipal() const { return get("SERVICE_PRINCIPAL"); }

private:
    std::map<std::string, std::string> m_values;
};
