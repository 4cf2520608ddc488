// Fuzz entry point of the per-row batch results: the first byte is the
// number of parameter sets, the rest the reply body. Errors are expected;
// crashes, overreads, leaks, hangs and broken invariants are not.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CoreException.h"
#include "ListReader.h"
#include "dbapi/CursorBatchResults.h"
#include "FuzzCheck.h"

using namespace zorvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int64_t sets = data[0];
    std::vector<byte> body(data + 1, data + size);
    for (const TAVOLocale locale : {Unicode, ASCII}) {
        ListReader reader(body.data(), body.size(), locale);
        try {
            const BatchRowResults r = readBatchRowResults(reader, sets, locale);
            check(r.results.size() == static_cast<size_t>(sets) && r.rowTexts.size() == r.results.size());
            int64_t failed = 0;
            for (size_t s = 0; s < r.results.size(); ++s) {
                check(r.results[s] == 1 || r.results[s] == -3);
                check((r.results[s] == -3) == !r.rowTexts[s].empty());
                failed += r.results[s] == -3;
            }
            check(failed == r.failed && r.messages.size() == static_cast<size_t>(failed));
        } catch (const CoreException&) {
        }
    }
    return 0;
}
