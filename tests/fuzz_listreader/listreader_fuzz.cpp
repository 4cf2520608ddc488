// Fuzz entry point of the list reader and the receive buffer: arbitrary
// bytes are taken as a message body and walked with every reader, nested
// lists included, and through the receive buffer's raw access. Errors are
// expected; crashes, overreads, leaks, hangs and broken invariants are not.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "BufferReader.h"
#include "CoreException.h"
#include "ListReader.h"

using namespace zorvo;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

enum Step { NEXT, NEXT_UNLESS_UNDEFINED, INNER_LIST, OUTPUT_LIST, STEP_COUNT };

void walk(ListReader& r, size_t size, int step, int depth);

// One read of kind `step`; false when the reader refused to move.
bool readOne(ListReader& r, size_t size, int step, int depth) {
    const int before = r.getOffset();
    try {
        switch (step) {
        case NEXT:
            r.next();
            break;
        case NEXT_UNLESS_UNDEFINED:
            r.nextUnlessUndefined();
            break;
        case INNER_LIST: {
            std::unique_ptr<ListReader> inner(r.getInnerList(Unicode));
            if (inner && depth < 3) walk(*inner, inner->getBufferSize(), (step + depth + 1) % STEP_COUNT, depth + 1);
            break;
        }
        case OUTPUT_LIST: {
            r.next();
            std::unique_ptr<ListReader> out(r.getOutputParameterList(before, (before & 1) != 0));
            check(out->getBufferSize() == static_cast<size_t>(r.getOffset() - before) + ((before & 1) ? 3 : 0));
            break;
        }
        }
    } catch (const CoreException&) {
    }
    const int after = r.getOffset();
    check(after >= before && static_cast<size_t>(after) <= size);
    return after > before;
}

void walk(ListReader& r, size_t size, int step, int depth) {
    while (!r.isEnd() && readOne(r, size, step, depth)) {
    }
}

void rawWalk(const uint8_t* data, size_t size) {
    BufferReader r(Unicode);
    r.resizeBuffer(size);
    r.transferBuffer(data, size, 0);
    r.rewind(size);
    size_t i = 0;
    while (!r.isEnd()) {
        const int before = r.getOffset();
        try {
            if (i++ % 2 == 0) {
                r.next();
            } else {
                const int len = data[before] % 8;
                const byte* p = r.getRawBytes(len);
                check(p == r.getDataBuffer() + before);
            }
        } catch (const CoreException&) {
            if (r.getOffset() == before) break;
        }
        check(r.getOffset() >= before && static_cast<size_t>(r.getOffset()) <= size);
    }
    BufferReader copy(r);
    check(copy.getDataBufferSize() == r.getDataBufferSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy the reader borrows, so any overread is reported.
    std::vector<byte> body(data, data + size);
    for (int step = 0; step < STEP_COUNT; ++step) {
        ListReader r(body.empty() ? nullptr : body.data(), body.size(), Unicode);
        walk(r, body.size(), step, 0);
    }
    rawWalk(body.data(), body.size());
    return 0;
}
