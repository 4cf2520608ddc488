// Connection: the seams to parts of the system that build on the
// connection. Native access supplies the object registries and the gateway
// the per-thread gateways; each replaces
// its function here when it lands.

#include "Connection.h"

namespace zorvo {

// Hands every host object the server was shown back to the host and
// empties the registries. No registries exist yet.
void Connection::registry_remove_all() {}

// The calling thread's gateway. Without a gateway a server request in the
// middle of an exchange cannot be served.
StreamGateway* Connection::get_gateway() { return nullptr; }

}  // namespace zorvo
