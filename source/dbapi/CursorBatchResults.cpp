// The per-row results of a batch (see CursorBatchResults.h).

#include "dbapi/CursorBatchResults.h"

#include <memory>

#include "CoreException.h"

namespace zorvo {

namespace {

[[noreturn]] void invalid(const std::wstring& detail) { throw CoreException(ERROR_MESSAGE_INVALID, detail); }

}  // namespace

// Every set starts as 1, and only the rows the reply names are turned to -3: with sets 3 and row 2
// failing, results is {1, -3, 1} and failed is 1.
BatchRowResults readBatchRowResults(ListReader& reply, int64_t sets, TAVOLocale locale) {
    BatchRowResults out;
    if (sets < 0) sets = 0;
    out.results.assign(static_cast<size_t>(sets), 1);
    out.rowTexts.assign(static_cast<size_t>(sets), std::wstring());
    const int64_t count = reply.getInt();
    if (count < 0) invalid(L"Invalid number of failed batch rows: " + std::to_wstring(count));
    int64_t code = 0;
    std::wstring message;
    for (int64_t i = 0; i < count; ++i) {
        std::unique_ptr<ListReader> entry(reply.getInnerList(locale));
        if (!entry) invalid(L"Missing batch row error");
        const int64_t row = entry->getInt();
        // code and message live outside the loop, so an entry that holds only a row number takes
        // the code and text of the entry before it.
        if (!entry->isEnd()) {
            code = entry->getInt();
            message = entry->getWideString();
        }
        if (row < 1 || row > sets) invalid(L"Invalid batch row number: " + std::to_wstring(row));
        const size_t at = static_cast<size_t>(row - 1);
        // A row named twice counts once, which keeps failed equal to the number of -3 entries.
        if (out.results[at] == -3) continue;
        out.results[at] = -3;
        out.rowTexts[at] = L"Batch Row " + std::to_wstring(row) + L" [ SQLCODE: <-" + std::to_wstring(code) +
                           L">:" + message + L"]";
        out.messages.push_back(out.rowTexts[at]);
        ++out.failed;
    }
    return out;
}

}  // namespace zorvo
