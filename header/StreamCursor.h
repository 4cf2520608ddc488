// StreamCursor: what the reply stream needs of a SQL cursor for the
// read-ahead of row blocks. The cursor implements it; the streams' tests
// implement it with a double. The streams never own a cursor.
#pragma once

namespace zorvo {

class StreamCursor {
public:
    // Fetch replies of this cursor still on the wire (0 or 1). The reply
    // stream lowers it by one each time the cursor reads a reply.
    int outstandingReads = 0;
    // The last row block of the result has arrived.
    bool fetchDone = false;

    // Sends this cursor's next fetch request with `sequenceNumber`. Called
    // by the reply stream, under the connection's exchange lock, when the
    // header of a row block with status 0 arrives and before its body is
    // read.
    virtual void requestFetch(int sequenceNumber) = 0;
    // Reads this cursor's outstanding row block now and parks it on the
    // connection; 1 when its status was 0, else 0. Called before another
    // exchange uses the connection, possibly while another cursor's
    // exchange holds the lock on the same thread.
    virtual int readOOBFetch() = 0;
    // Whether the cursor has a current row indexer (get_rsRow() is not
    // null), and whether that indexer's last row was cut off by the end of
    // its block (its partialIndex flag): the reply stream then carries the
    // cut row's bytes in front of the next block.
    virtual bool hasCurrentRow() = 0;
    virtual bool currentRowIsPartial() = 0;

protected:
    ~StreamCursor() = default;
};

}  // namespace zorvo
