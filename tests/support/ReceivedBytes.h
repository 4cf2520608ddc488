// Puts bytes into a BufferReader as the body of a received reply, read from
// its first item, without a socket: for tests and fuzz targets of the
// reply readers.
#pragma once

#include <cstddef>

#include "BufferReader.h"

inline void loadReceived(zorvo::BufferReader& reader, const void* data, size_t size) {
    reader.resizeBuffer(size);
    if (size > 0) reader.transferBuffer(static_cast<const zorvo::byte*>(data), size, 0);
    reader.rewind(size);
}
