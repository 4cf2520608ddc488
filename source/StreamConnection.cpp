// StreamConnection's draining of an outstanding row block before a request
// leaves (see StreamConnection.h).

#include "StreamConnection.h"

#include "StreamCursor.h"

namespace zorvo {

void StreamConnection::checkOutstandingFetches() {
    StreamCursor* cursor = activeFetchStatement;
    // Drained whenever a reply is outstanding, whether or not the cursor
    // still has a row indexer: the reply is on the wire either way.
    if (hasOutstandingFetchStatement && cursor != nullptr && cursor->outstandingReads >= 1 && !cursor->fetchDone)
        cursor->readOOBFetch();
}

}  // namespace zorvo
