// Fuzz entry point of the SQL tokenizer: arbitrary bytes are taken as a
// statement text, widened byte by byte and, a second time, with every byte
// above 127 spread to a large (or negative) wide code, and tokenized with
// delimited identifiers off and on. Errors are expected; crashes, overreads,
// leaks, hangs and broken list invariants are not.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CoreException.h"
#include "dbapi/preparser/preparser.h"
#include "dbapi/preparser/stringhelper.h"
#include "FuzzCheck.h"

using namespace zorvo;

namespace {

// The list links agree in both directions with its count, and every token
// has a text whose upper form matches its comparison form.
void checkList(const TokenList& list) {
    size_t forward = 0;
    const TokenListNode* last = nullptr;
    for (const TokenListNode* n = list.First(); n; n = n->Next()) {
        check(n->Previous() == last);
        const Token& t = *n->GetValue();
        check(!t.Lexeme.empty());
        check(t.Lexeme.size() == t.UpperLexeme.size());
        check(StringHelper::toUpper(t.Lexeme) == StringHelper::toUpper(t.UpperLexeme));
        check(t.TokenType >= Token::CONSTANT && t.TokenType <= Token::COLON && t.TokenType != Token::VAR);
        last = n;
        ++forward;
    }
    check(last == list.Last());
    check(forward == list.Count());
}

void tokenize(const std::wstring& sql, bool delimitedIds) {
    PreParser p(delimitedIds, 0);
    try {
        p.Tokenize(sql);
    } catch (const CoreException&) {
    }
    checkList(*p.TokensGet());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring latin(size, L'\0');
    std::wstring wide(size, L'\0');
    for (size_t i = 0; i < size; ++i) {
        latin[i] = static_cast<wchar_t>(data[i]);
        wide[i] = data[i] < 128 ? static_cast<wchar_t>(data[i]) : static_cast<wchar_t>(uint32_t{data[i]} << 24);
    }
    for (bool delimitedIds : {false, true}) {
        tokenize(latin, delimitedIds);
        tokenize(wide, delimitedIds);
    }
    return 0;
}
