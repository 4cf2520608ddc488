// Token construction; the upper form consults the reserved-word table.

#include "dbapi/preparser/token.h"

#include "dbapi/preparser/preparser.h"

namespace zorvo {

// Builds tokens from a type, a text and its upper-case form, using the upper form as the text too
// when the word is reserved.
Token::Token() : TokenType(UNKNOWN) {}

Token::Token(TOKEN type) : TokenType(type) {}

Token::Token(TOKEN type, std::wstring lexeme) : Lexeme(lexeme), UpperLexeme(std::move(lexeme)), TokenType(type) {}

Token::Token(TOKEN type, std::wstring lexeme, std::wstring upperLexeme)
    : Lexeme(std::move(lexeme)), UpperLexeme(std::move(upperLexeme)), TokenType(type) {
    // Reads the member, because the parameter of similar name has already been moved from.
    if (PreParser::IsReservedKeyword(UpperLexeme)) Lexeme = UpperLexeme;
}

Token Token::Borrowing(TOKEN type, std::wstring_view lexeme, std::wstring_view upperLexeme) {
    return Borrowed(type, PreParser::IsReservedKeyword(upperLexeme) ? upperLexeme : lexeme, upperLexeme);
}

}  // namespace zorvo
