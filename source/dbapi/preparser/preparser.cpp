// The pre-parser object and its first pass, the tokenizer.

#include "dbapi/preparser/preparser.h"

#include "CoreException.h"
#include "ListWriter.h"

namespace zorvo {

using namespace std::literals;

PreParser::PreParser(bool p_bDelimitedIdentifiers, int addRID)
    : m_bDelimitedIdentifiers(p_bDelimitedIdentifiers), m_addRowID(addRID) {}

PreParser::~PreParser() = default;

void PreParser::Tokenize(const std::wstring& p_strInput) {
    if (m_inputKept) m_Scanner.InitializeViewing(p_strInput);
    else m_Scanner.Initialize(p_strInput);
    m_TokenList.Clear();
    m_Tokens = &m_TokenList;
    // About one token for every three characters of SQL text.
    m_Tokens->Reserve(p_strInput.size() / 3 + 8);
    Scanner& s = m_Scanner;
    while (s.CurrentTokenGet() != tokEOS) {
        s.SkipWhitespace();
        // Commas are the commonest token of long statements (value lists):
        // a branch of their own keeps them off the dispatch below.
        if (s.CurrentTokenGet() == tokCOMMA) {
            TokenizeSingle(Token::COMMA);
            continue;
        }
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
            else TokenizeSingle(Token::UNKNOWN);
            break;
        case tokDIGIT:
            TokenizeNumber();
            break;
        case tokSQUOTE:
        case tokDQUOTE:
            s.ScanString(m_bDelimitedIdentifiers);
            EmitBorrowed(s.TempTokenGet(), s.LexemeView());
            break;
        case tokMINUS:
            if (s.PeekNextToken() == tokMINUS) {
                s.SkipToEndOfLine();  // a line comment leaves no token
            } else if (s.PeekNextToken() == tokGREAT) {
                s.BeginLexeme();
                s.Skip(2);
                EmitBorrowed(Token::OP, s.LexemeView());
            } else {
                TokenizeSign();
            }
            break;
        case tokPLUS:
            TokenizeSign();
            break;
        case tokLPARN:
            TokenizeSingle(Token::OPEN_PAREN);
            break;
        case tokRPARN:
            TokenizeSingle(Token::CLOSE_PAREN);
            break;
        case tokQUEST:
            TokenizeSingle(Token::QUESTION_MARK);
            break;
        case tokATSIGN:
            TokenizeMarker(Token::ATSIGN);
            break;
        case tokCOLON:
            TokenizeMarker(Token::COLON);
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
                EmitBorrowed(Token::UNKNOWN, s.LexemeView(), s.UpperLexemeView());
            } else {
                TokenizeSingle(Token::OP);
            }
            break;
        case tokVBAR:
            if (s.PeekNextToken() == tokVBAR) {
                s.BeginLexeme();
                s.Skip(2);
                EmitBorrowed(Token::OP, s.LexemeView(), s.UpperLexemeView());
            } else {
                TokenizeSingle(Token::UNKNOWN);
            }
            break;
        case tokLBRACE:
            TokenizeBrace();
            break;
        default:
            TokenizeSingle(Token::UNKNOWN);
            break;
        }
    }
}

void PreParser::Emit(Token&& token) {
    token.m_nEnd = m_Scanner.Index();
    m_Tokens->Append(std::move(token));
}

template <typename Make>
void PreParser::EmitMade(Make&& make) {
    m_Tokens->AppendMade(make)->GetValue()->m_nEnd = m_Scanner.Index();
}

void PreParser::EmitBorrowed(Token::TOKEN type, std::wstring_view lexeme) {
    EmitMade([&] { return Token::Borrowing(type, lexeme); });
}

void PreParser::EmitBorrowed(Token::TOKEN type, std::wstring_view lexeme, std::wstring_view upper) {
    EmitMade([&] { return Token::Borrowing(type, lexeme, upper); });
}

void PreParser::TokenizeIdentifier() {
    Scanner& s = m_Scanner;
    const Scanner::UpperWord name = s.ScanIdentifierUpper();
    const std::wstring_view upper = name.upper;
    const WordInfo word = LookUpWord(upper, name.hash);
    if (word.type == Token::NOT) {
        // NOT with a predicate character after it: that text's own words
        // decide whether it is written in upper case.
        s.ScanNotPredicate();
        EmitBorrowed(word.type, s.LexemeView(), s.UpperLexemeView());
        return;
    }
    const std::wstring_view written = word.reserved ? upper : s.LexemeView();
    EmitMade([&] { return Token::Borrowed(word.type, written, upper); });
}

void PreParser::TokenizeNumber() {
    Scanner& s = m_Scanner;
    if (s.ScanHex()) {
        EmitBorrowed(Token::HEX, s.LexemeView());
        return;
    }
    s.ScanNumber();
    if (!s.BoolReturnGet()) throw CoreException(ERROR_NUM, "Invalid Numeric Constant");
    EmitBorrowed(Token::CONSTANT, s.LexemeView());
}

void PreParser::TokenizeSign() {
    // A sign belongs to the number after it only where an operand starts:
    // after "(", "," or an operator ("a = -5", "f(-5)"), never after a name
    // or a value ("x - 5").
    Scanner& s = m_Scanner;
    const TokenListNode* last = m_Tokens->Last();
    const Token::TOKEN lastType = last ? last->GetValue()->TokenType : Token::UNKNOWN;
    const bool operandStart =
        last && (lastType == Token::OPEN_PAREN || lastType == Token::COMMA || lastType == Token::OP);
    const bool numberFollows =
        s.PeekNextToken() == tokDIGIT || (s.PeekNextToken() == tokDOT && s.PeekNextNextToken() == tokDIGIT);
    if (!operandStart || !numberFollows) {
        TokenizeSingle(Token::OP);
        return;
    }
    s.ScanNumber();
    if (!s.BoolReturnGet()) throw CoreException(ERROR_NUM, "Invalid Numeric Constant");
    EmitBorrowed(Token::CONSTANT, s.LexemeView());
}

void PreParser::TokenizeMarker(Token::TOKEN named) {
    Scanner& s = m_Scanner;
    s.NextToken();
    if (s.CurrentTokenGet() == tokDIGIT) {
        throw CoreException(ERROR_PARAMETER,
                            L"Parameter Name error, First value cannot be a digit: " + std::wstring(1, s.CurrentChar()));
    }
    s.ScanIdentifier();
    const std::wstring_view name = s.LexemeView();
    if (name.empty()) {
        EmitBorrowed(Token::QUESTION_MARK, L"?"sv);
        return;
    }
    // The marker's character stands just before the name in the text.
    EmitBorrowed(named, std::wstring_view(name.data() - 1, name.size() + 1));
}

void PreParser::TokenizeBrace() {
    // An escape brace: "{d", "{ds", "{t" and "{ts" (lower case) introduce a
    // date or time value and give a DTS token for the word.
    Scanner& s = m_Scanner;
    s.NextToken();
    EmitBorrowed(Token::UNKNOWN, L"{"sv);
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
    Scanner& s = m_Scanner;
    s.BeginLexeme();
    const wchar_t next = s.PeekNextChar();
    s.Skip(next != 0 && (next == second || next == third) ? 2 : 1);
    EmitBorrowed(Token::OP, s.LexemeView());
}

void PreParser::TokenizeSingle(Token::TOKEN type) {
    // The character is no letter (names go to TokenizeIdentifier), so it is
    // its own upper form, and no reserved word has a single character: both
    // forms view the text as it stands.
    Scanner& s = m_Scanner;
    s.BeginLexeme();
    s.NextToken();
    EmitBorrowed(type, s.LexemeView());
}

}  // namespace zorvo
