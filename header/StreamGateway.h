// StreamGateway: what the reply stream needs of the calling thread's
// gateway to serve a request that the server sends in the middle of a
// client exchange. The gateway implements it; tests use a double.
#pragma once

namespace zorvo {

class InStream;

class StreamGateway {
public:
    // Serves the server request that `other_instream` has just read: reads
    // it from that stream's reader (it may exchange that reader with its
    // own, InStream::swapReader), answers it on its own request stream and
    // returns; the waiting exchange then reads on. A served disconnect
    // request fails with ERROR_CONNECTION_CLOSED (1012). Runs on the
    // waiting thread with the connection's exchange lock held.
    virtual void dispatch_reentrancy(InStream* other_instream) = 0;

protected:
    ~StreamGateway() = default;
};

}  // namespace zorvo
