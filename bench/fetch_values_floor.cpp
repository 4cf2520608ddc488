// The values fetchall hands out, made and freed with nothing read: 1M row
// arrays of ten integer values, the shape and count CursorFetchall returns
// and frees in its timed loop. It is the share of that benchmark that the
// result's form itself costs (one heap value an item, one array a row),
// whatever the decoding; built into fetch_bench so that it runs beside it.

#include <benchmark/benchmark.h>

#include <memory>

#include "zorvocore/Variable.h"

namespace {

constexpr size_t kRows = 1000 * 1000;
constexpr size_t kColumns = 10;

void ResultValuesFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<zorvo::Variable> rows(zorvo::Variable::new_array(kRows));
        for (size_t r = 0; r < kRows; ++r) {
            zorvo::Variable* row = zorvo::Variable::new_array(kColumns);
            for (size_t c = 0; c < kColumns; ++c)
                row->set_array_item(c, zorvo::Variable::new_integer(static_cast<long>((r * kColumns + c) % 100 + 1)));
            rows->set_array_item(r, row);
        }
        benchmark::DoNotOptimize(rows->get_array_item(kRows - 1));
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(ResultValuesFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
