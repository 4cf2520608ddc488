// Scanner: the pre-parser's character cursor over one statement text. It
// classifies each character, cuts lexemes (names, numbers, hexadecimal
// literals, quoted text, comments) out of the text, and keeps a copy of the
// text at the same positions whose spans it upper-cases (ASCII only) as
// lexemes ask for their upper form, so text no one compares (quoted text,
// numbers) is never upper-cased.
// Used only by the pre-parser, one thread at a time. The scanner never
// fails: past the end it reports tokEOS and the character 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "dbapi/preparser/token.h"
#include "dbapi/preparser/wordHash.h"

namespace zorvo {

// The class of one character.
enum ParseToken : int32_t {
    tokUNKN = 0,
    tokBOFL = 1,
    tokEOFL = 2,
    tokEOS = 3,
    tokNEWLN = 4,
    tokTAB = 5,
    tokRETURN = 6,
    tokFORMFD = 7,
    tokLETTER = 8,
    tokDIGIT = 9,
    tokDOT = 10,
    tokARROW = 11,
    tokATSIGN = 12,
    tokDQUOTE = 13,
    tokLPARN = 14,
    tokDOLLAR = 15,
    tokPERCENT = 16,
    tokSQUOTE = 17,
    tokMINUS = 18,
    tokPLUS = 19,
    tokRPARN = 20,
    tokCOMMA = 21,
    tokSPACE = 22,
    tokSEMI = 23,
    tokASTER = 24,
    tokSLASH = 25,
    tokPOUND = 26,
    tokBSLASH = 27,
    tokUSCORE = 28,
    tokEQUAL = 29,
    tokLESS = 30,
    tokGREAT = 31,
    tokLBRACK = 32,
    tokRBRACK = 33,
    tokAMPER = 34,
    tokEXCLA = 35,
    tokQUEST = 36,
    tokCOLON = 37,
    tokVBAR = 38,
    tokLBRACE = 39,
    tokRBRACE = 40,
    tokBQUOTE = 41,
    tokTILDE = 42,
    tokCRLF = 43,
    tokNBSP = 44,
};

// A saved scanner position, copied by value.
struct CheckPoint {
    size_t m_nIndex;
    size_t m_nLexemeBegin;
};

namespace scanner_detail {
constexpr std::array<ParseToken, 128> makeTokenTab() {
    std::array<ParseToken, 128> tab{};  // tokUNKN everywhere first
    tab['\t'] = tokTAB;
    tab['\n'] = tokNEWLN;
    tab['\r'] = tokRETURN;
    tab[' '] = tokSPACE;
    for (int c = '0'; c <= '9'; ++c) tab[c] = tokDIGIT;
    for (int c = 'A'; c <= 'Z'; ++c) tab[c] = tokLETTER;
    for (int c = 'a'; c <= 'z'; ++c) tab[c] = tokLETTER;
    tab['!'] = tokEXCLA;
    tab['"'] = tokDQUOTE;
    tab['#'] = tokPOUND;
    tab['$'] = tokDOLLAR;
    tab['%'] = tokPERCENT;
    tab['&'] = tokAMPER;
    tab['\''] = tokSQUOTE;
    tab['('] = tokLPARN;
    tab[')'] = tokRPARN;
    tab['*'] = tokASTER;
    tab['+'] = tokPLUS;
    tab[','] = tokCOMMA;
    tab['-'] = tokMINUS;
    tab['.'] = tokDOT;
    tab['/'] = tokSLASH;
    tab[':'] = tokCOLON;
    tab[';'] = tokSEMI;
    tab['<'] = tokLESS;
    tab['='] = tokEQUAL;
    tab['>'] = tokGREAT;
    tab['?'] = tokQUEST;
    tab['@'] = tokATSIGN;
    tab['['] = tokLBRACK;
    tab['\\'] = tokBSLASH;
    tab[']'] = tokRBRACK;
    tab['^'] = tokARROW;
    tab['_'] = tokUSCORE;
    tab['`'] = tokBQUOTE;
    tab['{'] = tokLBRACE;
    tab['|'] = tokVBAR;
    tab['}'] = tokRBRACE;
    tab['~'] = tokTILDE;
    return tab;
}

// Sets of classes as bit masks: one shift and test per character.
constexpr uint64_t classes(std::initializer_list<ParseToken> set) {
    uint64_t mask = 0;
    for (ParseToken t : set) mask |= uint64_t{1} << t;
    return mask;
}
static_assert(tokNBSP < 64);
constexpr bool inClasses(uint64_t set, ParseToken t) { return (set >> t) & 1; }
constexpr uint64_t s_WHITESPACE = classes({tokNEWLN, tokTAB, tokRETURN, tokSPACE, tokCRLF});
// The classes a name starts with, and those it continues with.
constexpr uint64_t s_IDENTIFIER_START = classes({tokLETTER, tokDOLLAR, tokPERCENT, tokPOUND, tokUSCORE});
constexpr uint64_t s_IDENTIFIER_PART =
    classes({tokLETTER, tokDIGIT, tokATSIGN, tokDOLLAR, tokPOUND, tokUSCORE, tokAMPER});

// For each code 0 to 127, whether a name continues with it (every code
// above 127 is a letter and does).
constexpr std::array<bool, 128> makeIdentifierPartTab() {
    const std::array<ParseToken, 128> tokens = makeTokenTab();
    std::array<bool, 128> tab{};
    for (size_t c = 0; c < 128; ++c) tab[c] = inClasses(s_IDENTIFIER_PART, tokens[c]);
    return tab;
}
constexpr std::array<bool, 128> s_identifierPartTab = makeIdentifierPartTab();

// For each code 0 to 127: its upper form where a name continues with it,
// else 0 (which no code that continues a name has).
constexpr std::array<wchar_t, 128> makeUpperPartTab() {
    std::array<wchar_t, 128> tab{};
    for (size_t c = 0; c < 128; ++c) {
        if (s_identifierPartTab[c]) tab[c] = static_cast<wchar_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    return tab;
}
constexpr std::array<wchar_t, 128> s_upperPartTab = makeUpperPartTab();
static_assert(s_upperPartTab[0] == 0);
}  // namespace scanner_detail

class Scanner final {
public:
    // The class of every code 0 to 127; constant, shared by all scanners.
    static constexpr std::array<ParseToken, 128> s_tokenTab = scanner_detail::makeTokenTab();

    Scanner();
    explicit Scanner(const std::wstring& source);
    virtual ~Scanner();

    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Starts over on `source`: the first character (or tokEOS) is current.
    void Initialize(const std::wstring& source);
    // Initialize that views `source` in place of copying it: the caller
    // keeps it alive and unchanged as long as the scanner, or any view it
    // handed out, is in use.
    void InitializeViewing(const std::wstring& source);

    // tokLETTER for every code above 127, else the table entry.
    static ParseToken Classify(wchar_t ch) {
        const auto code = static_cast<uint32_t>(ch);
        return code > 127 ? tokLETTER : s_tokenTab[code];
    }

    virtual ParseToken CurrentTokenGet() const { return m_CurrentToken; }
    void CurrentTokenSet(ParseToken token) { m_CurrentToken = token; }
    // The current character, or 0 at the end.
    virtual wchar_t CurrentChar() const { return m_nIndex < m_nSourceLen ? m_text[m_nIndex] : L'\0'; }
    size_t Index() const { return m_nIndex; }

    virtual CheckPoint CreateCheckPoint() const { return {m_nIndex, m_nLexemeBegin}; }
    // Makes the saved character current again, with its class.
    virtual void RestoreCheckPoint(const CheckPoint& cp);

    virtual void BeginLexeme() { m_nLexemeBegin = m_nIndex; }
    // The text from the lexeme's start up to the current character (empty
    // when the scanner stands before the start); EndUpperLexeme the same
    // span of the upper-cased copy.
    virtual std::wstring EndLexeme() const;
    virtual std::wstring EndUpperLexeme() const;
    // The same spans as views into the scanner's copies of the text, valid
    // until the next Initialize or the scanner's destruction.
    std::wstring_view LexemeView() const {
        return m_nIndex < m_nLexemeBegin ? std::wstring_view()
                                         : std::wstring_view(m_text + m_nLexemeBegin, m_nIndex - m_nLexemeBegin);
    }
    std::wstring_view UpperLexemeView() const;

    // Steps to the next character and returns its class; at the end it
    // stays there and keeps returning tokEOS.
    virtual ParseToken NextToken() {
        if (m_nIndex < m_nSourceLen) {
            ++m_nIndex;
            m_CurrentToken = m_nIndex == m_nSourceLen ? tokEOS : Classify(m_text[m_nIndex]);
        }
        return m_CurrentToken;
    }
    // The class (tokEOS at or past the end) or character (0) n places ahead.
    ParseToken PeekAhead(size_t n) const {
        return n < m_nSourceLen - m_nIndex ? Classify(m_text[m_nIndex + n]) : tokEOS;
    }
    wchar_t PeekAheadChar(size_t n) const { return n < m_nSourceLen - m_nIndex ? m_text[m_nIndex + n] : L'\0'; }
    virtual ParseToken PeekNextToken() const { return PeekAhead(1); }
    virtual ParseToken PeekNextNextToken() const { return PeekAhead(2); }
    virtual wchar_t PeekNextChar() const { return PeekAheadChar(1); }
    virtual wchar_t PeekNextNextChar() const { return PeekAheadChar(2); }

    // Steps until a new-line character (left current) or the end.
    virtual void SkipToEndOfLine();
    virtual bool IsNewLine(ParseToken t) const { return t == tokNEWLN || t == tokRETURN || t == tokCRLF; }
    virtual bool IsWhitespace(ParseToken t) const { return scanner_detail::inClasses(scanner_detail::s_WHITESPACE, t); }
    // Inline: the tokenizer calls it before every token.
    virtual void SkipWhitespace() {
        StepWhile([](ParseToken t) { return scanner_detail::inClasses(scanner_detail::s_WHITESPACE, t); });
    }
    virtual void Skip(int n);

    // Lexemes: each returns its text as typed and leaves the scanner on the
    // first character after it. The Scan forms step over the same lexeme
    // and leave it to LexemeView(), so the tokenizer copies no text.
    void ScanIdentifier();
    // ScanIdentifier that, in the same pass, upper-cases the name's span of
    // the upper copy and hashes that upper form: the span as
    // UpperLexemeView() would give it, and its PreParserWordHash.
    struct UpperWord {
        std::wstring_view upper;
        size_t hash;
    };
    // Inline, as the tokenizer calls it for every name.
    UpperWord ScanIdentifierUpper() {
        BeginLexeme();
        uint64_t hash = PreParserWordHash::s_SEED;
        if (scanner_detail::inClasses(scanner_detail::s_IDENTIFIER_START, m_CurrentToken)) {
            // The text ends in a 0 (see m_text), which ends the name, so the
            // loop needs no check of the length.
            const wchar_t* const text = m_text;
            wchar_t* const upper = m_upper;
            size_t i = m_nIndex;
            const wchar_t first = text[i];
            wchar_t u = static_cast<uint32_t>(first) - L'a' < 26 ? first - (L'a' - L'A') : first;
            for (;;) {
                upper[i] = u;
                hash = PreParserWordHash::step(hash, u);
                const wchar_t next = text[++i];
                if (static_cast<uint32_t>(next) < 128) {
                    u = scanner_detail::s_upperPartTab[static_cast<uint32_t>(next)];
                    if (u == 0) break;
                } else {
                    u = next;
                }
            }
            MoveTo(i);
        }
        return {std::wstring_view(m_upper + m_nLexemeBegin, m_nIndex - m_nLexemeBegin), static_cast<size_t>(hash)};
    }
    void ScanNumber();
    bool ScanHex();
    void ScanString(bool p_bDelimitedIdentifiers);
    void ScanNotPredicate();
    // Letters only.
    virtual std::wstring Keyword();
    // After the opening "/*": steps past the closing "*/" and returns true,
    // or to the end and returns false.
    virtual bool Comment();
    // Sign, digits, fraction, exponent; BoolReturnGet() is false after an
    // exponent letter without digits.
    virtual std::wstring Number();
    // 0x or 0X and the letters and digits after it; BoolReturnGet() false
    // (nothing consumed) when the text does not start so.
    virtual std::wstring Hex();
    // Quoted text from the current quote, quotes and doubled quotes kept;
    // an unterminated text runs to the end. TempTokenGet() is ID for a
    // delimited identifier, else CONSTANT.
    virtual std::wstring String(bool p_bDelimitedIdentifiers);
    // From the current '[' to ']' (or the end): the name in double quotes.
    virtual std::wstring ParseBrackets(bool p_bDelimitedIdentifiers);
    // A letter, then letters, digits and underscores; empty otherwise.
    virtual std::wstring Variable();
    // A name: letter, $, %, # or _, then letters, digits, @, $, #, _, &.
    virtual std::wstring Identifier();
    // Ends the lexeme after NOT, taking one of = < > [ ] ! into it.
    virtual std::wstring checkForNotPredicates();

    Token::TOKEN TempTokenGet() const { return m_tempToken; }
    bool BoolReturnGet() const { return m_boolReturn; }

private:
    // Steps while `accept` holds for the current class (a template, so the
    // test is inlined into each lexeme's loop).
    // The loop works on locals, which the compiler keeps in registers.
    template <typename Accept>
    void StepWhile(Accept accept) {
        const wchar_t* const text = m_text;
        size_t i = m_nIndex;
        ParseToken t = m_CurrentToken;
        while (t != tokEOS && accept(t)) {
            ++i;
            t = i == m_nSourceLen ? tokEOS : Classify(text[i]);
        }
        m_nIndex = i;
        m_CurrentToken = t;
    }

    // Makes position `i` (at most m_nSourceLen) current, with its class.
    void MoveTo(size_t i) {
        m_nIndex = i;
        m_CurrentToken = i == m_nSourceLen ? tokEOS : Classify(m_text[i]);
    }
    static bool IsDigit(wchar_t ch) { return static_cast<uint32_t>(ch) - L'0' < 10; }

    // The text (m_nSourceLen characters at m_text: the scanner's copy, or
    // the caller's text it views), followed by a 0 in both cases (the copy
    // is given one; a std::wstring has one), and room at the same positions
    // for its upper-case form (m_upper), written span by span as lexemes ask
    // for it: a span is written again at no harm, so spans already handed
    // out never change. One buffer of m_bufferSize characters holds the
    // room, after the copy and its 0 when there is one; it is kept across
    // Initialize calls and never filled in advance; a short statement's
    // comes from a per-thread cache of freed buffers, so it costs no heap
    // call. Null for an empty text.
    void Start(const std::wstring& source, bool copy);
    void ReleaseBuffer() noexcept;
    wchar_t* m_buffer = nullptr;
    size_t m_bufferSize = 0;
    const wchar_t* m_text = nullptr;
    wchar_t* m_upper = nullptr;
    size_t m_nIndex = 0;
    size_t m_nSourceLen = 0;
    size_t m_nLexemeBegin = 0;
    Token::TOKEN m_tempToken = Token::CONSTANT;
    bool m_boolReturn = false;
    ParseToken m_CurrentToken = tokEOS;
};

}  // namespace zorvo
