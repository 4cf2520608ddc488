// The pre-parser object and its first pass, the tokenizer.

#include "dbapi/preparser/preparser.h"

#include "CoreException.h"
#include "ListWriter.h"
#include "dbapi/preparser/stringhelper.h"

namespace zorvo {

using namespace std::literals;

PreParser::PreParser(bool p_bDelimitedIdentifiers, int addRID)
    : m_bDelimitedIdentifiers(p_bDelimitedIdentifiers), m_addRowID(addRID) {}

PreParser::~PreParser() = default;

void PreParser::Tokenize(const std::wstring& p_strInput) {
    m_Scanner = std::make_unique<Scanner>(p_strInput);
    m_Tokens = std::make_unique<TokenList>();
    Scanner& s = *m_Scanner;
    while (s.CurrentTokenGet() != tokEOS) {
        s.SkipWhitespace();
        switch (s.CurrentTokenGet()) {
        case tokEOS:
            return;
        case tokLETTER:
        case tokDOLLAR:
        case tokPERCENT:
        case tokPOUND:
        case tokUSCORE:
            TokenizeIdentifier();
            break;
        case tokDOT:
            if (s.PeekNextToken() == tokDIGIT) TokenizeNumber();
            else TokenizeSingle(Token::UNKNOWN, true);
            break;
        case tokDIGIT:
            TokenizeNumber();
            break;
        case tokSQUOTE:
        case tokDQUOTE: {
            std::wstring text = s.String(m_bDelimitedIdentifiers);
            Emit(Token(s.TempTokenGet(), std::move(text)));
            break;
        }
        case tokMINUS:
            if (s.PeekNextToken() == tokMINUS) {
                s.SkipToEndOfLine();  // a line comment leaves no token
            } else if (s.PeekNextToken() == tokGREAT) {
                s.BeginLexeme();
                s.Skip(2);
                Emit(Token(Token::OP, s.EndLexeme()));
            } else {
                TokenizeSign();
            }
            break;
        case tokPLUS:
            TokenizeSign();
            break;
        case tokLPARN:
            TokenizeSingle(Token::OPEN_PAREN, false);
            break;
        case tokRPARN:
            TokenizeSingle(Token::CLOSE_PAREN, false);
            break;
        case tokCOMMA:
            TokenizeSingle(Token::COMMA, false);
            break;
        case tokQUEST:
            TokenizeSingle(Token::QUESTION_MARK, false);
            break;
        case tokATSIGN:
            TokenizeMarker(Token::ATSIGN, L'@');
            break;
        case tokCOLON:
            TokenizeMarker(Token::COLON, L':');
            break;
        case tokASTER:
        case tokGREAT:
        case tokEXCLA:
            TokenizeOperator(L'=');
            break;
        case tokEQUAL:
            TokenizeOperator(L'*');
            break;
        case tokLESS:
            TokenizeOperator(L'=', L'>');
            break;
        case tokSLASH:
            if (s.PeekNextToken() == tokASTER) {
                s.BeginLexeme();
                s.Skip(2);
                if (!s.Comment()) throw CoreException(ERROR_SQL_STATEMENT, "Unexpected End-Of-Statement");
                Emit(Token(Token::UNKNOWN, s.EndLexeme(), s.EndUpperLexeme()));
            } else {
                TokenizeSingle(Token::OP, true);
            }
            break;
        case tokVBAR:
            if (s.PeekNextToken() == tokVBAR) {
                s.BeginLexeme();
                s.Skip(2);
                Emit(Token(Token::OP, s.EndLexeme(), s.EndUpperLexeme()));
            } else {
                TokenizeSingle(Token::UNKNOWN, true);
            }
            break;
        case tokLBRACE:
            TokenizeBrace();
            break;
        default:
            TokenizeSingle(Token::UNKNOWN, true);
            break;
        }
    }
}

void PreParser::Emit(Token&& token) {
    token.m_nEnd = m_Scanner->Index();
    m_Tokens->Append(std::move(token));
}

void PreParser::TokenizeIdentifier() {
    Scanner& s = *m_Scanner;
    std::wstring lexeme = s.Identifier();
    std::wstring upper = s.EndUpperLexeme();
    const Token::TOKEN type = KeywordType(upper);
    if (type == Token::NOT) {
        lexeme = s.checkForNotPredicates();
        upper = StringHelper::toUpper(lexeme);
    }
    Emit(Token(type, std::move(lexeme), std::move(upper)));
}

void PreParser::TokenizeNumber() {
    Scanner& s = *m_Scanner;
    std::wstring text = s.Hex();
    if (s.BoolReturnGet()) {
        Emit(Token(Token::HEX, std::move(text)));
        return;
    }
    text = s.Number();
    if (!s.BoolReturnGet()) throw CoreException(ERROR_NUM, "Invalid Numeric Constant");
    Emit(Token(Token::CONSTANT, std::move(text)));
}

void PreParser::TokenizeSign() {
    // A sign belongs to the number after it only where an operand starts:
    // after "(", "," or an operator ("a = -5", "f(-5)"), never after a name
    // or a value ("x - 5").
    Scanner& s = *m_Scanner;
    const TokenListNode* last = m_Tokens->Last();
    const Token::TOKEN lastType = last ? last->GetValue()->TokenType : Token::UNKNOWN;
    const bool operandStart =
        last && (lastType == Token::OPEN_PAREN || lastType == Token::COMMA || lastType == Token::OP);
    const bool numberFollows =
        s.PeekNextToken() == tokDIGIT || (s.PeekNextToken() == tokDOT && s.PeekNextNextToken() == tokDIGIT);
    if (!operandStart || !numberFollows) {
        TokenizeSingle(Token::OP, false);
        return;
    }
    std::wstring text = s.Number();
    if (!s.BoolReturnGet()) throw CoreException(ERROR_NUM, "Invalid Numeric Constant");
    Emit(Token(Token::CONSTANT, std::move(text)));
}

void PreParser::TokenizeMarker(Token::TOKEN named, wchar_t prefix) {
    Scanner& s = *m_Scanner;
    s.NextToken();
    if (s.CurrentTokenGet() == tokDIGIT) {
        throw CoreException(ERROR_PARAMETER,
                            L"Parameter Name error, First value cannot be a digit: " + std::wstring(1, s.CurrentChar()));
    }
    std::wstring name = s.Identifier();
    if (name.empty()) Emit(Token(Token::QUESTION_MARK, L"?"));
    else Emit(Token(named, prefix + name));
}

void PreParser::TokenizeBrace() {
    // An escape brace: "{d", "{ds", "{t" and "{ts" (lower case) introduce a
    // date or time value and give a DTS token for the word.
    Scanner& s = *m_Scanner;
    s.NextToken();
    Emit(Token(Token::UNKNOWN, L"{"));
    const CheckPoint afterBrace = s.CreateCheckPoint();
    s.SkipWhitespace();
    std::wstring word = s.Keyword();
    if (word == L"d"sv || word == L"ds"sv || word == L"t"sv || word == L"ts"sv) {
        Emit(Token(Token::DTS, std::move(word)));
    } else {
        s.RestoreCheckPoint(afterBrace);
    }
}

void PreParser::TokenizeOperator(wchar_t second, wchar_t third) {
    Scanner& s = *m_Scanner;
    s.BeginLexeme();
    const wchar_t next = s.PeekNextChar();
    s.Skip(next != 0 && (next == second || next == third) ? 2 : 1);
    Emit(Token(Token::OP, s.EndLexeme()));
}

void PreParser::TokenizeSingle(Token::TOKEN type, bool upperForm) {
    Scanner& s = *m_Scanner;
    s.BeginLexeme();
    s.NextToken();
    if (upperForm) Emit(Token(type, s.EndLexeme(), s.EndUpperLexeme()));
    else Emit(Token(type, s.EndLexeme()));
}

}  // namespace zorvo
