// Literal lifting: the pass that turns the literals of a statement into
// parameters (so that statements differing only in their values share one
// pre-parsed text) and registers the caller's markers, keeping in the text
// the literals the grammar needs there. Also the single-token lifts that
// the call forms use.

#include <charconv>
#include <memory>
#include <string>
#include <system_error>

#include "CoreException.h"
#include "dbapi/ParameterCollection.h"
#include "dbapi/preparser/preparser.h"

namespace zorvo {

using namespace std::literals;

namespace {

bool isQuote(wchar_t ch) { return ch == L'\'' || ch == L'"'; }

// Whether `text` holds one of the characters of `set` (a plain loop: the
// library's find_first_of makes a call per character of the text).
bool containsAnyOf(std::wstring_view text, std::wstring_view set) {
    for (wchar_t ch : text) {
        for (wchar_t s : set) {
            if (ch == s) return true;
        }
    }
    return false;
}

// A number written with an exponent (quoted text never is one).
bool isExponentNumber(std::wstring_view text) {
    return !text.empty() && !isQuote(text[0]) && containsAnyOf(text, L"eE"sv);
}

// A number with an exponent, read as a double whatever the process locale,
// and written in the %g layout at the least precision from 6 on that reads
// back as the same double.
std::wstring exponentNumber(std::wstring_view text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t ch : text) {
        if (ch < 0 || ch > 127) break;
        narrow.push_back(static_cast<char>(ch >= L'A' && ch <= L'Z' ? ch + (L'a' - L'A') : ch));
    }
    const char* begin = narrow.data();
    const char* end = begin + narrow.size();
    if (begin != end && *begin == '+' && begin + 1 != end && begin[1] != '-' && begin[1] != '+') ++begin;
    double value = 0;
    const auto read = std::from_chars(begin, end, value, std::chars_format::general);
    if (read.ec != std::errc()) throw CoreException(ERROR_NUM, L"Invalid number " + std::wstring(text));
    char out[64];
    std::to_chars_result written{};
    for (int precision = 6; precision <= 17; ++precision) {
        written = std::to_chars(out, out + sizeof out, value, std::chars_format::general, precision);
        double back = 0;
        std::from_chars(out, written.ptr, back, std::chars_format::general);
        if (back == value) break;
    }
    return std::wstring(out, written.ptr);
}

// The lifted value of a quoted text or of a number without an exponent,
// written to `out` (room for text.size() characters, which is enough);
// returns its length.
size_t plainLiteralValue(std::wstring_view text, wchar_t* out) {
    if (text.empty()) return 0;
    const wchar_t quote = text[0];
    if (isQuote(quote)) {
        // One pass copies the text between the quotes, a doubled quote as
        // one, and checks that the first lone quote closes the lexeme.
        const size_t n = text.size();
        size_t length = 0;
        for (size_t i = 1; i < n; ++i) {
            const wchar_t ch = text[i];
            if (ch == quote) {
                if (i + 1 < n && text[i + 1] == quote) {
                    out[length++] = quote;
                    ++i;
                    continue;
                }
                if (i + 1 == n) return length;
                break;
            }
            out[length++] = ch;
        }
        throw CoreException(ERROR_SQL_STATEMENT, L"unmatched quote in " + std::wstring(text));
    }
    size_t at = text[0] == L'+' ? 1 : 0;
    size_t length = 0;
    if (at < text.size() && text[at] == L'-') {
        out[length++] = L'-';
        ++at;
    }
    while (at < text.size() && text[at] == L'0') ++at;
    if (at == text.size()) {
        out[0] = L'0';
        return 1;
    }
    // A plain loop: these texts are a few characters.
    for (; at < text.size(); ++at) out[length++] = text[at];
    return length;
}

// Whether an upper-case name holds JSON_ or _JSON, as JSON functions' names
// do; a plain loop, as most names hold neither.
bool isJsonName(std::wstring_view word) {
    for (size_t i = 0; i + 5 <= word.size(); ++i) {
        if (word[i] == L'_' && word.substr(i + 1, 4) == L"JSON"sv) return true;
        if (word[i] == L'J' && word.substr(i, 5) == L"JSON_"sv) return true;
    }
    return false;
}

bool isType(const TokenListNode* n, Token::TOKEN type) { return n && n->GetValue()->TokenType == type; }

}  // namespace

// The lifting pass over the pre-parser's token list. Rules that keep a span
// of tokens in the text move the position past it; the parentheses of such
// a span still count in the level, and its markers are registered as the
// loop registers them, so every marker of the text gets its parameter in
// text order.
class LiteralLifter {
public:
    LiteralLifter(PreParser& pp, ParameterCollection* coll, bool bound) : m_pp(pp), m_coll(coll), m_bound(bound) {}

    void Run() {
        // Room for the few parameters most statements have, in one step.
        if (m_coll->params.capacity() < 8) m_coll->params.reserve(8);
        for (m_pos = m_pp.m_Tokens->First(); m_pos; m_pos = m_pos->Next()) {
            TokenListNode* node = m_pos;
            Token& t = *node->GetValue();
            if (m_first && t.UpperLexeme == L"{"sv) {
                throw CoreException(ERROR_SQL_STATEMENT, "'{' encountered at the beginning of the statement");
            }
            if (Tracking() && m_orderByLevel - m_level <= 0) m_last = m_orderBy = &t;
            Visit(node);
            if (m_pos == nullptr) return;  // a rule moved past the end
            if (t.TokenType != Token::COMMA && t.TokenType != Token::OPEN_PAREN && t.TokenType != Token::CLOSE_PAREN) {
                m_last = &t;
            }
            m_first = false;
        }
    }

private:
    bool Tracking() const { return m_last != nullptr && m_last == m_orderBy; }

    // Moves the position onto the next token, which the loop then does not
    // visit; false (and the pass over) at the end of the list.
    bool PassNext() {
        m_pos = m_pos->Next();
        if (m_pos == nullptr) return false;
        Token& t = *m_pos->GetValue();
        if (t.TokenType == Token::OPEN_PAREN) {
            ++m_level;
            if (m_precState != 0) ++m_precDepth;
        } else if (t.TokenType == Token::CLOSE_PAREN) {
            --m_level;
            if (m_precState != 0) --m_precDepth;
        } else if (t.IsMarker()) {
            Register(t);
        }
        return true;
    }

    void Register(Token& t) {
        ++m_ordinal;
        if (t.TokenType != Token::QUESTION_MARK) m_pp.hasNamedParameters = true;
        else if (m_bound) return;
        PreParser::AddParameter(m_coll, PreParser::MarkerParameter(t));
    }

    void Lift(Token& t) {
        // One pass over a number's text gives its cast code and whether it
        // has an exponent (which decides how its value is written).
        const std::wstring_view text = t.Lexeme;
        bool exponent = false;
        if (isQuote(text[0])) {
            t.m_format = Token::CAST_CHAR;
        } else {
            bool dot = false;
            for (wchar_t ch : text) {
                if ((ch | 0x20) == L'e') exponent = true;
                else if (ch == L'.') dot = true;
            }
            if (dot || exponent) {
                t.m_format = Token::CAST_NUM;
            } else if (text.size() > 21 || (text[0] == L'-' && text.size() > 20)) {
                t.m_format = Token::CAST_CHAR;  // too long for an integer
            } else {
                t.m_format = Token::CAST_INT;
            }
        }
        m_ordinal = m_pp.LiftLiteral(m_bound, &t, m_ordinal, m_coll, exponent);
    }

    void Visit(TokenListNode* node) {
        Token& t = *node->GetValue();
        switch (t.TokenType) {
        case Token::CONSTANT:
            Constant(node);
            break;
        case Token::ID:
            Identifier(node);
            break;
        case Token::OP:
            // A parenthesised constant after an operator stays: x > (5).
            if (isType(node->Next(), Token::OPEN_PAREN) && isType(node->Next()->Next(), Token::CONSTANT) &&
                isType(node->Next()->Next()->Next(), Token::CLOSE_PAREN)) {
                for (int i = 0; i < 3 && PassNext(); ++i) {
                }
            }
            break;
        case Token::QUESTION_MARK:
        case Token::ATSIGN:
        case Token::COLON:
            Register(t);
            break;
        case Token::NULL_VALUE: {
            const TokenListNode* prev = node->Previous();
            if (prev == nullptr) break;
            const Token& p = *prev->GetValue();
            switch (p.TokenType) {
            case Token::NOT:
            case Token::IS:
            case Token::THEN:
            case Token::COMMA:
            case Token::OPEN_PAREN:
            case Token::ELSE:
                break;
            default:
                if (p.UpperLexeme != L"SELECT"sv) m_ordinal = m_pp.Null(m_bound, &t, m_ordinal, m_coll);
                break;
            }
            break;
        }
        case Token::DATATYPE:
            // The length and scale of a data type stay: varchar(10).
            if (isType(node->Next(), Token::OPEN_PAREN)) {
                PassNext();
                while (PassNext() && m_pos->GetValue()->TokenType != Token::CLOSE_PAREN) {
                }
            }
            break;
        case Token::HEX:
            // Digits other than hexadecimal ones stay in the text for the
            // server to reject; no byte is made up for them.
            if (PreParser::LiftHex(&t, m_coll)) ++m_ordinal;
            break;
        case Token::OPEN_PAREN:
            OpenParen(node);
            break;
        case Token::CLOSE_PAREN:
            if (m_precState != 0) --m_precDepth;
            --m_level;
            break;
        case Token::COMMA:
            if (m_precState == 1) m_precState = 2;
            break;
        case Token::STRFUNCTION:
            StringFunction();
            break;
        default:
            break;
        }
    }

    void Constant(TokenListNode* node) {
        Token& t = *node->GetValue();
        const TokenListNode* next = node->Next();
        // The precision argument of ROUND in a query stays.
        if (m_precState == 2 && m_precDepth == 1) {
            if (!isType(next, Token::COMMA)) m_precState = m_precDepth = 0;
            return;
        }
        // ORDER BY positions stay.
        if (Tracking()) {
            m_last = m_orderBy = &t;
            return;
        }
        // A constant alone in parentheses stays, unless the parentheses are
        // a function's argument list: top (10) keeps 10, abs(5) lifts 5.
        if (isType(next, Token::CLOSE_PAREN)) {
            const TokenListNode* p = node->Previous();
            if (p && p->GetValue()->Lexeme.starts_with(L'-')) p = p->Previous();
            if (isType(p, Token::OPEN_PAREN) && p->Previous()) {
                const Token& f = *p->Previous()->GetValue();
                if (f.TokenType == Token::ID && PreParser::s_replaceparm.find(f.UpperLexeme) == std::wstring::npos) {
                    Lift(t);
                } else {
                    PassNext();
                }
                return;
            }
        }
        Lift(t);
    }

    void Identifier(TokenListNode* node) {
        Token& t = *node->GetValue();
        const TokenString& word = t.UpperLexeme;
        // Every word the rules below name has four characters or more.
        if (word.size() < 4) {
            if (Tracking()) m_last = m_orderBy = &t;
            return;
        }
        if (m_orderBy && word == L"UNION"sv) m_orderBy = nullptr;
        // A window frame stays as written: rows between 2 preceding ...
        if (word == L"ROWS"sv && node->Next()) {
            const int start = m_level;
            if (!PassNext()) return;
            while (m_level >= start) {
                if (!PassNext()) return;
            }
        }
        if (Tracking()) {
            m_last = m_orderBy = &t;
            return;
        }
        if (word == L"ORDER"sv && node->Next() && node->Next()->GetValue()->UpperLexeme == L"BY"sv) {
            m_orderByLevel = 0;
            m_orderBy = node->Next()->GetValue();
            if (m_level == 0) return;  // tracking starts once BY is visited
            // An ORDER BY inside parentheses stays up to their closing one.
            const int start = m_level;
            for (;;) {
                const TokenListNode* next = m_pos->Next();
                const bool closes = isType(next, Token::CLOSE_PAREN) && m_level == start;
                const bool union_ = isType(next, Token::ID) && next->GetValue()->UpperLexeme == L"UNION"sv;
                if (next == nullptr || closes || union_) m_orderByLevel = m_level;
                if (!PassNext()) return;
                if (closes || union_) break;
            }
        }
        // JSON functions stay whole: json_array(1, 'a').
        if (isJsonName(word)) {
            const int start = m_level;
            do {
                if (!PassNext()) return;
            } while (m_level != start);
        }
        if (word == L"ROUND"sv && m_pp.m_eStmtType == QUERY && m_precState == 0) m_precState = 1;
        // The date part of a date function stays: datepart('yy', d).
        if ((word == L"DATEPART"sv || word == L"TIMESTAMPADD"sv || word == L"TIMESTAMPDIFF"sv) &&
            isType(m_pos->Next(), Token::OPEN_PAREN)) {
            PassNext();
            while (PassNext()) {
                Token& x = *m_pos->GetValue();
                if (x.TokenType == Token::CONSTANT) {
                    x.TokenType = Token::ID;
                    break;
                }
                if (x.TokenType == Token::COMMA || x.TokenType == Token::CLOSE_PAREN) break;
            }
        }
    }

    void OpenParen(TokenListNode* node) {
        ++m_level;
        if (m_precState != 0) ++m_precDepth;
        // A doubled parenthesis around one constant or one brace group
        // stays: ((5)), (({fn now()})).
        const TokenListNode* second = node->Next();
        if (!isType(second, Token::OPEN_PAREN)) return;
        const TokenListNode* x = second->Next();
        if (x == nullptr) return;
        const TokenListNode* xEnd = nullptr;
        if (x->GetValue()->TokenType == Token::CONSTANT) xEnd = x;
        else if (x->GetValue()->UpperLexeme == L"{"sv) xEnd = ClosingBrace(x);
        if (xEnd == nullptr || !isType(xEnd->Next(), Token::CLOSE_PAREN) ||
            !isType(xEnd->Next()->Next(), Token::CLOSE_PAREN)) {
            return;
        }
        const TokenListNode* target = xEnd->Next()->Next();
        while (m_pos != target && PassNext()) {
        }
    }

    // The first "}" after `brace`. The answer of the last search is kept, so
    // that many unclosed brace groups cost one walk, not one each.
    const TokenListNode* ClosingBrace(const TokenListNode* brace) {
        const size_t at = brace->GetValue()->m_nEnd;
        if (m_braceSearched && (m_closingBrace == nullptr || m_closingBrace->GetValue()->m_nEnd > at)) {
            return m_closingBrace;
        }
        m_braceSearched = true;
        m_closingBrace = nullptr;
        for (const TokenListNode* n = brace->Next(); n; n = n->Next()) {
            if (n->GetValue()->UpperLexeme == L"}"sv) {
                m_closingBrace = n;
                break;
            }
        }
        return m_closingBrace;
    }

    // A string function: the literals of its first argument are lifted
    // (without a cast code), the constants of its later arguments stay:
    // %sqlupper('abc') lifts 'abc', %sqlstring(name, 20) keeps 20. The scan
    // ends at the function's closing parenthesis.
    void StringFunction() {
        int depth = 0;
        const Token* prev = nullptr;
        bool inOrderBy = false;
        for (;;) {
            if (!PassNext()) return;
            Token& x = *m_pos->GetValue();
            if (prev && prev->UpperLexeme == L"ORDER"sv && x.UpperLexeme == L"BY"sv) inOrderBy = true;
            prev = &x;
            if (depth == 1 && x.TokenType == Token::COMMA) {
                for (bool resume = false; !resume;) {
                    if (!PassNext()) return;
                    Token& y = *m_pos->GetValue();
                    if (y.TokenType == Token::CONSTANT) {
                        y.TokenType = Token::ID;
                        resume = depth == 1;
                    } else if (y.TokenType == Token::OPEN_PAREN) {
                        ++depth;
                    } else if (y.TokenType == Token::CLOSE_PAREN) {
                        if (--depth == 0) return;
                        resume = depth == 1;
                    }
                }
                continue;
            }
            if (x.TokenType == Token::OPEN_PAREN) {
                ++depth;
                continue;
            }
            if (x.TokenType == Token::CLOSE_PAREN) {
                if (depth <= 1) return;
                --depth;
                continue;
            }
            if (x.TokenType == Token::CONSTANT) {
                const bool alone = depth > 1 && isType(m_pos->Previous(), Token::OPEN_PAREN) &&
                                   isType(m_pos->Next(), Token::CLOSE_PAREN);
                if (!alone && !inOrderBy) m_ordinal = m_pp.DynamicVariable(m_bound, &x, m_ordinal, m_coll);
            }
            if (depth == 0) return;
        }
    }

    PreParser& m_pp;
    ParameterCollection* m_coll;
    const bool m_bound;
    TokenListNode* m_pos = nullptr;
    bool m_first = true;
    int m_level = 0;
    int m_ordinal = 0;
    int m_precState = 0;
    int m_precDepth = 0;
    const Token* m_orderBy = nullptr;
    const Token* m_last = nullptr;
    int m_orderByLevel = 0;
    bool m_braceSearched = false;
    const TokenListNode* m_closingBrace = nullptr;
};

void PreParser::AddParameter(ParameterCollection* p_Parameters, std::unique_ptr<Parameter> p, bool p_bInsert,
                             int p_nOrdinal) {
    if (p_bInsert && p_nOrdinal >= 0 && static_cast<size_t>(p_nOrdinal) <= p_Parameters->size()) {
        p_Parameters->add(static_cast<size_t>(p_nOrdinal), p.get());
    } else {
        p_Parameters->add(p.get());
    }
    p.release();
}

std::unique_ptr<Parameter> PreParser::MarkerParameter(const Token& p_Marker) {
    if (p_Marker.TokenType == Token::ATSIGN) return std::make_unique<Parameter>(p_Marker.Lexeme.str(), Parameter::UNKNOWN);
    auto p = std::make_unique<Parameter>(L"?", Parameter::UNKNOWN, L'?');
    if (p_Marker.TokenType == Token::COLON) p->SetName(p_Marker.Lexeme.substr(1));
    return p;
}

bool PreParser::LiftHex(Token* p_Token, ParameterCollection* p_Parameters) {
    // Digits other than hexadecimal ones stay in the text for the server
    // to reject; no byte is made up for them.
    if (!IsHexLiteral(p_Token->Lexeme)) return false;
    size_t length = 0;
    std::unique_ptr<byte[]> bytes(HexStringToByteArray(p_Token->Lexeme, length));
    auto p = std::make_unique<Parameter>(bytes.get(), length, Parameter::REPLACED_LITERAL, -2, L'c');
    bytes.release();
    AddParameter(p_Parameters, std::move(p));
    TurnIntoMarker(p_Token, true);
    return true;
}

void PreParser::TurnIntoMarker(Token* p_Token, bool p_bKeepText) {
    if (!p_bKeepText) p_Token->Lexeme.SetBorrowed(L"?"sv);
    p_Token->TokenType = Token::QUESTION_MARK;
    p_Token->m_replaced = true;
}

void PreParser::LiftLiterals(ParameterCollection* p_Parameters, bool p_bBound) {
    LiteralLifter(*this, p_Parameters, p_bBound).Run();
}

std::wstring PreParser::LiteralValue(std::wstring_view p_strText) {
    if (isExponentNumber(p_strText)) {
        return exponentNumber(p_strText);
    }
    std::wstring value(p_strText.size(), L'\0');
    value.resize(plainLiteralValue(p_strText, value.data()));
    return value;
}

Variable* PreParser::LiteralVariable(std::wstring_view p_strText, wchar_t* room, size_t roomSize) {
    return LiteralVariable(p_strText, isExponentNumber(p_strText), room, roomSize);
}

Variable* PreParser::LiteralVariable(std::wstring_view p_strText, bool p_bExponent, wchar_t* room, size_t roomSize) {
    if (p_bExponent) {
        const std::wstring value = exponentNumber(p_strText);
        if (value.size() > roomSize) return Variable::new_string(value);
        value.copy(room, value.size());
        return Variable::new_string_BORROW(room, value.size());
    }
    // The value is never longer than the text: it is written straight into
    // the room or into the buffer the value takes over.
    if (p_strText.size() <= roomSize) return Variable::new_string_BORROW(room, plainLiteralValue(p_strText, room));
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[p_strText.size()]);
    const size_t length = plainLiteralValue(p_strText, buffer.get());
    return Variable::new_string_TRANSFER(buffer.release(), length);
}

int PreParser::DynamicVariable(bool p_bBoundParameters, Token* p_Token, int p_nOrdinal,
                               ParameterCollection* p_Parameters) {
    return LiftLiteral(p_bBoundParameters, p_Token, p_nOrdinal, p_Parameters, isExponentNumber(p_Token->Lexeme));
}

int PreParser::LiftLiteral(bool p_bBoundParameters, Token* p_Token, int p_nOrdinal, ParameterCollection* p_Parameters,
                           bool p_bExponent) {
    auto p = std::make_unique<Parameter>(Parameter::REPLACED_LITERAL);  // kind 'c', no value yet
    p->value = LiteralVariable(p_Token->Lexeme, p_bExponent, p->textRoom, Parameter::s_TEXT_ROOM);
    AddParameter(p_Parameters, std::move(p), p_bBoundParameters, p_nOrdinal);
    TurnIntoMarker(p_Token);
    return p_nOrdinal + 1;
}

int PreParser::Null(bool p_bBoundParameters, Token* p_Token, int p_nOrdinal, ParameterCollection* p_Parameters) {
    AddParameter(p_Parameters, std::make_unique<Parameter>(Parameter::DEFAULT_PARAMETER, L'c'), p_bBoundParameters,
                 p_nOrdinal);
    TurnIntoMarker(p_Token);
    return p_nOrdinal + 1;
}

bool PreParser::IsHexLiteral(std::wstring_view hex) {
    if (hex.size() < 2) return false;
    for (size_t i = 2; i < hex.size(); ++i) {
        const wchar_t c = hex[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))) return false;
    }
    return true;
}

byte* PreParser::HexStringToByteArray(std::wstring_view hex, size_t& length) {
    if (hex.size() % 2 != 0) {
        throw CoreException(ERROR_SQL_STATEMENT, "The binary key cannot have an odd number of digits");
    }
    length = hex.size() >= 2 ? (hex.size() - 2) / 2 : 0;
    byte* bytes = new byte[length];
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<byte>(GetHexVal(hex[2 * i + 2]) * 16 + GetHexVal(hex[2 * i + 3]));
    }
    return bytes;
}

int PreParser::GetHexVal(wchar_t hex) {
    const int ch = static_cast<int>(hex);
    if (ch < 58) return ch - 48;
    if (ch < 97) return ch - 55;
    return ch - 87;
}

}  // namespace zorvo
