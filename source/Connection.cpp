// Connection: the process-wide threshold of closed object references; the
// rest of the class grows here.

#include "Connection.h"

namespace zorvo {

uint64_t Connection::closed_proxy_update_threshold = 100;

}  // namespace zorvo
