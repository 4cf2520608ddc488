// PreParser: rewrites one SQL statement text locally before the cursor sends
// it. Tokenize turns the text into typed tokens with a Scanner, using the
// fixed keyword tables below; the later passes classify the statement, lift
// literals into parameters and write the pre-parsed text.
//
// The tables are built once when the library is loaded and never change, so
// any number of threads read them without a lock. A PreParser itself is used
// by one thread at a time; it owns its scanner, its token list and its
// parameter-information writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ListType.h"
#include "ListWriter.h"
#include "dbapi/StatementType.h"
#include "dbapi/preparser/scanner.h"
#include "dbapi/preparser/token.h"
#include "dbapi/preparser/tokenList.h"
#include "dbapi/preparser/wordHash.h"

namespace zorvo {

class Parameter;
class ParameterCollection;
class LiteralLifter;
class Variable;

// What Resolve made of a statement: the pre-parsed text and its type.
struct PreParseResult {
    std::wstring sResult;
    StatementType p_eStmtType = UPDATE;

    // One is made per pre-parse, so they come from a per-thread cache of
    // freed blocks before the general heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
};

// Exact-match tables over upper-case words, looked up by string view.
template <typename V>
using PreParserWordMap = std::unordered_map<std::wstring, V, PreParserWordHash, std::equal_to<>>;
using PreParserWordSet = std::unordered_set<std::wstring, PreParserWordHash, std::equal_to<>>;

class PreParser {
public:
    // Identifier words with a token type of their own.
    static const PreParserWordMap<Token::TOKEN> s_KeywordTable;
    // First words of statements sent as they are typed.
    static const PreParserWordMap<StatementType> s_StatementTable;
    // First words of statements that are rewritten.
    static const PreParserWordMap<StatementType> s_ParsedStatements;
    // First words of transaction statements.
    static const PreParserWordMap<bool> s_TransactionStatements;
    // Words written in upper case in the pre-parsed text.
    static const PreParserWordSet s_ReservedKeywords;
    // Words before a parenthesised constant that keep it in the text.
    static const std::wstring s_replaceparm;

    // Whether `upper` is a reserved word; its type in s_KeywordTable, or ID.
    // Both answers come from one small index over the two tables, built
    // with them, which the tokenizer consults for every name.
    static bool IsReservedKeyword(std::wstring_view upper);
    static Token::TOKEN KeywordType(std::wstring_view upper);
    // Both answers from one look-up.
    struct WordInfo {
        Token::TOKEN type;
        bool reserved;
    };
    static WordInfo LookUpWord(std::wstring_view upper);
    // The same for a word whose PreParserWordHash the caller has.
    static WordInfo LookUpWord(std::wstring_view upper, size_t hash);

    // What the statement tables say of a first word, from the same index:
    // its type in s_ParsedStatements and in s_StatementTable (-1 where it
    // has none) and whether s_TransactionStatements holds it.
    struct StatementWord {
        int32_t parsed = -1;
        int32_t verbatim = -1;
        bool transaction = false;
    };
    static StatementWord LookUpStatement(std::wstring_view upper);

    PreParser() : PreParser(false, 0) {}
    PreParser(bool p_bDelimitedIdentifiers, int addRID);
    virtual ~PreParser();

    PreParser(const PreParser&) = delete;
    PreParser& operator=(const PreParser&) = delete;

    virtual bool CacheOnServerGet() const { return m_CacheOnServer; }
    void CacheOnServerSet(bool b) { m_CacheOnServer = b; }
    // The parameter-information list of the last Resolve (a count, then a
    // kind and a cast code per marker); owned by the pre-parser, null before
    // the first Resolve.
    virtual ListWriter* ParamInfoGet() const { return m_ParamInfo; }

    // Set by an owner that keeps every text it hands to PreParse or
    // Tokenize alive and unchanged until the next call or the pre-parser's
    // end (the Parser, for its own copy): the tokens then view that text in
    // place of a copy of it.
    void SetInputKept(bool kept) { m_inputKept = kept; }

    // Tokenize, then Resolve. The result is the caller's.
    virtual std::unique_ptr<PreParseResult> PreParse(const std::wstring& p_strInput, ParameterCollection* p_Parameters);
    // Classifies the tokenized statement, lets the call forms or the literal
    // lifting register its parameters in `p_Parameters` (in marker order),
    // and writes the pre-parsed text and the parameter information. On a
    // failure (CoreException) the parameters added so far stay.
    std::unique_ptr<PreParseResult> Resolve(const std::wstring& p_strInput, ParameterCollection* p_Parameters);

    // Lifts the literal `p_Token` into a REPLACED_LITERAL parameter of its
    // normalised text (inserted at `p_nOrdinal` when bound, else appended)
    // and turns the token into a marker; returns p_nOrdinal + 1.
    virtual int DynamicVariable(bool p_bBoundParameters, Token* p_Token, int p_nOrdinal,
                                ParameterCollection* p_Parameters);
    // The same for NULL_VALUE: a DEFAULT_PARAMETER with a none value.
    virtual int Null(bool p_bBoundParameters, Token* p_Token, int p_nOrdinal, ParameterCollection* p_Parameters);
    // The procedure-call recognisers: true when the statement is an EXEC
    // form / a call form, with the procedure name in `p_SB` and its
    // arguments registered.
    virtual bool Exec(std::wstring& p_SB, ParameterCollection* p_Parameters);
    virtual bool Call(std::wstring& p_SB, ParameterCollection* p_Parameters);
    // Matches a named marker against parameters already bound: never.
    virtual bool matchUpParam(ParameterCollection* param, const std::wstring& paramName, int numParam);

    // The value a literal's text is lifted as: quoted text without its
    // quotes and with doubled quotes made single; a number with an exponent
    // in the %g layout at the least precision (6 or more) that reads back
    // as the same double; other numbers without "+" and leading zeros.
    // ERROR_SQL_STATEMENT for an unterminated quoted text, ERROR_NUM for a
    // number that does not read.
    static std::wstring LiteralValue(std::wstring_view p_strText);
    // The same value as a new wide-text Variable, for the caller to own.
    // When the text fits in the `roomSize` characters at `room`, the value
    // is written there and the Variable borrows it (so the room must outlive
    // it); otherwise the Variable owns a buffer of its own.
    static Variable* LiteralVariable(std::wstring_view p_strText, wchar_t* room = nullptr, size_t roomSize = 0);
    // The bytes of a hexadecimal literal (with its 0x), new[]-allocated for
    // the caller; ERROR_SQL_STATEMENT for an odd number of characters.
    static byte* HexStringToByteArray(std::wstring_view hex, size_t& length);
    static int GetHexVal(wchar_t hex);
    // True when every character after the 0x is a hexadecimal digit.
    static bool IsHexLiteral(std::wstring_view hex);

    // Hands `p` to the collection: inserted at `p_nOrdinal` when `p_bInsert`
    // (and that position exists), else appended.
    static void AddParameter(ParameterCollection* p_Parameters, std::unique_ptr<Parameter> p, bool p_bInsert = false,
                             int p_nOrdinal = 0);

    // The type of a statement starting with WITH: QUERY when the statement
    // after its table expressions is a SELECT, else UPDATE.
    StatementType GetTypeForCTE(LinkedListEnumerator p_Position) const;
    void appendRowId(std::wstring& p_SB) const;
    void appendIdAdded(std::wstring& p_SB) const;

    StatementType StmtTypeGet() const { return m_eStmtType; }
    int32_t ExecParamCountGet() const { return m_ExecParamCount; }
    bool HasNamedParametersGet() const { return hasNamedParameters; }

    // Replaces the scanner and the token list by new ones over `p_strInput`
    // and fills the list. Fails with a CoreException on a malformed number
    // (ERROR_NUM), a named marker starting with a digit (ERROR_PARAMETER) or
    // an unterminated block comment (ERROR_SQL_STATEMENT); the list then
    // holds the tokens made so far.
    void Tokenize(const std::wstring& p_strInput);

    // The tokens of the last Tokenize; null before the first. Owned by the
    // pre-parser, valid until the next Tokenize or its destruction.
    TokenList* TokensGet() const { return m_Tokens; }

protected:
    // Reused by every Tokenize, so a pre-parser's buffers are made once.
    Scanner m_Scanner;
    bool m_bDelimitedIdentifiers;
    bool m_bBracketSubstitution = false;
    TokenList m_TokenList;
    // &m_TokenList once a Tokenize or Resolve has run, null before.
    TokenList* m_Tokens = nullptr;
    int32_t m_ExecParamCount = 0;
    bool hasNamedParameters = false;
    StatementType m_eStmtType = UPDATE;
    int32_t m_nUndefinedCount = 0;
    int32_t m_addRowID;
    bool m_CacheOnServer = false;
    bool m_inputKept = false;
    // Made by the first Resolve; m_ParamInfo points at it from then on.
    std::optional<ListWriter> m_ParamInfoWriter;
    ListWriter* m_ParamInfo = nullptr;

private:
    friend class LiteralLifter;

    // Appends `token`, noting where in the text its lexeme ends.
    void Emit(Token&& token);
    // The same for the token `make()` returns, built in its list node.
    template <typename Make>
    void EmitMade(Make&& make);
    // Emit of Token::Borrowing(type, lexeme[, upper]), built in place.
    void EmitBorrowed(Token::TOKEN type, std::wstring_view lexeme);
    void EmitBorrowed(Token::TOKEN type, std::wstring_view lexeme, std::wstring_view upper);
    // The parts of Resolve.
    bool ExplainForm(TokenListNode* p_Explain, const std::wstring& p_strInput, ParameterCollection* p_Parameters,
                     PreParseResult& p_Result);
    void LiftLiterals(ParameterCollection* p_Parameters, bool p_bBound);
    // The pre-parsed text and, in the same walk, the parameter information.
    void WriteText(std::wstring& p_SB, PreParseResult& p_Result, const ParameterCollection* p_Parameters);
    void WriteParamInfo(const ParameterCollection* p_Parameters);
    // Writes the parameter count of the information; returns how many
    // markers get a pair after it.
    size_t WriteParamCount(const ParameterCollection* p_Parameters);
    // DynamicVariable for a literal whose text the caller has looked at:
    // `p_bExponent` is whether it is a number with an exponent.
    int LiftLiteral(bool p_bBoundParameters, Token* p_Token, int p_nOrdinal, ParameterCollection* p_Parameters,
                    bool p_bExponent);
    static Variable* LiteralVariable(std::wstring_view p_strText, bool p_bExponent, wchar_t* room, size_t roomSize);
    // One argument of a call form lifted into a parameter (appended);
    // returns p_nOrdinal + 1.
    int LiftArgument(Token* p_Token, int p_nOrdinal, ParameterCollection* p_Parameters);
    // A hexadecimal literal lifted into a byte parameter (appended) and
    // turned into a marker; false, and nothing changed, when a character
    // after the 0x is no hexadecimal digit.
    static bool LiftHex(Token* p_Token, ParameterCollection* p_Parameters);
    // The parameter of a marker the caller wrote: "?" a '?' parameter,
    // :name a '?' parameter of that name, @name a 'c' parameter of its text.
    static std::unique_ptr<Parameter> MarkerParameter(const Token& p_Marker);
    // Makes a lifted token a marker of the text ("?" unless its text is kept).
    static void TurnIntoMarker(Token* p_Token, bool p_bKeepText = false);
    // Writes the ".part" continuations of a procedure name that starts
    // before `p_Node` and returns the node after the name (null at the end).
    static TokenListNode* WriteNameParts(std::wstring& p_SB, TokenListNode* p_Node);

    // Tokenize's actions for one lexeme each; the scanner stands on its
    // first character and is left on the first character after it.
    void TokenizeIdentifier();
    void TokenizeNumber();
    void TokenizeSign();
    // "@name" / ":name" as a `named` token, "?" when no name follows.
    void TokenizeMarker(Token::TOKEN named);
    void TokenizeBrace();
    // An OP token of the current character, with the next one taken into it
    // when that is `second` or `third` (0 for none).
    void TokenizeOperator(wchar_t second, wchar_t third = 0);
    // A token of the current character alone, which is no letter.
    void TokenizeSingle(Token::TOKEN type);
};

}  // namespace zorvo
