// Statement resolution: classification, the EXPLAIN plan request, the
// typing of table expressions, the pre-parsed text with numbered markers and
// the parameter-information list.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "CoreException.h"
#include "ListWriter.h"
#include "ThreadBlockCache.h"
#include "dbapi/ParameterCollection.h"
#include "dbapi/preparser/preparser.h"

namespace zorvo {

using namespace std::literals;

namespace {

constexpr std::wstring_view s_MARKER_PREFIX = L":%qpar(";
// What row-id mode adds after SELECT, and in mode 2 after ORDER BY.
constexpr std::wstring_view s_ROW_ID = L"%ID ,";
constexpr std::wstring_view s_ID_ADDED = L"%IDADDED ";

// Characters of the decimal form of n.
size_t digitCount(size_t n) {
    size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// Writes the decimal digits of n at `out` and returns their end. Numbers
// under 1000 (nearly every marker) are written digit by digit from one
// branch on their size; larger ones two digits a step, straight from the
// number: no digits are kept in memory, as reading back digits just stored
// stalls on wide loads.
wchar_t* putDecimal(wchar_t* out, size_t n) {
    if (n < 10) {
        out[0] = static_cast<wchar_t>(L'0' + n);
        return out + 1;
    }
    if (n < 100) {
        out[0] = static_cast<wchar_t>(L'0' + n / 10);
        out[1] = static_cast<wchar_t>(L'0' + n % 10);
        return out + 2;
    }
    if (n < 1000) {
        const size_t low = n % 100;
        out[0] = static_cast<wchar_t>(L'0' + n / 100);
        out[1] = static_cast<wchar_t>(L'0' + low / 10);
        out[2] = static_cast<wchar_t>(L'0' + low % 10);
        return out + 3;
    }
    wchar_t* const end = out + digitCount(n);
    wchar_t* p = end;
    while (n >= 100) {
        const size_t pair = n % 100;
        n /= 100;
        p -= 2;
        p[0] = static_cast<wchar_t>(L'0' + pair / 10);
        p[1] = static_cast<wchar_t>(L'0' + pair % 10);
    }
    if (n >= 10) {
        p[-2] = static_cast<wchar_t>(L'0' + n / 10);
        p[-1] = static_cast<wchar_t>(L'0' + n % 10);
    } else {
        p[-1] = static_cast<wchar_t>(L'0' + n);
    }
    return end;
}

// The markers ":%qpar(1)", ":%qpar(2)", ... in turn.
class MarkerNumbers {
public:
    // Writes the next marker at `out` and returns the end of what it wrote.
    wchar_t* put(wchar_t* out) {
        // A copy of a size known here, which compiles to a few plain moves.
        std::memcpy(out, s_MARKER_PREFIX.data(), s_MARKER_PREFIX.size() * sizeof(wchar_t));
        out = putDecimal(out + s_MARKER_PREFIX.size(), ++m_number);
        *out++ = L')';
        return out;
    }

private:
    size_t m_number = 0;
};

// Copies `N` characters with one load and one store (a copy of a size known
// here compiles to them).
template <size_t N>
void copyChars(wchar_t* out, const wchar_t* in) {
    std::memcpy(out, in, N * sizeof(wchar_t));
}

// Copies a lexeme and returns the end of the copy. Most are a few
// characters: up to 16 are copied as two blocks of a fixed size, one from
// the start and one ending at the end (they overlap when the text is
// shorter than both), so no loop and no library call is needed and nothing
// outside the text is read or outside the copy written. Always inlined: it
// is the writer's step for nearly every token.
[[gnu::always_inline]] inline wchar_t* putText(wchar_t* out, std::wstring_view text) {
    const size_t n = text.size();
    const wchar_t* in = text.data();
    if (n <= 1) {
        if (n == 1) out[0] = in[0];
    } else if (n <= 4) {
        copyChars<2>(out, in);
        copyChars<2>(out + n - 2, in + n - 2);
    } else if (n <= 8) {
        copyChars<4>(out, in);
        copyChars<4>(out + n - 4, in + n - 4);
    } else if (n <= 16) {
        copyChars<8>(out, in);
        copyChars<8>(out + n - 8, in + n - 8);
    } else {
        std::memcpy(out, in, n * sizeof(wchar_t));
    }
    return out + n;
}

// The item pairs of the parameter information, a kind ("c" for a lifted
// literal, "?" for the caller's marker) and a cast code, for every cast code
// the lifting gives; encoded once by the writer's own rules.
class MarkerItems {
public:
    static constexpr int32_t s_CODES = Token::CAST_NUM + 1;

    static const MarkerItems& get() {
        static const MarkerItems items;
        return items;
    }

    struct Pair {
        byte bytes[16];
        size_t length;
    };

    // The pair of a marker; null for a code without one.
    const Pair* find(bool literal, int32_t code) const {
        return code < 0 || code >= s_CODES ? nullptr : &m_pairs[literal ? 1 : 0][code];
    }

private:
    MarkerItems() {
        ListWriter w(nullptr, 32, Unicode, false);
        for (int literal = 0; literal < 2; ++literal) {
            for (int32_t code = 0; code < s_CODES; ++code) {
                w.clear();
                w.set(literal ? "c" : "?", 1);
                w.set(code);
                Pair& p = m_pairs[literal][code];
                p.length = static_cast<size_t>(w.getOffset());
                std::copy_n(w.getBuffer(), p.length, p.bytes);
            }
        }
    }

    Pair m_pairs[2][s_CODES];
};

// The kind-and-cast pairs of the markers, appended to the parameter
// information: one for each of the first `pairs` markers added (the rest
// have none), gathered in a small buffer and handed to the writer a buffer
// at a time. Each pair is copied as its whole 16-byte record (one wide move)
// and the end advanced by its length.
class MarkerPairs {
public:
    MarkerPairs(ListWriter* writer, size_t pairs) : m_writer(writer), m_items(MarkerItems::get()), m_left(pairs) {}
    ~MarkerPairs() = default;
    MarkerPairs(const MarkerPairs&) = delete;
    MarkerPairs& operator=(const MarkerPairs&) = delete;

    void add(const Token& marker) {
        if (m_left == 0) return;
        --m_left;
        const MarkerItems::Pair* pair = m_items.find(marker.m_replaced, marker.m_format);
        if (pair == nullptr) {
            flush();
            m_writer->set(marker.m_replaced ? "c" : "?", 1);
            m_writer->set(marker.m_format);
            return;
        }
        if (m_used + sizeof pair->bytes > sizeof m_pending) flush();
        std::memcpy(m_pending + m_used, pair->bytes, sizeof pair->bytes);
        m_used += pair->length;
        ++m_pairs;
    }

    // Whether every marker that has a pair has been added.
    bool full() const { return m_left == 0; }

    // Must be called once the last pair is added.
    void flush() {
        if (m_used != 0) m_writer->setEncoded(m_pending, m_used, 2 * m_pairs);
        m_used = m_pairs = 0;
    }

private:
    ListWriter* m_writer;
    const MarkerItems& m_items;
    size_t m_left;
    byte m_pending[4096];
    size_t m_used = 0;
    size_t m_pairs = 0;
};

}  // namespace

using ResultBlocks = ThreadBlockCache<sizeof(PreParseResult), 16>;

void* PreParseResult::operator new(std::size_t size) { return ResultBlocks::allocate(size); }

void PreParseResult::operator delete(void* block, std::size_t size) noexcept { ResultBlocks::release(block, size); }

std::unique_ptr<PreParseResult> PreParser::PreParse(const std::wstring& p_strInput,
                                                    ParameterCollection* p_Parameters) {
    Tokenize(p_strInput);
    return Resolve(p_strInput, p_Parameters);
}

std::unique_ptr<PreParseResult> PreParser::Resolve(const std::wstring& p_strInput,
                                                   ParameterCollection* p_Parameters) {
    auto result = std::make_unique<PreParseResult>();
    // A small buffer first: most statements have a few markers, and the
    // writer grows for the others.
    if (!m_ParamInfoWriter) m_ParamInfo = &m_ParamInfoWriter.emplace(nullptr, 64, Unicode, false);
    m_ParamInfo->clear();
    m_Tokens = &m_TokenList;
    const bool bound = p_Parameters->size() > 0;
    std::wstring text;

    if (m_Tokens->Count() < 2) {
        result->sResult = p_strInput;
        WriteParamInfo(p_Parameters);
        return result;
    }

    // The statement word: the first token after any leading block comments.
    TokenListNode* word = m_Tokens->First();
    while (word->GetValue()->IsBlockComment() && word->Next()) word = word->Next();
    const std::wstring_view upper = word->GetValue()->UpperLexeme;

    bool lift = true;
    const StatementWord statement = LookUpStatement(upper);
    if (statement.parsed >= 0) {
        m_eStmtType = static_cast<StatementType>(statement.parsed);
        if (m_eStmtType == WITH) {
            LinkedListEnumerator at = m_Tokens->GetEnumerator();
            while (at.MoveNext() && at.CurrentNode() != word) {
            }
            m_eStmtType = GetTypeForCTE(at);
        }
        result->p_eStmtType = m_eStmtType;
        m_CacheOnServer = true;
    } else if (statement.verbatim >= 0) {
        result->p_eStmtType = static_cast<StatementType>(statement.verbatim);
        if (upper == L"EXPLAIN"sv && ExplainForm(word, p_strInput, p_Parameters, *result)) return result;
        result->sResult = p_strInput;
        WriteParamInfo(p_Parameters);
        return result;
    } else {
        if (statement.transaction) {
            m_CacheOnServer = true;
        } else if (upper.starts_with(L'(') && word->Next()) {
            if (word->Next()->GetValue()->UpperLexeme == L"SELECT"sv) result->p_eStmtType = QUERY;
            m_CacheOnServer = true;
        }
        if (m_Tokens->First()->GetValue()->UpperLexeme == L"SET"sv) {
            // SET statements go out token by token, each followed by a blank.
            for (const TokenListNode* n = m_Tokens->First(); n; n = n->Next()) text += n->GetValue()->Lexeme + L' ';
            lift = false;
        } else {
            bool accepted = false;
            if (!m_CacheOnServer) accepted = Exec(text, p_Parameters);
            if (!accepted) {
                text.clear();
                m_nUndefinedCount = 0;
                if (!m_CacheOnServer) accepted = Call(text, p_Parameters);
            }
            if (accepted) {
                m_CacheOnServer = true;
                result->p_eStmtType = m_eStmtType;
                lift = false;
            } else {
                text.clear();
            }
        }
    }

    if (lift) {
        LiftLiterals(p_Parameters, bound);
        text.reserve(p_strInput.size() + p_strInput.size() / 2);
        WriteText(text, *result, p_Parameters);
    } else {
        WriteParamInfo(p_Parameters);
    }
    result->sResult = std::move(text);
    return result;
}

bool PreParser::ExplainForm(TokenListNode* p_Explain, const std::wstring& p_strInput,
                            ParameterCollection* p_Parameters, PreParseResult& p_Result) {
    // EXPLAIN [ALT] [STAT] query: a call of the plan function with the query
    // text cut after the last option word, at its position in the text (so
    // a comment holding one of these words does not move the cut).
    std::wstring alternative = L"ShowPlan";
    std::wstring statistics = L"0";
    size_t cut = p_Explain->GetValue()->m_nEnd;
    const TokenListNode* n = p_Explain->Next();
    for (; n; n = n->Next()) {
        const Token& t = *n->GetValue();
        if (t.UpperLexeme == L"ALT"sv) alternative = L"ShowPlanAlt";
        else if (t.UpperLexeme == L"STAT"sv) statistics = L"1";
        else break;
        cut = t.m_nEnd;
    }
    if (n == nullptr) return false;
    const std::wstring query = p_strInput.substr(cut < p_strInput.size() ? cut : p_strInput.size());

    p_Parameters->clear();
    for (const std::wstring& value : {query, statistics, alternative, std::wstring()}) {
        AddParameter(p_Parameters, std::make_unique<Parameter>(value, Parameter::REPLACED_LITERAL));
    }

    p_Result.sResult = L"select %SYSTEM . QUERY_PLAN ( :%qpar(1) , :%qpar(2) , :%qpar(3) , :%qpar(4) ) as Plan";
    p_Result.p_eStmtType = QUERY;
    m_CacheOnServer = false;
    m_ParamInfo->set(4UL);
    m_ParamInfo->set("c");
    m_ParamInfo->set(Token::CAST_CHAR128);
    for (int i = 0; i < 3; ++i) {
        m_ParamInfo->set("c");
        m_ParamInfo->set(Token::CAST_CHAR32);
    }
    return true;
}

StatementType PreParser::GetTypeForCTE(LinkedListEnumerator p_Position) const {
    for (;;) {
        if (!p_Position.MoveNext()) return UPDATE;
        while (!p_Position.Current()->UpperEquals(L"AS")) {
            if (!p_Position.MoveNext()) return UPDATE;
        }
        // Pass over the expression's parenthesised body (or the one token
        // after AS when that is no parenthesis).
        int depth = 0;
        for (;;) {
            if (!p_Position.MoveNext()) return UPDATE;
            const Token& t = *p_Position.Current();
            if (t.TokenType == Token::OPEN_PAREN) {
                ++depth;
                continue;
            }
            if (t.TokenType == Token::CLOSE_PAREN) --depth;
            if (depth == 0) break;
        }
        if (!p_Position.MoveNext()) return UPDATE;
        if (p_Position.Current()->TokenType == Token::COMMA) continue;
        return p_Position.Current()->UpperEquals(L"SELECT") ? QUERY : UPDATE;
    }
}

void PreParser::appendRowId(std::wstring& p_SB) const {
    if (m_addRowID != 0) p_SB += s_ROW_ID;
}

void PreParser::appendIdAdded(std::wstring& p_SB) const {
    if (m_addRowID == 2) p_SB += s_ID_ADDED;
}

void PreParser::WriteText(std::wstring& p_SB, PreParseResult& p_Result, const ParameterCollection* p_Parameters) {
    // The tokens joined by single blanks, every marker written as its
    // number; a leading EXECUTE before SELECT, UPDATE or INSERT is dropped.
    // The parameter information is written in the same walk: the count, then
    // the pairs of the first markers (as WriteParamInfo would).
    // The room the text can take is counted first, so that it is written
    // with plain stores and cut to its length once.
    const size_t count = m_Tokens->Count();
    size_t room = 0;
    size_t markers = 0;
    for (const TokenListNode* n = m_Tokens->First(); n; n = n->Next()) {
        const Token& t = *n->GetValue();
        if (t.IsMarker()) ++markers;
        else room += t.Lexeme.size();
    }
    room += count + markers * (s_MARKER_PREFIX.size() + digitCount(markers) + 1);
    if (m_addRowID != 0) room += count * (s_ROW_ID.size() + s_ID_ADDED.size());
    const size_t start = p_SB.size();
    p_SB.resize(start + room);
    wchar_t* out = p_SB.data() + start;
    MarkerNumbers marker;

    MarkerPairs info(m_ParamInfo, WriteParamCount(p_Parameters));
    const auto putMarker = [&](const Token& t, wchar_t* at) {
        info.add(t);
        return marker.put(at);
    };

    const int32_t addRowId = m_addRowID;
    size_t step = 0;
    bool execute = false;
    const Token* previous = nullptr;  // kept for the row-id rules only
    const TokenListNode* n = m_Tokens->First();
    // The first two tokens (the only ones the EXECUTE rule looks at), and
    // every token when row ids are asked for, go through all the rules.
    for (; n && (step < 2 || addRowId != 0); n = n->Next()) {
        const Token& t = *n->GetValue();
        ++step;
        if (step <= 2 && t.UpperLexeme == L"EXECUTE"sv) execute = true;
        if (execute && step == 2) {
            if (t.UpperLexeme == L"SELECT"sv) {
                p_Result.p_eStmtType = QUERY;
                out = p_SB.data();
            } else if (t.UpperLexeme == L"UPDATE"sv || t.UpperLexeme == L"INSERT"sv) {
                p_Result.p_eStmtType = UPDATE;
                out = p_SB.data();
            }
        }
        out = t.IsMarker() ? putMarker(t, out) : putText(out, t.Lexeme);
        if (step != count) *out++ = L' ';
        if (addRowId != 0) {
            if (t.UpperLexeme == L"SELECT"sv) out = putText(out, s_ROW_ID);
            if (addRowId == 2 && previous && previous->UpperLexeme == L"ORDER"sv && t.UpperLexeme == L"BY"sv) {
                out = putText(out, s_ID_ADDED);
            }
            previous = &t;
        }
    }
    // The rest: each token and the blank after it (none after the last).
    for (; n; n = n->Next()) {
        const Token& t = *n->GetValue();
        out = t.IsMarker() ? putMarker(t, out) : putText(out, t.Lexeme);
        if (n->Next()) *out++ = L' ';
    }
    p_SB.resize(static_cast<size_t>(out - p_SB.data()));
    info.flush();
}

size_t PreParser::WriteParamCount(const ParameterCollection* p_Parameters) {
    const size_t size = p_Parameters->size();
    const size_t execCount = static_cast<size_t>(m_ExecParamCount);
    m_ParamInfo->set(static_cast<unsigned long>(size >= execCount ? size - execCount : 0));
    // A pair for each of the first `size` markers, unless every parameter
    // is an EXEC argument.
    return size == execCount ? 0 : size;
}

void PreParser::WriteParamInfo(const ParameterCollection* p_Parameters) {
    MarkerPairs out(m_ParamInfo, WriteParamCount(p_Parameters));
    for (const TokenListNode* n = m_Tokens->First(); n && !out.full(); n = n->Next()) {
        if (n->GetValue()->IsMarker()) out.add(*n->GetValue());
    }
    out.flush();
}

}  // namespace zorvo
