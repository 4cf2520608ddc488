// The procedure-call forms: EXEC name arguments, {call name(arguments)},
// CALL name(arguments) and their return-value forms. An accepted statement
// is reduced to the procedure name; every argument becomes a parameter, so
// that the name and the values reach the server as data, never as SQL.

#include <memory>
#include <string>
#include <vector>

#include "dbapi/ParameterCollection.h"
#include "dbapi/preparser/preparser.h"

namespace zorvo {

using namespace std::literals;

namespace {

bool isStatementWord(const Token& t) {
    return t.UpperLexeme == L"SELECT"sv || t.UpperLexeme == L"UPDATE"sv || t.UpperLexeme == L"INSERT"sv;
}

bool beginsWith(const Token& t, wchar_t ch) { return !t.Lexeme.empty() && t.Lexeme[0] == ch; }

// The node after `n`, passing over block comments.
TokenListNode* nextSignificant(TokenListNode* n) {
    for (n = n->Next(); n && n->GetValue()->IsBlockComment(); n = n->Next()) {
    }
    return n;
}

}  // namespace

TokenListNode* PreParser::WriteNameParts(std::wstring& p_SB, TokenListNode* p_Node) {
    while (p_Node && beginsWith(*p_Node->GetValue(), L'.')) {
        p_SB += L'.';
        p_Node = p_Node->Next();
        if (p_Node && p_Node->GetValue()->TokenType == Token::ID) {
            p_SB += p_Node->GetValue()->Lexeme;
            p_Node = p_Node->Next();
        }
    }
    return p_Node;
}

int PreParser::LiftArgument(Token* p_Token, int p_nOrdinal, ParameterCollection* p_Parameters) {
    // An argument of a call form becomes one parameter whatever its kind:
    // numbers and quoted text by their lifted value, NULL_VALUE as a null,
    // a hexadecimal literal as bytes, and any other word as its own text
    // (never read as a number).
    switch (p_Token->TokenType) {
    case Token::CONSTANT:
        return DynamicVariable(false, p_Token, p_nOrdinal, p_Parameters);
    case Token::ID:
        // NULL as an argument is a null, as NULL_VALUE is, not the text NULL.
        if (p_Token->UpperLexeme == L"NULL"sv) return Null(false, p_Token, p_nOrdinal, p_Parameters);
        break;
    case Token::NULL_VALUE:
        return Null(false, p_Token, p_nOrdinal, p_Parameters);
    case Token::HEX:
        if (LiftHex(p_Token, p_Parameters)) return p_nOrdinal + 1;
        break;
    default:
        break;
    }
    AddParameter(p_Parameters, std::make_unique<Parameter>(p_Token->Lexeme.str(), Parameter::REPLACED_LITERAL));
    TurnIntoMarker(p_Token);
    return p_nOrdinal + 1;
}

bool PreParser::Exec(std::wstring& p_SB, ParameterCollection* p_Parameters) {
    m_eStmtType = UPDATE;
    TokenListNode* n = m_Tokens->First();
    if (n == nullptr || (n->GetValue()->UpperLexeme != L"EXEC"sv && n->GetValue()->UpperLexeme != L"EXECUTE"sv)) {
        return false;
    }
    m_eStmtType = CALL;
    n = nextSignificant(n);
    if (n == nullptr || isStatementWord(*n->GetValue())) return false;

    // A return value: EXEC @rv = name ...
    std::wstring returnName;
    bool hasReturn = false;
    if (n->GetValue()->TokenType == Token::ATSIGN && n->Next() && n->Next()->GetValue()->Lexeme == L"="sv &&
        n->Next()->Next()) {
        hasReturn = true;
        returnName = n->GetValue()->Lexeme.substr(1);
        n = n->Next()->Next();
    }

    p_SB += n->GetValue()->Lexeme;
    n = n->Next();
    if (n && beginsWith(*n->GetValue(), L'.')) {
        n = WriteNameParts(p_SB, n);
        if (n == nullptr) return false;  // a dotted name alone is left to the call form
    }

    bool bare = n == nullptr;  // nothing after the name but WITH RECOMPILE

    // The arguments: what each becomes, decided before anything changes, so
    // that a statement that is no EXEC form is left as it was.
    struct Argument {
        Token* value = nullptr;         // the token lifted, or null for a name alone
        std::wstring name;              // the @name (or :name) of a named argument
        bool marker = false;            // a marker (?, :name) the caller fills
        std::unique_ptr<Token> joined;  // "-" and the token after it
    };
    std::vector<Argument> arguments;
    bool hasValue = false;
    for (; n; n = n->Next()) {
        Token& t = *n->GetValue();
        if (t.TokenType == Token::COMMA) continue;
        if (t.UpperLexeme == L"WITH"sv && n->Next() && n->Next()->GetValue()->UpperLexeme == L"RECOMPILE"sv) {
            bare = bare || arguments.empty();
            break;
        }
        if (t.TokenType == Token::ATSIGN) {
            // @name = value, or @name alone (an output argument).
            Argument& a = arguments.emplace_back();
            a.name = t.Lexeme.substr(1);
            if (n->Next() && n->Next()->GetValue()->Lexeme == L"="sv && n->Next()->Next()) {
                n = n->Next()->Next();
                a.value = n->GetValue();
                a.marker = a.value->TokenType == Token::QUESTION_MARK;
            }
            hasValue = true;
            continue;
        }
        if (t.TokenType == Token::QUESTION_MARK || t.TokenType == Token::COLON) {
            // A marker holds an argument's place, so the arguments after it
            // keep their positions.
            Argument& a = arguments.emplace_back();
            a.value = &t;
            a.marker = true;
            if (t.TokenType == Token::COLON) a.name = t.Lexeme.substr(1);
            continue;
        }
        if (t.TokenType == Token::UNKNOWN || t.TokenType == Token::OPEN_PAREN || t.TokenType == Token::CLOSE_PAREN) {
            continue;
        }
        if (t.Lexeme == L"-"sv) {
            if (n->Next() == nullptr) break;
            n = n->Next();
            Argument& a = arguments.emplace_back();
            a.joined = std::make_unique<Token>(Token::CONSTANT, L"-" + n->GetValue()->Lexeme);
            a.value = a.joined.get();
            hasValue = true;
            continue;
        }
        hasValue = true;
        arguments.emplace_back().value = &t;
    }
    // Markers alone (EXEC p ?) are left to the call form; EXEC p alone (or
    // with WITH RECOMPILE only) and a return value make an EXEC form.
    if (!hasValue && !hasReturn && !(arguments.empty() && bare)) return false;

    int ordinal = 0;
    for (Argument& a : arguments) {
        if (a.marker) {
            AddParameter(p_Parameters, MarkerParameter(*a.value));
            ++ordinal;
        } else if (a.value) {
            ordinal = LiftArgument(a.value, ordinal, p_Parameters);
        } else {
            AddParameter(p_Parameters, std::make_unique<Parameter>(Parameter::INPUT_OUTPUT));
            ++ordinal;
        }
        Parameter* p = p_Parameters->get(p_Parameters->size() - 1);
        if (!a.name.empty()) p->SetName(a.name);
        p->SetExecParam(true);
        ++m_ExecParamCount;
    }
    if (hasReturn) {
        auto p = std::make_unique<Parameter>(Parameter::UNKNOWN);
        p->SetName(returnName);
        p->SetExecParam(true);
        AddParameter(p_Parameters, std::move(p), true, 0);
        ++m_ExecParamCount;
        m_eStmtType = CALLWITHRESULT;
    }
    return true;
}

bool PreParser::Call(std::wstring& p_SB, ParameterCollection* p_Parameters) {
    m_eStmtType = UPDATE;
    p_SB.clear();
    TokenListNode* n = m_Tokens->First();
    while (n && n->GetValue()->IsBlockComment() && n->Next()) n = n->Next();
    if (n == nullptr) return false;
    if (beginsWith(*n->GetValue(), L'{')) {
        n = n->Next();
        if (n == nullptr) return false;
    }

    std::unique_ptr<Parameter> returnValue;
    if (n->GetValue()->TokenType == Token::QUESTION_MARK) {
        returnValue = std::make_unique<Parameter>(L"?", Parameter::RETURN_VALUE, L'?');
        n = n->Next();
        if (n == nullptr || !beginsWith(*n->GetValue(), L'=') || n->Next() == nullptr) return false;
        n = n->Next();
    } else {
        const std::wstring_view word = n->GetValue()->UpperLexeme;
        if (word != L"CALL"sv && word != L"EXEC"sv && word != L"EXECUTE"sv) return false;
    }
    const std::wstring_view word = n->GetValue()->UpperLexeme;
    if (word == L"CALL"sv || word == L"EXEC"sv || word == L"EXECUTE"sv) {
        n = n->Next();
        if (n == nullptr) return false;
    } else if (n->GetValue()->TokenType == Token::STRFUNCTION) {
        return false;
    }

    // The procedure name.
    if (isStatementWord(*n->GetValue())) return false;
    p_SB += n->GetValue()->Lexeme;
    n = n->Next();
    if (n == nullptr || isStatementWord(*n->GetValue())) {
        p_SB.clear();
        return false;
    }
    n = WriteNameParts(p_SB, n);

    const bool bound = p_Parameters->size() > 0;
    int ordinal = 0;
    const bool hasReturn = returnValue != nullptr;
    if (hasReturn) {
        const bool present = bound && p_Parameters->get(size_t{0})->GetMode() == Parameter::RETURN_VALUE;
        if (!present && !(bound && matchUpParam(p_Parameters, L"", 0))) {
            AddParameter(p_Parameters, std::move(returnValue), true, 0);
        }
        ordinal = 1;
    }

    // The arguments, each one parameter; an empty one is a default.
    Token::TOKEN previous = Token::UNKNOWN;
    for (; n; n = n->Next()) {
        Token& t = *n->GetValue();
        switch (t.TokenType) {
        case Token::CONSTANT:
        case Token::ID:
        case Token::NULL_VALUE:
        case Token::HEX:
            ordinal = LiftArgument(&t, ordinal, p_Parameters);
            break;
        case Token::QUESTION_MARK:
        case Token::ATSIGN:
        case Token::COLON:
            ++ordinal;
            if (t.TokenType != Token::QUESTION_MARK) hasNamedParameters = true;
            else if (bound) break;
            AddParameter(p_Parameters, MarkerParameter(t));
            break;
        case Token::COMMA:
        case Token::CLOSE_PAREN:
            if (previous == Token::OPEN_PAREN || previous == Token::COMMA) {
                AddParameter(p_Parameters, std::make_unique<Parameter>(Parameter::DEFAULT_PARAMETER, L'd'), bound,
                             ordinal);
                ++ordinal;
                ++m_nUndefinedCount;
            }
            break;
        default:
            break;
        }
        previous = t.TokenType;
    }
    m_eStmtType = hasReturn ? CALLWITHRESULT : CALL;
    return true;
}

bool PreParser::matchUpParam(ParameterCollection*, const std::wstring&, int) { return false; }

}  // namespace zorvo
