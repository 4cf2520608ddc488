// The pre-parser's character cursor and its lexeme rules.

#include "dbapi/preparser/scanner.h"

#include "ThreadBlockCache.h"
#include "dbapi/preparser/stringhelper.h"

namespace zorvo {

namespace {

using scanner_detail::inClasses;
using scanner_detail::s_IDENTIFIER_PART;
using scanner_detail::s_IDENTIFIER_START;

// Buffers of this many characters (texts up to about half as long) are kept per
// thread for reuse.
constexpr size_t s_CACHED_BUFFER = 512;
using TextBlocks = ThreadBlockCache<s_CACHED_BUFFER * sizeof(wchar_t), 4>;

bool startsIdentifier(ParseToken t) { return inClasses(s_IDENTIFIER_START, t); }
bool continuesIdentifier(ParseToken c) { return inClasses(s_IDENTIFIER_PART, c); }

}  // namespace

// An empty text asks for no room, so a default scanner allocates nothing and stands at tokEOS.
Scanner::Scanner() { Initialize(std::wstring()); }

Scanner::Scanner(const std::wstring& source) { Initialize(source); }

Scanner::~Scanner() { ReleaseBuffer(); }

// The size tells where the buffer came from. Exactly s_CACHED_BUFFER means the thread's block
// cache; Start goes to operator new only for more than that, so the two kinds cannot be confused.
void Scanner::ReleaseBuffer() noexcept {
    if (m_buffer == nullptr) return;
    if (m_bufferSize == s_CACHED_BUFFER) TextBlocks::release(m_buffer, s_CACHED_BUFFER * sizeof(wchar_t));
    else ::operator delete(m_buffer);
    m_buffer = nullptr;
    m_bufferSize = 0;
}

void Scanner::Initialize(const std::wstring& source) { Start(source, true); }

// The scanner reads the caller's string in place, so that string must outlive the scanning and
// stay unchanged. The scanner's own buffer then holds nothing but the upper-case forms.
void Scanner::InitializeViewing(const std::wstring& source) { Start(source, false); }

// Copying a text of 255 characters needs 2 * 255 + 1 = 511 and fits the cached size; one of 256
// needs 513 and goes to the heap. A buffer that is already large enough is kept, so a scanner used
// for many texts allocates only when one needs more room than before.
void Scanner::Start(const std::wstring& source, bool copy) {
    // A copy takes one more character, its closing 0; an empty text needs
    // no room (nothing of it is read).
    const size_t needed = source.empty() ? 0 : copy ? 2 * source.size() + 1 : source.size();
    if (needed > m_bufferSize) {
        // Empty first, so that a failed allocation leaves an empty scanner.
        ReleaseBuffer();
        m_text = m_upper = nullptr;
        m_nSourceLen = m_nIndex = m_nLexemeBegin = 0;
        m_CurrentToken = tokEOS;
        if (needed <= s_CACHED_BUFFER) {
            m_buffer = static_cast<wchar_t*>(TextBlocks::allocate(s_CACHED_BUFFER * sizeof(wchar_t)));
            m_bufferSize = s_CACHED_BUFFER;
        } else {
            m_buffer = static_cast<wchar_t*>(::operator new(needed * sizeof(wchar_t)));
            m_bufferSize = needed;
        }
    }
    m_nSourceLen = source.size();
    if (copy) {
        m_text = m_upper = m_buffer;
        if (m_nSourceLen != 0) {
            source.copy(m_buffer, m_nSourceLen);
            m_buffer[m_nSourceLen] = L'\0';
            // The upper-case half begins behind the closing 0. For "abc" the text fills 0 to 2,
            // the 0 is at 3 and the upper-case forms fill 4 to 6, which is the 2 * 3 + 1
            // characters asked for.
            m_upper = m_buffer + m_nSourceLen + 1;
        }
    } else {
        m_text = source.data();
        m_upper = m_buffer;
    }
    m_nLexemeBegin = 0;
    m_nIndex = 0;
    m_CurrentToken = m_nSourceLen == 0 ? tokEOS : Classify(m_text[0]);
}

void Scanner::RestoreCheckPoint(const CheckPoint& cp) {
    // Capped at the text's length, so that Classify is not given a character past the end. The
    // token is worked out again from the position instead of being taken from the checkpoint.
    m_nIndex = cp.m_nIndex < m_nSourceLen ? cp.m_nIndex : m_nSourceLen;
    m_nLexemeBegin = cp.m_nLexemeBegin;
    m_CurrentToken = m_nIndex == m_nSourceLen ? tokEOS : Classify(m_text[m_nIndex]);
}

std::wstring Scanner::EndLexeme() const {
    // After a step back the cursor can be before the lexeme's start; the unsigned difference below
    // would then wrap to a huge length.
    if (m_nIndex < m_nLexemeBegin) return std::wstring();
    return std::wstring(m_text + m_nLexemeBegin, m_nIndex - m_nLexemeBegin);
}

// Writes each upper-case character at the same offset in m_upper as its original has in the text,
// one for one, so the views of different lexemes do not disturb each other. A view points into the
// scanner's buffer and is good only until the scanner is given another text or destroyed.
std::wstring_view Scanner::UpperLexemeView() const {
    if (m_nIndex < m_nLexemeBegin) return std::wstring_view();
    const wchar_t* const text = m_text + m_nLexemeBegin;
    wchar_t* const span = m_upper + m_nLexemeBegin;
    const size_t length = m_nIndex - m_nLexemeBegin;
    for (size_t i = 0; i < length; ++i) span[i] = StringHelper::toUpper(text[i]);
    return std::wstring_view(span, length);
}

std::wstring Scanner::EndUpperLexeme() const { return std::wstring(UpperLexemeView()); }

// Stops on the line end without consuming it, so the caller still sees it as the current token.
void Scanner::SkipToEndOfLine() {
    StepWhile([](ParseToken t) { return t != tokNEWLN && t != tokRETURN && t != tokCRLF; });
}

void Scanner::Skip(int n) {
    for (int i = 0; i < n; ++i) NextToken();
}

std::wstring Scanner::Keyword() {
    BeginLexeme();
    StepWhile([](ParseToken t) { return t == tokLETTER; });
    return EndLexeme();
}

bool Scanner::Comment() {
    while (m_CurrentToken != tokEOS) {
        if (m_CurrentToken == tokASTER && PeekNextToken() == tokSLASH) {
            Skip(2);
            return true;
        }
        NextToken();
    }
    return false;
}

// For "12.5e-3" the steps take "12", ".5", "e-" and "3". m_boolReturn judges the exponent alone:
// "1E+" is consumed whole but sets it to false, because no digit follows the sign. Whether a
// number starts here at all is left to the caller.
void Scanner::ScanNumber() {
    // On locals: a sign or digit, digits, a fraction, an exponent.
    const wchar_t* const text = m_text;
    const size_t n = m_nSourceLen;
    size_t i = m_nIndex;
    m_boolReturn = true;
    m_nLexemeBegin = i;
    if (i < n && (text[i] == L'-' || text[i] == L'+' || IsDigit(text[i]))) {
        ++i;
        while (i < n && IsDigit(text[i])) ++i;
    }
    if (i < n && text[i] == L'.') {
        ++i;
        while (i < n && IsDigit(text[i])) ++i;
    }
    if (i < n && (text[i] == L'E' || text[i] == L'e')) {
        ++i;
        if (i < n && (text[i] == L'+' || text[i] == L'-')) ++i;
        if (i < n && IsDigit(text[i])) {
            while (i < n && IsDigit(text[i])) ++i;
        } else {
            m_boolReturn = false;
        }
    }
    MoveTo(i);
}

std::wstring Scanner::Number() {
    ScanNumber();
    return EndLexeme();
}

// When no 0x or 0X is here, neither the cursor nor the lexeme's start moves, so the caller can
// scan the same characters as something else.
bool Scanner::ScanHex() {
    if (CurrentChar() != L'0' || (PeekNextChar() != L'X' && PeekNextChar() != L'x')) {
        m_boolReturn = false;
        return false;
    }
    m_boolReturn = true;
    BeginLexeme();
    StepWhile([](ParseToken t) { return t == tokDIGIT || t == tokLETTER; });
    return true;
}

// A failed scan leaves the lexeme's start where an earlier scan put it, so the empty string is
// returned instead of that stale span.
std::wstring Scanner::Hex() { return ScanHex() ? EndLexeme() : std::wstring(); }

void Scanner::ScanString(bool p_bDelimitedIdentifiers) {
    // On locals: up to the closing quote, a doubled quote standing for one.
    // A quote class has one character, so the loop compares characters.
    // On any other start the text runs to the next character of the
    // starting class, by the same rule.
    const ParseToken quote = m_CurrentToken;
    BeginLexeme();
    if (quote == tokSQUOTE || quote == tokDQUOTE) {
        const wchar_t* const text = m_text;
        const size_t n = m_nSourceLen;
        const wchar_t q = text[m_nIndex];
        // For 'it''s' the first search stops at offset 3; a second quote follows at 4, so the
        // search goes on from 5 and ends behind the quote at 6. The lexeme keeps its outer quotes
        // and the doubled one as written.
        size_t i = m_nIndex + 1;
        for (;;) {
            while (i < n && text[i] != q) ++i;
            // No closing quote: the rest of the text becomes the lexeme, and no error is flagged
            // here.
            if (i == n) break;
            ++i;
            if (i == n || text[i] != q) break;
            ++i;
        }
        MoveTo(i);
    } else {
        NextToken();
        while (m_CurrentToken != tokEOS) {
            if (m_CurrentToken == quote) {
                if (PeekNextToken() != quote) {
                    NextToken();
                    break;
                }
                Skip(2);
            } else {
                NextToken();
            }
        }
    }
    const std::wstring_view lexeme = LexemeView();
    // With delimited identifiers on, "a" is a name and 'a' a constant. The empty pair "" names
    // nothing and stays a constant.
    m_tempToken = p_bDelimitedIdentifiers && !lexeme.empty() && lexeme[0] == L'"' && lexeme != L"\"\""
                      ? Token::ID
                      : Token::CONSTANT;
}

std::wstring Scanner::String(bool p_bDelimitedIdentifiers) {
    ScanString(p_bDelimitedIdentifiers);
    return EndLexeme();
}

// Turns a bracketed name into a double-quoted one: [Order Details] gives "Order Details", typed as
// an identifier. The cursor must be on the opening bracket, which is skipped unchecked; without a
// closing one the name runs to the end of the text.
std::wstring Scanner::ParseBrackets(bool) {
    NextToken();
    BeginLexeme();
    while (m_CurrentToken != tokEOS && m_CurrentToken != tokRBRACK) NextToken();
    std::wstring name = EndLexeme();
    NextToken();
    m_tempToken = Token::ID;
    return L'"' + name + L'"';
}

std::wstring Scanner::Variable() {
    BeginLexeme();
    if (m_CurrentToken == tokLETTER) {
        StepWhile([](ParseToken t) { return t == tokLETTER || t == tokDIGIT || t == tokUSCORE; });
    }
    return EndLexeme();
}

// The lexeme is begun before the test, so when no identifier starts here the result is empty and
// the cursor has not moved.
void Scanner::ScanIdentifier() {
    BeginLexeme();
    if (startsIdentifier(m_CurrentToken)) {
        NextToken();
        StepWhile(continuesIdentifier);
    }
}

std::wstring Scanner::Identifier() {
    ScanIdentifier();
    return EndLexeme();
}

// Takes at most one character and does not begin a lexeme, so the character joins the one already
// begun: NOT followed by [ becomes "NOT[", which the keyword table types as OP.
void Scanner::ScanNotPredicate() {
    switch (m_CurrentToken) {
    case tokEQUAL:
    case tokLESS:
    case tokGREAT:
    case tokLBRACK:
    case tokRBRACK:
    case tokEXCLA:
        NextToken();
        break;
    default:
        break;
    }
}

std::wstring Scanner::checkForNotPredicates() {
    ScanNotPredicate();
    return EndLexeme();
}

}  // namespace zorvo
