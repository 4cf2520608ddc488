// NativeProtocol: the bodies of the connection's object-registry messages on
// bytes: the "Y9" request for a new server object that shows a host object,
// the release request for closed object references and their replies, and
// the strict reading of an object reference's digits. Used by the
// connection's registries and native access; tested and fuzzed on bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ListType.h"

namespace zorvo {

class BufferWriter;
class ListReader;

inline constexpr byte MESSAGE_NEW_OBJECT[2] = {'Y', '9'};

class NativeProtocol {
public:
    NativeProtocol() = delete;

    // A server object reference.
    using IOREF = uint64_t;

    // An object reference the server sent as text: 1 to 20 decimal digits
    // within 64 bits and nothing else (no sign, space or trailing junk);
    // ERROR_MESSAGE_INVALID (1039) otherwise.
    static IOREF parseOref(const std::wstring& text);

    // Starts "Y9" in `wire`: the integer 1 and the 8-bit class name of the
    // server's stand-in for host objects.
    static void writeNewObjectRequest(BufferWriter& wire);
    // The reply's reference. An "error" answer raises the next item's text
    // as the whole message of a general error (1000); other failures are
    // those of parseOref and of the reader (1035 for a missing item).
    static IOREF readNewObjectReply(ListReader& reply);

    // Starts the release request in `wire`: the class method
    // "%ReleaseObjects" of "%Net.Remote.Gateway" with one wide-text argument,
    // a comma before each reference's digits.
    static void writeReleaseRequest(BufferWriter& wire, const std::vector<IOREF>& orefs);
    // The references of closed host objects that the reply lists, separated
    // by commas; none for an empty text or a reply without an item. A field
    // that is not a reference fails as parseOref does, and nothing is given.
    static std::vector<IOREF> readReleaseReply(ListReader& reply);
};

}  // namespace zorvo
