// The thread's context and output connections (see GatewayContext.h).

#include "GatewayContext.h"

#include "Connection.h"
#include "zorvocore/Variable.h"

namespace zorvo {

namespace {

// Each thread has its own two slots, and a slot that is not null holds one count.
thread_local Connection* m_connection = nullptr;
thread_local Connection* m_output_connection = nullptr;

void release(Connection* connection) {
    if (connection != nullptr) connection->decrement_reference_count();
}

Variable* asValue(Connection* connection) {
    if (connection == nullptr) return nullptr;
    connection->check_xdbc_initialization();
    return Variable::new_core_object(connection);
}

}  // namespace

// The previous connection is returned with its slot's count, which the caller must release or
// keep.
Connection* GatewayContext::set_connection(Connection* connection) {
    if (connection != nullptr) connection->increment_reference_count();
    Connection* previous = m_connection;
    m_connection = connection;
    return previous;
}

Variable* GatewayContext::get_connection() { return asValue(m_connection); }

void GatewayContext::set_output_connection(Connection* connection) {
    // Counting first keeps a connection alive when it replaces itself. Unlike set_connection, the
    // previous one is released here.
    if (connection != nullptr) connection->increment_reference_count();
    Connection* previous = m_output_connection;
    m_output_connection = connection;
    release(previous);
}

Variable* GatewayContext::get_output_connection() { return asValue(m_output_connection); }

void GatewayContext::cleanup() {
    Connection* context = m_connection;
    Connection* output = m_output_connection;
    // Both slots are emptied before the releases, so code run by a final release cannot find a
    // dying connection in them.
    m_connection = nullptr;
    m_output_connection = nullptr;
    release(context);
    release(output);
}

// No count is added, so the pointer is only borrowed.
Connection* GatewayContext::current_connection() { return m_connection; }

Connection* GatewayContext::current_output_connection() { return m_output_connection; }

}  // namespace zorvo
