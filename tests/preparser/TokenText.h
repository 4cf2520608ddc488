// Token lists as one line of text ("ID:SELECT OP:* CONSTANT:5"), so tables
// of cases can state a whole tokenization in a row.
#pragma once

#include <string>

#include "dbapi/preparser/tokenList.h"

namespace zorvo_test {

inline const char* tokenTypeName(zorvo::Token::TOKEN type) {
    static const char* const names[] = {"CONSTANT", "ID",         "OP",    "UNKNOWN",  "VAR",         "QUESTION_MARK",
                                        "DTS",      "OPEN_PAREN", "CLOSE_PAREN", "COMMA", "NULL_VALUE", "NOT",
                                        "IS",       "THEN",       "DATATYPE", "ATSIGN", "HEX", "STRFUNCTION",
                                        "ELSE",     "COLON"};
    return type >= 0 && type <= zorvo::Token::COLON ? names[type] : "?";
}

inline std::wstring tokenText(const zorvo::TokenList* list) {
    std::wstring out;
    if (list == nullptr) return L"<none>";
    for (const zorvo::TokenListNode* n = list->First(); n; n = n->Next()) {
        if (!out.empty()) out += L' ';
        const std::string type = tokenTypeName(n->GetValue()->TokenType);
        out += std::wstring(type.begin(), type.end()) + L':' + n->GetValue()->Lexeme;
    }
    return out;
}

}  // namespace zorvo_test
