// Token: one lexeme of an SQL statement as the pre-parser keeps it, with the
// text written to the pre-parsed statement, the form used for comparisons,
// its type, and what the rewriting passes did to it (turned into a marker,
// cast code of a lifted literal). Tokens live in a TokenList, which owns
// them; a Token is a plain value otherwise. The tokenizer's tokens view the
// text they were cut from (see TokenString): they are valid as long as the
// pre-parser that made them, until its next Tokenize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dbapi/preparser/tokenString.h"

namespace zorvo {

class Token final {
public:
    enum TOKEN : int32_t {
        CONSTANT = 0,
        ID = 1,
        OP = 2,
        UNKNOWN = 3,
        VAR = 4,
        QUESTION_MARK = 5,
        DTS = 6,
        OPEN_PAREN = 7,
        CLOSE_PAREN = 8,
        COMMA = 9,
        NULL_VALUE = 10,
        NOT = 11,
        IS = 12,
        THEN = 13,
        DATATYPE = 14,
        ATSIGN = 15,
        HEX = 16,
        STRFUNCTION = 17,
        ELSE = 18,
        COLON = 19,
    };

    // Cast codes of lifted literals, sent with each marker.
    static constexpr int32_t UNDEFINED = 0;
    static constexpr int32_t CAST_CHAR32 = 1;
    static constexpr int32_t CAST_CHAR128 = 2;
    static constexpr int32_t CAST_CHAR512 = 3;
    static constexpr int32_t CAST_CHAR = 4;
    static constexpr int32_t CAST_INT = 10;
    static constexpr int32_t CAST_NUM = 11;

    // UNKNOWN with the empty text.
    Token();
    explicit Token(TOKEN type);
    // Lexeme and UpperLexeme both `lexeme`, as typed.
    Token(TOKEN type, std::wstring lexeme);
    // UpperLexeme is `upperLexeme`; Lexeme is `upperLexeme` when that word is
    // reserved (so reserved words are written in upper case), else `lexeme`.
    Token(TOKEN type, std::wstring lexeme, std::wstring upperLexeme);
    // The tokenizer's token: both forms view text that outlives the token;
    // Lexeme views `upperLexeme` when that word is reserved.
    static Token Borrowing(TOKEN type, std::wstring_view lexeme, std::wstring_view upperLexeme);
    // The same for a text whose two forms are one.
    static Token Borrowing(TOKEN type, std::wstring_view lexeme) { return Borrowed(type, lexeme, lexeme); }
    // A token whose Lexeme views `written` and UpperLexeme `upperLexeme`,
    // both as given (the caller has chosen the written form).
    static Token Borrowed(TOKEN type, std::wstring_view written, std::wstring_view upperLexeme) {
        return Token(type, TokenString::Borrow(written), TokenString::Borrow(upperLexeme));
    }

    Token(const Token&) = default;
    Token(Token&&) noexcept = default;
    Token& operator=(const Token&) = default;
    Token& operator=(Token&&) noexcept = default;

    // Plain members (no virtual table): a token is a small record, one per
    // lexeme, that the passes read over and over.
    TOKEN TokenTypeGet() const { return TokenType; }
    void TokenTypeSet(TOKEN type) { TokenType = type; }
    // Inline, so that the list's teardown of many tokens stays a short loop.
    ~Token() = default;
    bool UpperEquals(std::wstring_view text) const { return UpperLexeme == text; }
    bool UpperContains(std::wstring_view text) const {
        return UpperLexeme.view().find(text) != std::wstring_view::npos;
    }
    // A parameter marker of the pre-parsed text: "?", @name or :name (a
    // lifted literal is one too).
    bool IsMarker() const { return TokenType == QUESTION_MARK || TokenType == ATSIGN || TokenType == COLON; }
    bool IsBlockComment() const { return TokenType == UNKNOWN && UpperLexeme.starts_with(L"/*"); }

private:
    Token(TOKEN type, TokenString&& lexeme, TokenString&& upperLexeme)
        : Lexeme(std::move(lexeme)), UpperLexeme(std::move(upperLexeme)), TokenType(type) {}

public:
    // The two texts are the only members whose end frees anything: the token
    // list's teardown skips its tokens while no text is an owned copy
    // (TokenString::NoneOwned), so a new member must not need a destructor.
    TokenString Lexeme;
    TokenString UpperLexeme;
    bool m_replaced = false;
    int32_t m_format = UNDEFINED;
    TOKEN TokenType;
    // Offset in the statement text just past the lexeme (0 for a token that
    // was not cut from the text), so passes can cut the text at a token.
    size_t m_nEnd = 0;
};

}  // namespace zorvo
