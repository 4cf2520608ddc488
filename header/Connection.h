// Connection: a client or gateway connection to the server. For now it
// holds only the process-wide threshold of closed object references; the
// class (handshake, login, session operations, registries) grows here.
#pragma once

#include <cstdint>

#include "zorvocore/CoreObject.h"

namespace zorvo {

class Connection : public CoreObject {
public:
    // Closed object references a connection collects before it asks the
    // server to release them. Set through zorvocore_setCoreOption; a plain
    // value, set while no other thread uses connections.
    static uint64_t closed_proxy_update_threshold;
};

}  // namespace zorvo
