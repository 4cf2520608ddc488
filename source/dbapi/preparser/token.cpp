// Token construction; the upper form consults the reserved-word table.

#include "dbapi/preparser/token.h"

#include "dbapi/preparser/preparser.h"

namespace zorvo {

Token::Token() : TokenType(UNKNOWN) {}

Token::Token(TOKEN type) : TokenType(type) {}

Token::Token(TOKEN type, std::wstring lexeme) : Lexeme(lexeme), UpperLexeme(std::move(lexeme)), TokenType(type) {}

Token::Token(TOKEN type, std::wstring lexeme, std::wstring upperLexeme)
    : Lexeme(std::move(lexeme)), UpperLexeme(std::move(upperLexeme)), TokenType(type) {
    // assign() reuses the typed text's room: the forms have one length.
    if (PreParser::IsReservedKeyword(UpperLexeme)) Lexeme.assign(UpperLexeme);
}

Token::~Token() = default;

}  // namespace zorvo
