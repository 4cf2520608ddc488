// Fuzz entry point of the whole pre-parse (tokenizer, classification, call
// forms, literal lifting, text and parameter information): arbitrary bytes
// are taken as a statement text, widened byte by byte, and pre-parsed with
// delimited identifiers off and on. Errors are expected; crashes,
// overreads, leaks and hangs are not, and on success every marker of the
// text must have its parameter.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CoreException.h"
#include "ListWriter.h"
#include "dbapi/ParameterCollection.h"
#include "dbapi/preparser/preparser.h"
#include "FuzzCheck.h"

using namespace zorvo;

namespace {

bool isMarker(const Token& t) {
    return t.TokenType == Token::QUESTION_MARK || t.TokenType == Token::ATSIGN || t.TokenType == Token::COLON;
}

void preparse(const std::wstring& sql, bool delimitedIds) {
    PreParser p(delimitedIds, 0);
    ParameterCollection coll;
    try {
        const auto result = p.PreParse(sql, &coll);
        check(p.ParamInfoGet() != nullptr && p.ParamInfoGet()->getOffset() > 0);
        // A statement that went through the lifting has one parameter per
        // marker token, in text order (the verbatim and SET forms have none,
        // the plan request and the call forms their own).
        size_t markers = 0;
        for (const TokenListNode* n = p.TokensGet()->First(); n; n = n->Next()) markers += isMarker(*n->GetValue());
        const bool callForm = result->p_eStmtType == CALL || result->p_eStmtType == CALLWITHRESULT;
        const bool plan = result->sResult.rfind(L"select %SYSTEM . QUERY_PLAN", 0) == 0;
        if (coll.size() > 0 && !callForm && !plan) check(markers == coll.size());
    } catch (const CoreException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring sql(size, L'\0');
    for (size_t i = 0; i < size; ++i) sql[i] = static_cast<wchar_t>(data[i]);
    preparse(sql, false);
    preparse(sql, true);
    return 0;
}
