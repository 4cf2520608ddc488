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
#include "CoreOption.h"
#include "ListReader.h"
#include "TAVOList.h"
#include "FuzzCheck.h"
#include "ReceivedBytes.h"

using namespace zorvo;

namespace {

enum Step {
    NEXT, NEXT_UNLESS_UNDEFINED, INNER_LIST, OUTPUT_LIST, GET, GET_VARIABLE, GET_AT_OFFSET, INT, SIZE,
    DOUBLE, BOOL, DECIMAL, BYTES, COREF_, WOREF_, UOREF_, ASCII, WIDE, UNICODE, LIST, OREF_VARIANTS, STEP_COUNT
};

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
            if (inner && depth < 3) walk(*inner, inner->getBufferSize(), step + 1, depth + 1);
            break;
        }
        case GET:
            delete r.get();
            break;
        case GET_VARIABLE:
            // Every MetaType in turn, the ones without a decoding included.
            delete r.getVariable(static_cast<MetaType>(before % 22));
            break;
        case GET_AT_OFFSET:
            delete r.getAtOffset(before);
            break;
        case INT:
            r.getInt();
            break;
        case SIZE:
            r.getSize();
            break;
        case DOUBLE:
            r.getDouble();
            break;
        case BOOL:
            r.getBool();
            break;
        case DECIMAL: {
            int exponent = 0;
            r.getDecimal(exponent);
            check(exponent >= -128 && exponent <= 127);
            break;
        }
        case BYTES: {
            size_t len = 0;
            bool unicode = false;
            delete[] r.getBytes(len, unicode);
            break;
        }
        case COREF_:
            r.getCOREF();
            break;
        case WOREF_:
            r.getWOREF();
            break;
        case UOREF_:
            r.getUOREF();
            break;
        case ASCII:
            r.getAsciiString();
            break;
        case WIDE:
            r.getWideString();
            break;
        case UNICODE:
            r.getUnicodeString();
            break;
        case LIST:
            r.getList()->decrement_reference_count();
            break;
        case OREF_VARIANTS: {
            WOREF w;
            UOREF u;
            size_t len = 0;
            bool unicode = false;
            switch (before % 4) {
            case 0:
                delete r.get(false, w);
                break;
            case 1:
                delete r.getVariable(NULLABLE_STRING, u);
                break;
            case 2:
                delete[] r.getBytes(len, unicode, w);
                break;
            default:
                r.getUnicodeString(u);
                break;
            }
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

// Reads to the end, the kind of each read rotating from `first`, so the
// input itself decides which reader meets which item.
void walk(ListReader& r, size_t size, int first, int depth) {
    for (int step = first; !r.isEnd() && readOne(r, size, step % STEP_COUNT, depth); ++step) {
    }
}

void rawWalk(const uint8_t* data, size_t size) {
    BufferReader r(Unicode);
    loadReceived(r, data, size);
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
    // Both decoding options, and a Unicode and an 8-bit server.
    for (int options = 0; options < 4; ++options) {
        CoreOption::set_BORROW_BUFFER_ELEMENTS(options & 1);
        CoreOption::set_CHAR16_OUT(options & 2);
        const TAVOLocale locale = options == 3 ? iso8859_15 : Unicode;
        const int first = size == 0 ? 0 : data[0] + options;
        ListReader r(body.empty() ? nullptr : body.data(), body.size(), locale);
        walk(r, body.size(), first, 0);
    }
    CoreOption::set_BORROW_BUFFER_ELEMENTS(false);
    CoreOption::set_CHAR16_OUT(false);
    rawWalk(body.data(), body.size());
    return 0;
}
