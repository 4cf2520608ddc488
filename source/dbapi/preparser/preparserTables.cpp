// The pre-parser's fixed tables, built once when the library is loaded and
// read-only afterwards.

#include "dbapi/preparser/preparser.h"

#include <cstdint>

namespace zorvo {

// Answers, for one upper-case word, which token type it has, whether it is reserved and which kind
// of statement it starts. The five word tables are merged while the library loads into
// s_wordIndex, a hash index with one entry per distinct word, and the lookup functions read that
// index instead of the tables. Words are compared exactly, so a caller must upper-case first:
// "select" is not found where "SELECT" is. A word in no table is an ordinary identifier:
// Token::ID, not reserved, with a default statement entry.
const PreParserWordMap<Token::TOKEN> PreParser::s_KeywordTable = {
    {L"AND", Token::OP},
    {L"BETWEEN", Token::OP},
    {L"LIKE", Token::OP},
    {L"STARTSWITH", Token::OP},
    {L"NOT[", Token::OP},
    {L"NOT", Token::NOT},
    {L"_", Token::NOT},
    {L"IS", Token::IS},
    {L"THEN", Token::THEN},
    {L"ELSE", Token::ELSE},
    {L"NULL_VALUE", Token::NULL_VALUE},
    {L"%SQLUPPER", Token::STRFUNCTION},
    {L"%STRING", Token::STRFUNCTION},
    {L"%SQLSTRING", Token::STRFUNCTION},
    {L"%TRUNCATE", Token::STRFUNCTION},
    {L"TRUNCATE", Token::STRFUNCTION},
    {L"COLLATE", Token::STRFUNCTION},
    {L"%COLLATE", Token::STRFUNCTION},
    {L"CHAR", Token::DATATYPE},
    {L"CHARACTER", Token::DATATYPE},
    {L"DEC", Token::DATATYPE},
    {L"DECIMAL", Token::DATATYPE},
    {L"FLOAT", Token::DATATYPE},
    {L"LONGVARBINARY", Token::DATATYPE},
    {L"LONGVARCHAR", Token::DATATYPE},
    {L"NCHAR", Token::DATATYPE},
    {L"NUMBER", Token::DATATYPE},
    {L"NUMERIC", Token::DATATYPE},
    {L"NVARCHAR", Token::DATATYPE},
    {L"RAW", Token::DATATYPE},
    {L"VARBINARY", Token::DATATYPE},
    {L"VARCHAR", Token::DATATYPE},
    {L"VARCHAR2", Token::DATATYPE},
    {L"VARYING", Token::DATATYPE},
};

// These types reach callers as StatementWord::verbatim, while those of s_ParsedStatements go to
// StatementWord::parsed. No word stands in two of the three statement tables, so a lookup fills at
// most one of the three fields; keep it so when adding a word.
const PreParserWordMap<StatementType> PreParser::s_StatementTable = {
    {L"ALTER", DDL_ALTER_DROP},  {L"DROP", DDL_ALTER_DROP}, {L"CREATE", DDL_OTHER},   {L"GRANT", DDL_OTHER},
    {L"REVOKE", DDL_OTHER},      {L"%CHECKPRIV", DDL_OTHER}, {L"TRAIN", DDL_OTHER},   {L"TUNE", DDL_OTHER},
    {L"VALIDATE", DDL_OTHER},    {L"LOAD", DDL_OTHER},       {L"PURGE", DDL_OTHER},   {L"FREEZE", DDL_OTHER},
    {L"UNFREEZE", DDL_OTHER},    {L"BUILD", DDL_OTHER},      {L"COLLECT", DDL_OTHER}, {L"USE", STMT_USE},
    {L"EXPLAIN", CALLWITHRESULT},
};

// INSERT, DELETE and UPDATE share the type UPDATE, so a caller that must tell them apart has to
// look at the word itself.
const PreParserWordMap<StatementType> PreParser::s_ParsedStatements = {
    {L"SELECT", QUERY}, {L"INSERT", UPDATE}, {L"DELETE", UPDATE}, {L"UPDATE", UPDATE}, {L"WITH", WITH},
};

// Being in the table is what counts: the index takes the key and sets its own flag, so an entry
// with false would still mark its word as a transaction statement.
const PreParserWordMap<bool> PreParser::s_TransactionStatements = {
    {L"COMMIT", true},         {L"ROLLBACK", true}, {L"START", true},
    {L"%INTRANSACTION", true}, {L"%INTRANS", true}, {L"%BEGTRANS", true},
};

// Being reserved is independent of having a token type: SELECT is reserved but has no type of its
// own, STARTSWITH has the type OP but is not reserved, and AND is both. The flag also decides a
// token's text, since the Token constructor that takes an upper form replaces the lexeme of a
// reserved word with that form.
const PreParserWordSet PreParser::s_ReservedKeywords = {
    L"%AFTERHAVING", L"%ALLINDEX", L"%ALPHAUP", L"%ALTER", L"%BEGTRANS", L"%CHECKPRIV", L"%CLASSNAME",
    L"%CLASSPARAMETER", L"%DBUGFULL", L"%DELDATA", L"%DESCRIPTION", L"%EXACT", L"%EXTERNAL", L"%FILE",
    L"%FIRSTTABLE", L"%FLATTEN", L"%FOREACH", L"%FULL", L"%ID", L"%IDADDED", L"%IGNOREINDEX",
    L"%IGNOREINDICES", L"%INLIST", L"%INORDER", L"%INTERNAL", L"%INTEXT", L"%INTRANS", L"%INTRANSACTION",
    L"%KEY", L"%MATCHES", L"%MCODE", L"%MERGE", L"%MINUS", L"%MVR", L"%NOCHECK", L"%NODELDATA",
    L"%NOFLATTEN", L"%NOFPLAN", L"%NOINDEX", L"%NOLOCK", L"%NOMERGE", L"%NOPARALLEL", L"%NOREDUCE",
    L"%NORUNTIME", L"%NOSVSO", L"%NOTOPOPT", L"%NOTRIGGER", L"%NOUNIONOROPT", L"%NUMROWS", L"%ODBCIN",
    L"%ODBCOUT", L"%PARALLEL", L"%PLUS", L"%PROFILE", L"%PROFILE_ALL", L"%PUBLICROWID", L"%ROUTINE",
    L"%ROWCOUNT", L"%RUNTIMEIN", L"%RUNTIMEOUT", L"%STARTSWITH", L"%STARTTABLE", L"%SQLSTRING", L"%SQLUPPER",
    L"%STRING", L"%TABLENAME", L"%TRUNCATE", L"%UPPER", L"%VALUE", L"%VID", L"ABSOLUTE", L"ADD", L"ALL",
    L"ALLOCATE", L"ALTER", L"AND", L"ANY", L"ARE", L"AS", L"ASC", L"ASSERTION", L"AT", L"AUTHORIZATION",
    L"AVG", L"BEGIN", L"BETWEEN", L"BIT", L"BIT_LENGTH", L"BOTH", L"BY", L"CASCADE", L"CASE", L"CAST",
    L"CHAR", L"CHARACTER", L"CHARACTER_LENGTH", L"CHAR_LENGTH", L"CHECK", L"CLOSE", L"COALESCE", L"COLLATE",
    L"COMMIT", L"CONNECT", L"CONNECTION", L"CONSTRAINT", L"CONSTRAINTS", L"CONTINUE", L"CONVERT",
    L"CORRESPONDING", L"COUNT", L"CREATE", L"CROSS", L"CURRENT", L"CURRENT_DATE", L"CURRENT_TIME",
    L"CURRENT_TIMESTAMP", L"CURRENT_USER", L"CURSOR", L"DATE", L"DEALLOCATE", L"DEC", L"DECIMAL", L"DECLARE",
    L"DEFAULT", L"DEFERRABLE", L"DEFERRED", L"DELETE", L"DESC", L"DESCRIBE", L"DESCRIPTOR", L"DIAGNOSTICS",
    L"DISCONNECT", L"DISTINCT", L"DOMAIN", L"DOUBLE", L"DROP", L"ELSE", L"END", L"ENDEXEC", L"ESCAPE",
    L"EXCEPT", L"EXCEPTION", L"EXEC", L"EXECUTE", L"EXISTS", L"EXTERNAL", L"EXTRACT", L"FALSE", L"FETCH",
    L"FIRST", L"FLOAT", L"FOR", L"FOREIGN", L"FOUND", L"FROM", L"FULL", L"GET", L"GLOBAL", L"GO", L"GOTO",
    L"GRANT", L"GROUP", L"HAVING", L"HOUR", L"IDENTITY", L"IMMEDIATE", L"IN", L"INDICATOR", L"INITIALLY",
    L"INNER", L"INPUT", L"INSENSITIVE", L"INSERT", L"INT", L"INTEGER", L"INTERSECT", L"INTERVAL", L"INTO",
    L"IS", L"ISOLATION", L"JOIN", L"LANGUAGE", L"LAST", L"LEADING", L"LEFT", L"LEVEL", L"LIKE", L"LOCAL",
    L"LOWER", L"MATCH", L"MAX", L"MIN", L"MINUTE", L"MODULE", L"NAMES", L"NATIONAL", L"NATURAL", L"NCHAR",
    L"NEXT", L"NO", L"NOT", L"NULL", L"NULLIF", L"NUMERIC", L"OCTET_LENGTH", L"OF", L"ON", L"ONLY", L"OPEN",
    L"OPTION", L"OR", L"OUTER", L"OUTPUT", L"OVERLAPS", L"PAD", L"PARTIAL", L"PREPARE", L"PRESERVE",
    L"PRIMARY", L"PRIOR", L"PRIVILEGES", L"PROCEDURE", L"PUBLIC", L"READ", L"REAL", L"REFERENCES",
    L"RELATIVE", L"RESTRICT", L"REVOKE", L"RIGHT", L"ROLE", L"ROLLBACK", L"ROWS", L"SCHEMA", L"SCROLL",
    L"SECOND", L"SECTION", L"SELECT", L"SESSION_USER", L"SET", L"SHARD", L"SMALLINT", L"SOME", L"SPACE",
    L"SQLERROR", L"SQLSTATE", L"STATISTICS", L"SUBSTRING", L"SUM", L"SYSDATE", L"SYSTEM_USER", L"TABLE",
    L"TEMPORARY", L"THEN", L"TIME", L"TIMEZONE_HOUR", L"TIMEZONE_MINUTE", L"TO", L"TOP", L"TRAILING",
    L"TRANSACTION", L"TRIM", L"TRUE", L"UNION", L"UNIQUE", L"UPDATE", L"UPPER", L"USER", L"USING", L"VALUES",
    L"VARCHAR", L"VARYING", L"WHEN", L"WHENEVER", L"WHERE", L"WITH", L"WORK", L"WRITE",
};

// A space stands before each word, the first included, so a word can be searched for together with
// its leading space. The last word, THEN, has no space after it.
const std::wstring PreParser::s_replaceparm =
    L" SELECT TOP WHERE ON AND OR NOT BETWEEN %STARTSWITH LIKE CASE WHEN ELSE THEN";

namespace {

// Open addressing over a power-of-two number of slots: one probe sequence
// answers both questions for a word, with no division and no allocation.
class WordIndex {
public:
    // Each loop writes its own field of the word's entry and leaves the others alone, so the facts
    // about a word add up: COMMIT ends with reserved from the second loop and transaction from the
    // last, and its keyword stays -1.
    WordIndex() {
        for (const auto& [word, type] : PreParser::s_KeywordTable) slot(word).keyword = type;
        for (const std::wstring& word : PreParser::s_ReservedKeywords) slot(word).reserved = true;
        for (const auto& [word, type] : PreParser::s_ParsedStatements) slot(word).statement.parsed = type;
        for (const auto& [word, type] : PreParser::s_StatementTable) slot(word).statement.verbatim = type;
        for (const auto& entry : PreParser::s_TransactionStatements) slot(entry.first).statement.transaction = true;
    }

    // An empty word marks a free slot. A keyword of -1 means the word has no token type, which is
    // why the lookups test for >= 0 before casting it back.
    struct Entry {
        std::wstring_view word;
        int32_t keyword = -1;
        bool reserved = false;
        PreParser::StatementWord statement;
    };

    const Entry* find(std::wstring_view word) const { return find(word, PreParserWordHash{}(word)); }

    // `hash` is PreParserWordHash of `word`.
    const Entry* find(std::wstring_view word, size_t hash) const {
        // Most identifiers that are too long leave here without a probe. The test also turns away
        // the empty word, which would otherwise compare like a free slot; the shortest table word
        // is "_", with one character.
        if (word.size() > m_longest || word.size() < m_shortest) return nullptr;
        // The mask replaces a remainder and works because s_SLOTS is a power of two. It also wraps
        // the probe: after slot 1023 comes 1024 & 1023 = 0.
        for (size_t i = hash & (s_SLOTS - 1);; i = (i + 1) & (s_SLOTS - 1)) {
            const Entry& e = m_slots[i];
            // Words are added but not removed, so a free slot proves that the word was not placed
            // further along. The loop relies on such a slot to end for an unknown word, so the
            // table must not fill up.
            if (e.word.empty()) return nullptr;
            if (sameWord(e.word, word)) return &e;
        }
    }

private:
    static constexpr size_t s_SLOTS = 1024;  // over three times the words

    // Inline: the words are a few characters, shorter than a library call.
    static bool sameWord(std::wstring_view a, std::wstring_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }

    // Returns the entry of a word and claims a free slot for it at the first request. It must
    // probe in the same order as find, or find would miss words stored here.
    Entry& slot(std::wstring_view word) {
        if (word.size() > m_longest) m_longest = word.size();
        if (word.size() < m_shortest) m_shortest = word.size();
        for (size_t i = PreParserWordHash{}(word) & (s_SLOTS - 1);; i = (i + 1) & (s_SLOTS - 1)) {
            Entry& e = m_slots[i];
            // A slot claimed here passes the comparison on the next line at once, so new and known
            // words leave by the same return.
            if (e.word.empty()) e.word = word;
            if (e.word == word) return e;
        }
    }

    Entry m_slots[s_SLOTS];
    size_t m_longest = 0;
    // Starts at the largest value so that the first word added lowers it.
    size_t m_shortest = SIZE_MAX;
};

// Built after the tables above (one translation unit initialises in order);
// the views point into their keys, which live as long as the tables.
const WordIndex s_wordIndex;

}  // namespace

bool PreParser::IsReservedKeyword(std::wstring_view upper) {
    const auto* e = s_wordIndex.find(upper);
    return e != nullptr && e->reserved;
}

PreParser::WordInfo PreParser::LookUpWord(std::wstring_view upper) {
    return LookUpWord(upper, PreParserWordHash{}(upper));
}

// For a caller that already has the hash. It must come from PreParserWordHash over the same
// upper-case text, as any other value starts the probe at the wrong slot and a known word may be
// reported as an identifier.
PreParser::WordInfo PreParser::LookUpWord(std::wstring_view upper, size_t hash) {
    const auto* e = s_wordIndex.find(upper, hash);
    if (e == nullptr) return {Token::ID, false};
    // A word can be in the index without a token type: SELECT gives {ID, true}, while STARTSWITH
    // gives {OP, false}.
    return {e->keyword >= 0 ? static_cast<Token::TOKEN>(e->keyword) : Token::ID, e->reserved};
}

// A known word that starts no statement, such as AND, gives the same default result as an unknown
// one, because no loop of the index wrote its statement part.
PreParser::StatementWord PreParser::LookUpStatement(std::wstring_view upper) {
    const auto* e = s_wordIndex.find(upper);
    return e != nullptr ? e->statement : StatementWord{};
}

// Gives the same type as LookUpWord, without the reserved flag.
Token::TOKEN PreParser::KeywordType(std::wstring_view upper) {
    const auto* e = s_wordIndex.find(upper);
    return e != nullptr && e->keyword >= 0 ? static_cast<Token::TOKEN>(e->keyword) : Token::ID;
}

}  // namespace zorvo
