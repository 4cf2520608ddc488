// ConnectionParameters: the arguments of a connection's last connect, as the
// connection keeps them (a gateway connection takes host, port and time-out
// from its accepted device). Read by the connection's session operations and
// its text form.
#pragma once

#include <string>

#include "FeatureOptions.h"

namespace zorvo {

struct ConnectionParameters {
    // As given, "SHM|" forms included.
    std::wstring hostname;
    int port = 0;
    std::wstring ns;
    // Seconds; -1 for none.
    int timeout = -1;
    // Shared memory was requested and allowed (a local server, no TLS).
    bool sharedMemory = false;
    std::wstring logfile;
    // The TLS configuration in force; empty for a plain connection.
    std::wstring sslconfig;
    bool autoCommit = true;
    // What the server reported at login.
    int isolationLevel = 0;
    // The feature options requested at login.
    int featureOptions = optionDefaultOptions;
};

}  // namespace zorvo
