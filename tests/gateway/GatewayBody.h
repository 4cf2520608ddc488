// readBody: a request body written by a test's items and read back by the
// reader under test, without a socket, for the gateway's request tests.
#pragma once

#include <functional>
#include <vector>

#include "BufferWriter.h"
#include "ListReader.h"

namespace zorvo_test {

template <typename Read>
auto readBody(const std::function<void(zorvo::ListWriter&)>& items, Read&& read) {
    zorvo::BufferWriter body(zorvo::Unicode, false);
    items(body);
    std::vector<zorvo::byte> bytes(body.getDataBuffer(), body.getDataBuffer() + body.dataSize());
    zorvo::ListReader reader(bytes.empty() ? nullptr : bytes.data(), bytes.size(), zorvo::Unicode);
    return read(reader);
}

}  // namespace zorvo_test
