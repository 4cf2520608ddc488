// Pre-parsers on several threads share only the fixed tables, which are
// never written after load: every thread gets the same tokens as a single
// thread does (and ThreadSanitizer sees no race).

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dbapi/preparser/preparser.h"

using namespace zorvo;

namespace {

std::wstring tokensOf(const std::wstring& sql) {
    PreParser p(true, 0);
    p.Tokenize(sql);
    std::wstring out;
    for (const TokenListNode* n = p.TokensGet()->First(); n; n = n->Next()) {
        out += std::to_wstring(n->GetValue()->TokenType) + L':' + n->GetValue()->Lexeme + L' ';
    }
    return out;
}

TEST(PreParserThreads, TokenizeConcurrently) {
    const std::vector<std::wstring> texts = {
        L"select a, b from t where x = -5 and y like 'a%' order by 2",
        L"update t set \"c\" = %sqlupper(:name) where id in (1, 2, 0x0A)",
        L"{? = call s.p(?, 'x', null_value)} /* c */",
        L"insert into t values (1.5e3, {d '2024-01-01'}, not= @p)",
    };
    std::vector<std::wstring> expected;
    for (const auto& t : texts) expected.push_back(tokensOf(t));

    constexpr int kThreads = 4;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round) {
                const size_t k = (i + round) % texts.size();
                if (tokensOf(texts[k]) != expected[k]) ++mismatches[i];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
