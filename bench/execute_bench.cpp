// What a cursor does locally when it runs statements, without a server:
//
// - BatchParameterSets: executemany's 100k rows x 5 values written as the
//   parameter sets of one "PU" request; the floor is the list writer
//   writing the same 500k values with nothing else (ListWriterFloor).
//   Counters: rows/s and request bytes per row.
// - PreparseCacheHit: a repeated execute's pre-parse, which comes from the
//   connection's pre-parse cache, against PreparseParse, the parse the
//   first execute of the text runs.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BufferWriter.h"
#include "Connection.h"
#include "OutStream.h"
#include "dbapi/Cursor.h"
#include "dbapi/preparser/parser.h"

using namespace zorvo;

namespace {

constexpr size_t kRows = 100000;
constexpr size_t kColumns = 5;

struct Release {
    void operator()(CoreObject* o) const { o->decrement_reference_count(); }
};

// A batch's rows: an integer, a decimal, a short text, a double and a
// date-time, as an application's insert might carry.
struct Rows {
    Rows() {
        rows.reserve(kRows);
        for (size_t i = 0; i < kRows; ++i) {
            Variable* row = Variable::new_array(kColumns);
            row->set_array_item(0, Variable::new_integer(static_cast<long long>(i)));
            row->set_array_item(1, Variable::new_decimal(static_cast<long long>(i * 125), -2));
            row->set_array_item(2, Variable::new_string(L"customer " + std::to_wstring(i % 1000)));
            row->set_array_item(3, Variable::new_double(i * 0.5));
            row->set_array_item(4, Variable::new_datetime_COPY("2026-12-19 09:00:00"));
            rows.emplace_back(row);
        }
    }
    std::vector<std::unique_ptr<Variable>> rows;
};

const Rows& rows() {
    static const Rows r;
    return r;
}

void BatchParameterSets(benchmark::State& state) {
    std::unique_ptr<Connection, Release> connection(Connection::createConnection());
    std::unique_ptr<Cursor, Release> cursor(new Cursor(connection.get()));
    cursor->parameters = std::make_unique<ParameterCollection>();
    for (size_t i = 0; i < kColumns; ++i) cursor->parameters->addUserParam(new Parameter(Parameter::INPUT, L'?'));
    for (const auto& row : rows().rows) cursor->inputParams.push_back(row.get());
    cursor->isBatchUpdate = true;
    cursor->parameterSets = static_cast<int32_t>(kRows);
    size_t bytes = 0;
    for (auto _ : state) {
        BufferWriter& w = cursor->startRequest(SQL_PREPARED_UPDATE_EXECUTE);
        w.setNull();
        w.set(0);
        cursor->writeUpdateParameters();
        bytes = static_cast<size_t>(w.getOffset());
        benchmark::DoNotOptimize(w.getBuffer());
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/row"] = static_cast<double>(bytes) / kRows;
}

void ListWriterFloor(benchmark::State& state) {
    // Doubles in full, as the cursor of a connection that has not logged in
    // writes them.
    ListWriter w(Unicode, false);
    size_t bytes = 0;
    for (auto _ : state) {
        w.clear();
        for (const auto& row : rows().rows)
            for (size_t k = 0; k < kColumns; ++k) w.set(row->get_array_item(k));
        bytes = static_cast<size_t>(w.getOffset());
        benchmark::DoNotOptimize(w.getBuffer());
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/row"] = static_cast<double>(bytes) / kRows;
}

const std::wstring kStatement =
    L"select a, b, c from orders o where o.id = ? and o.name like 'abc%' and o.qty > ? order by a desc";

void PreparseCacheHit(benchmark::State& state) {
    std::unique_ptr<Connection, Release> connection(Connection::createConnection());
    std::unique_ptr<Cursor, Release> cursor(new Cursor(connection.get()));
    std::unique_ptr<Variable> a(Variable::new_integer(1)), b(Variable::new_integer(2));
    auto run = [&] {
        cursor->cleanUp();
        cursor->cursorType = Cursor::PREPARED;
        cursor->inputParams = {a.get(), b.get()};
        cursor->preparse(kStatement);
    };
    run();  // fills the cache
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(cursor->parameters.get());
    }
}

void PreparseParse(benchmark::State& state) {
    for (auto _ : state) {
        Parser parser(kStatement, false, 0);
        parser.preparse();
        benchmark::DoNotOptimize(parser.getParamInfo());
    }
}

}  // namespace

BENCHMARK(BatchParameterSets)->Unit(benchmark::kMillisecond);
BENCHMARK(ListWriterFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(PreparseCacheHit);
BENCHMARK(PreparseParse);
