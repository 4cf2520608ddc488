// The per-row results of a batch ("PU" with several parameter sets) in the
// server's row-by-row error format: int c, the number of failed rows, then
// c inner lists [int row (1-based); int SQL code; text message], where a
// list that ends after its row number repeats the previous failure's code
// and message. Parsed from the reply bytes alone, so it can be tested and
// fuzzed without a socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ListReader.h"

namespace zorvo {

struct BatchRowResults {
    // Per set: 1, or -3 for a failed row.
    std::vector<int64_t> results;
    // Per set: the error text of a failed row ("Batch Row <n> [ SQLCODE:
    // <-<code>>:<message>]"), empty for a row without error.
    std::vector<std::wstring> rowTexts;
    // The texts in the order the failures were listed, one per failed row.
    std::vector<std::wstring> messages;
    // Number of distinct failed rows.
    int64_t failed = 0;
};

// Reads the error list from `reply`'s next item on for a batch of `sets`
// sets, inner lists read with `locale`. A row listed twice counts once and
// keeps its first text. A row number outside 1..sets, a negative count or a
// null inner list is ERROR_MESSAGE_INVALID (1039); a list cut short passes
// on the reader's error.
BatchRowResults readBatchRowResults(ListReader& reply, int64_t sets, TAVOLocale locale);

}  // namespace zorvo
