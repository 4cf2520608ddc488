// What a pre-parse of the 500-literal INSERT must hand out, made and freed
// with no text read, beside the pre-parse and the scan it is compared with:
// - the parameters: 500 lifted literals, one Parameter and one wide-text
//   value each, in their cheapest form (the value already normalised and
//   copied into the parameter's own text room);
// - the pre-parsed text with its 500 markers;
// - the token list: the statement's 1008 tokens, each viewing its text.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "PreparserStatements.h"
#include "dbapi/ParameterCollection.h"
#include "dbapi/preparser/tokenList.h"

namespace {

// The values the INSERT's literals lift to: quoted text without its quotes,
// the numbers as they stand.
std::vector<std::wstring> liftedValues() {
    std::vector<std::wstring> values = preparser_bench::insertLiterals();
    for (std::wstring& value : values) {
        if (value.front() == L'\'') value = value.substr(1, value.size() - 2);
    }
    return values;
}

// The INSERT's lexemes as its tokens hold them.
std::vector<std::wstring> lexemes() {
    std::vector<std::wstring> out = {L"INSERT", L"INTO", L"t", L"(", L"a", L")", L"VALUES", L"("};
    bool first = true;
    for (const std::wstring& literal : preparser_bench::insertLiterals()) {
        if (!first) out.push_back(L",");
        out.push_back(literal);
        first = false;
    }
    out.push_back(L")");
    return out;
}

std::wstring preparsedText() {
    std::wstring text = L"INSERT INTO t ( a ) VALUES (";
    for (int i = 1; i <= 500; ++i) text += (i > 1 ? L" , :%qpar(" : L" :%qpar(") + std::to_wstring(i) + L")";
    return text + L" )";
}

void LiftedObjectsFloor_Insert500(benchmark::State& state) {
    const std::vector<std::wstring> values = liftedValues();
    const std::wstring text = preparsedText();
    for (auto _ : state) {
        zorvo::ParameterCollection parameters;
        for (const std::wstring& value : values) {
            auto p = std::make_unique<zorvo::Parameter>(zorvo::Parameter::REPLACED_LITERAL);
            value.copy(p->textRoom, value.size());
            p->value = zorvo::Variable::new_string_BORROW(p->textRoom, value.size());
            parameters.add(p.release());
        }
        std::wstring out(text.size(), L'\0');
        text.copy(out.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(parameters.params.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void TokenListFloor_Insert500(benchmark::State& state) {
    const std::vector<std::wstring> texts = lexemes();
    for (auto _ : state) {
        zorvo::TokenList tokens;
        tokens.Reserve(texts.size());
        size_t end = 0;
        for (const std::wstring& lexeme : texts) {
            end += lexeme.size() + 1;
            tokens.AppendMade([&] { return zorvo::Token::Borrowing(zorvo::Token::CONSTANT, lexeme); })
                ->GetValue()
                ->m_nEnd = end;
        }
        benchmark::DoNotOptimize(tokens.Last());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(LiftedObjectsFloor_Insert500);
BENCHMARK(TokenListFloor_Insert500);
