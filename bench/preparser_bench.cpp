// Pre-parses per second of a 30-token SELECT and of an INSERT with 500
// literals, each next to SQLite's sqlite3_complete scanning the same text
// in the same run, so the result reads as a ratio. A pre-parse is what the
// cursor does on a cache miss: a Parser over the text, then preparse().

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "PreparserStatements.h"
#include "dbapi/preparser/parser.h"

namespace {

using preparser_bench::insertWith500Literals;
using preparser_bench::kSelect;

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

void preParse(benchmark::State& state, const std::wstring& sql) {
    for (auto _ : state) {
        zorvo::Parser parser(sql, false, 0);
        parser.preparse();
        benchmark::DoNotOptimize(parser.getParamInfo());
    }
    state.SetItemsProcessed(state.iterations());
}

void complete(benchmark::State& state, const std::string& sql) {
    for (auto _ : state) benchmark::DoNotOptimize(sqlite3_complete(sql.c_str()));
    state.SetItemsProcessed(state.iterations());
}

// The tokenizer alone, to show what the later passes add.
void tokenize(benchmark::State& state, const std::wstring& sql) {
    for (auto _ : state) {
        zorvo::PreParser p;
        p.Tokenize(sql);
        benchmark::DoNotOptimize(p.TokensGet());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PreParse_Select30(benchmark::State& state) { preParse(state, kSelect); }
void BM_SqliteComplete_Select30(benchmark::State& state) { complete(state, narrow(kSelect) + ";"); }
void BM_PreParse_Insert500(benchmark::State& state) { preParse(state, insertWith500Literals()); }
void BM_SqliteComplete_Insert500(benchmark::State& state) {
    complete(state, narrow(insertWith500Literals()) + ";");
}

void BM_TokenizeOnly_Select30(benchmark::State& state) { tokenize(state, kSelect); }
void BM_TokenizeOnly_Insert500(benchmark::State& state) { tokenize(state, insertWith500Literals()); }

BENCHMARK(BM_PreParse_Select30);
BENCHMARK(BM_SqliteComplete_Select30);
BENCHMARK(BM_PreParse_Insert500);
BENCHMARK(BM_SqliteComplete_Insert500);
BENCHMARK(BM_TokenizeOnly_Select30);
BENCHMARK(BM_TokenizeOnly_Insert500);

}  // namespace
