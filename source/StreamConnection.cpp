// StreamConnection's draining of an outstanding row block before a request
// leaves (see StreamConnection.h).

#include "StreamConnection.h"

#include "StreamCursor.h"

namespace zorvo {

void StreamConnection::checkOutstandingFetches() {
    StreamCursor* cursor = activeFetchStatement;
    if (hasOutstandingFetchStatement && cursor != nullptr && cursor->outstandingReads >= 1 &&
        cursor->hasCurrentRow() && !cursor->fetchDone)
        cursor->readOOBFetch();
}

}  // namespace zorvo
