// GatewayContext: the calling thread's context connection (the connection a
// gateway serves on this thread) and its output connection (the one that
// receives the host's redirected output). Both slots are thread-local and
// start empty; each holds one counted reference of its connection while set.
// Set by the gateway, read through the exported interface.
#pragma once

namespace zorvo {

class Connection;
class Variable;

class GatewayContext {
public:
    GatewayContext() = delete;

    // Stores `connection` (may be null) as the context connection and counts
    // it. Returns the previous one, whose count the caller now holds and
    // must release (null when there was none).
    static Connection* set_connection(Connection* connection);
    // The context connection as a new CORE_OBJECT value (which counts it;
    // the caller owns the value), after it has sent its one-time session
    // initialisation; null when none is set. Initialisation errors pass on.
    static Variable* get_connection();

    // Releases the previous output connection, stores `connection` (may be
    // null) and counts it.
    static void set_output_connection(Connection* connection);
    // As get_connection, for the output slot.
    static Variable* get_output_connection();

    // Releases and clears both slots.
    static void cleanup();

    // The slots as they stand, uncounted (for the gateway and tests).
    static Connection* current_connection();
    static Connection* current_output_connection();
};

}  // namespace zorvo
