// Connection: the seams to parts of the system that build on the
// connection. The cursor supplies the statement caches and replaces the
// function here when it lands.

#include "Connection.h"

namespace zorvo {

// Destroys the entries of the pre-parse and prepared-statement caches. No
// caches exist yet.
void Connection::freeStatementCaches() {}

}  // namespace zorvo
