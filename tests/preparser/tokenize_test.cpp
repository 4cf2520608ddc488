// The tokenizer: token types and texts for each kind of lexeme, its errors,
// and the fixed tables it and the later passes read.

#include <gtest/gtest.h>

#include <string>

#include "CoreException.h"
#include "TokenText.h"
#include "dbapi/preparser/preparser.h"

using namespace zorvo;
using zorvo_test::tokenText;

namespace {

// Runs SQL texts through PreParser::Tokenize and compares the whole resulting list, written by
// tokenText as TYPE:text items, so that a wrong type, text or extra token shows in one comparison.
// The parameter groups all feed a single test body, which makes a new pre-parser for each case.
// Failing texts are tested apart, because there the list is read after the exception. The
// remaining tests reuse one pre-parser for several texts and pin the static tables, whose lookups
// are exact.
struct TokenizeCase {
    std::wstring sql;
    std::wstring tokens;
    // Passed to the pre-parser's constructor. It decides whether double-quoted text becomes an ID
    // or a CONSTANT; cases that leave it out get CONSTANT.
    bool delimitedIds = false;
};

// The test framework finds this function through the namespace of TokenizeCase and uses it to
// print a parameter. Each wide character is narrowed to one byte, so characters that need more
// would print wrongly.
void PrintTo(const TokenizeCase& c, std::ostream* os) { *os << std::string(c.sql.begin(), c.sql.end()); }

class Tokenize : public ::testing::TestWithParam<TokenizeCase> {};

TEST_P(Tokenize, GivesTheseTokens) {
    const TokenizeCase& c = GetParam();
    PreParser p(c.delimitedIds, 0);
    p.Tokenize(c.sql);
    EXPECT_EQ(tokenText(p.TokensGet()), c.tokens);
}

// Reserved words come out in upper case and other names as typed: "order by x" gives "order" but
// "BY". An empty text and one of blanks alone both give no tokens.
INSTANTIATE_TEST_SUITE_P(
    Statements, Tokenize,
    ::testing::Values(
        TokenizeCase{L"select * from t where a = -5",
                     L"ID:SELECT OP:* ID:FROM ID:t ID:WHERE ID:a OP:= CONSTANT:-5"},
        TokenizeCase{L"SeLeCt Name, \u00e9t\u00e9 FROM T", L"ID:SELECT ID:Name COMMA:, ID:\u00e9t\u00e9 ID:FROM ID:T"},
        TokenizeCase{L"order by x", L"ID:order ID:BY ID:x"},
        TokenizeCase{L"", L""},
        TokenizeCase{L" \t\r\n ", L""}));

// A sign joins the number only if it touches a digit, or a point with a digit behind it, and the
// token before it cannot end a value. In "1 - -2" the first minus follows a constant and is an
// operator; the second follows an operator and gives "-2". At the very start there is no token
// before it, so "-5" splits in two.
INSTANTIATE_TEST_SUITE_P(
    Signs, Tokenize,
    ::testing::Values(TokenizeCase{L"x - 5", L"ID:x OP:- CONSTANT:5"},
                      TokenizeCase{L"x-5", L"ID:x OP:- CONSTANT:5"},
                      TokenizeCase{L"f(-5)", L"ID:f OPEN_PAREN:( CONSTANT:-5 CLOSE_PAREN:)"},
                      TokenizeCase{L"(1, -2)", L"OPEN_PAREN:( CONSTANT:1 COMMA:, CONSTANT:-2 CLOSE_PAREN:)"},
                      TokenizeCase{L"-5", L"OP:- CONSTANT:5"},
                      TokenizeCase{L"a=+.5", L"ID:a OP:= CONSTANT:+.5"},
                      TokenizeCase{L"a = - 5", L"ID:a OP:= OP:- CONSTANT:5"},
                      TokenizeCase{L"a = -.x", L"ID:a OP:= OP:- UNKNOWN:. ID:x"},
                      TokenizeCase{L"1 - -2", L"CONSTANT:1 OP:- CONSTANT:-2"},
                      TokenizeCase{L"5)-3", L"CONSTANT:5 CLOSE_PAREN:) OP:- CONSTANT:3"},
                      TokenizeCase{L"x+1", L"ID:x OP:+ CONSTANT:1"},
                      TokenizeCase{L"a->b", L"ID:a OP:-> ID:b"}));

// Quotes and doubled quotes stay in the token text, and a string left open runs to the end of the
// input. "12abc" splits where the digits stop. With delimited ids on, "my col" in double quotes
// turns into an ID, but an empty pair of double quotes remains a CONSTANT. NULL is a plain ID,
// while NULL_VALUE has a type of its own.
INSTANTIATE_TEST_SUITE_P(
    Literals, Tokenize,
    ::testing::Values(TokenizeCase{L"0x1F 0Xab", L"HEX:0x1F HEX:0Xab"},
                      TokenizeCase{L"1e5 .5 5. 1.5E+3", L"CONSTANT:1e5 CONSTANT:.5 CONSTANT:5. CONSTANT:1.5E+3"},
                      TokenizeCase{L"12abc", L"CONSTANT:12 ID:abc"},
                      TokenizeCase{L"a.b", L"ID:a UNKNOWN:. ID:b"},
                      TokenizeCase{L"'it''s' 'abc", L"CONSTANT:'it''s' CONSTANT:'abc"},
                      TokenizeCase{L"\"my col\"", L"CONSTANT:\"my col\""},
                      TokenizeCase{L"\"my col\"", L"ID:\"my col\"", true},
                      TokenizeCase{L"\"\" ''", L"CONSTANT:\"\" CONSTANT:''", true},
                      TokenizeCase{L"NULL null NULL_VALUE", L"ID:NULL ID:NULL NULL_VALUE:NULL_VALUE"}));

// A colon or at sign with no name directly behind it becomes a question mark token with the text
// "?", whatever was typed. So "@@x" gives one bare marker and then "@x". Names may contain % and
// $; a digit in first place is an error, tested further down.
INSTANTIATE_TEST_SUITE_P(
    Markers, Tokenize,
    ::testing::Values(TokenizeCase{L":name", L"COLON::name"}, TokenizeCase{L": x", L"QUESTION_MARK:? ID:x"},
                      TokenizeCase{L"@p", L"ATSIGN:@p"}, TokenizeCase{L"@", L"QUESTION_MARK:?"},
                      TokenizeCase{L"a=?", L"ID:a OP:= QUESTION_MARK:?"},
                      TokenizeCase{L"@@x", L"QUESTION_MARK:? ATSIGN:@x"},
                      TokenizeCase{L":%x1$", L"COLON::%x1$"}));

// A line comment vanishes up to the line end, but a block comment stays in the list as an UNKNOWN
// token, so later readers of the list will meet it. After an opening brace, d and ts become DTS
// only in lower case and as whole words: "{D" and "{dx" give IDs.
INSTANTIATE_TEST_SUITE_P(
    CommentsAndBraces, Tokenize,
    ::testing::Values(TokenizeCase{L"a -- note\nb", L"ID:a ID:b"}, TokenizeCase{L"a --", L"ID:a"},
                      TokenizeCase{L"a /* note */ b", L"ID:a UNKNOWN:/* note */ ID:b"},
                      TokenizeCase{L"/**/", L"UNKNOWN:/**/"},
                      TokenizeCase{L"{d '2024-01-01'}", L"UNKNOWN:{ DTS:d CONSTANT:'2024-01-01' UNKNOWN:}"},
                      TokenizeCase{L"{ ts '2024-01-01 10:00'}", L"UNKNOWN:{ DTS:ts CONSTANT:'2024-01-01 10:00' UNKNOWN:}"},
                      TokenizeCase{L"{D '2024'}", L"UNKNOWN:{ ID:D CONSTANT:'2024' UNKNOWN:}"},
                      TokenizeCase{L"{call p}", L"UNKNOWN:{ ID:call ID:p UNKNOWN:}"},
                      TokenizeCase{L"{dx}", L"UNKNOWN:{ ID:dx UNKNOWN:}"},
                      TokenizeCase{L"{", L"UNKNOWN:{"}));

// "not" directly followed by = or [ forms one NOT token that includes the sign; with a space
// between, they are two. Type and spelling are decided separately: "startswith" is an OP and
// "truncate" a STRFUNCTION, yet both keep their lower case because they are not reserved, unlike
// LIKE or COLLATE.
INSTANTIATE_TEST_SUITE_P(
    Keywords, Tokenize,
    ::testing::Values(
        TokenizeCase{L"not= 1", L"NOT:not= CONSTANT:1"}, TokenizeCase{L"NOT [", L"NOT:NOT UNKNOWN:["},
        TokenizeCase{L"not[", L"NOT:not["}, TokenizeCase{L"_", L"NOT:_"}, TokenizeCase{L"_x", L"ID:_x"},
        TokenizeCase{L"a and b Between c like d startswith e", L"ID:a OP:AND ID:b OP:BETWEEN ID:c OP:LIKE ID:d OP:startswith ID:e"},
        TokenizeCase{L"is then else", L"IS:IS THEN:THEN ELSE:ELSE"},
        TokenizeCase{L"%sqlupper %String truncate collate", L"STRFUNCTION:%SQLUPPER STRFUNCTION:%STRING STRFUNCTION:truncate STRFUNCTION:COLLATE"},
        TokenizeCase{L"varchar2(10) Number raw", L"DATATYPE:varchar2 OPEN_PAREN:( CONSTANT:10 CLOSE_PAREN:) DATATYPE:Number DATATYPE:raw"}));

// Two-character operators are taken first, from left to right, so "<=>" is "<=" and then ">". A
// single bar is UNKNOWN, and a form feed is a token, not a blank. The last literal is split
// because a hex escape takes in every hex digit after it: unsplit, the b would become part of the
// character.
INSTANTIATE_TEST_SUITE_P(
    Operators, Tokenize,
    ::testing::Values(TokenizeCase{L"a*=b>=c!=d=*e<=f<>g", L"ID:a OP:*= ID:b OP:>= ID:c OP:!= ID:d OP:=* ID:e OP:<= ID:f OP:<> ID:g"},
                      TokenizeCase{L"* > ! = < / || |", L"OP:* OP:> OP:! OP:= OP:< OP:/ OP:|| UNKNOWN:|"},
                      TokenizeCase{L"a<=>b", L"ID:a OP:<= OP:> ID:b"},
                      TokenizeCase{L"[x]; } ^ \\ & ` ~ \f .", L"UNKNOWN:[ ID:x UNKNOWN:] UNKNOWN:; UNKNOWN:} UNKNOWN:^ UNKNOWN:\\ UNKNOWN:& UNKNOWN:` UNKNOWN:~ UNKNOWN:\f UNKNOWN:."},
                      TokenizeCase{std::wstring(L"a\x01" L"b"), L"ID:a UNKNOWN:\x01 ID:b"}));

struct ErrorCase {
    std::wstring sql;
    ErrorCode code;
    std::wstring detail;
    std::wstring tokensLeft;
};

TEST(TokenizeErrors, FailWithTheirTextsAndKeepTheTokensMadeSoFar) {
    const ErrorCase cases[] = {
        {L"1e", ERROR_NUM, L"Invalid Numeric Constant", L""},
        {L"select 1e+", ERROR_NUM, L"Invalid Numeric Constant", L"ID:SELECT"},
        {L"a = -1e", ERROR_NUM, L"Invalid Numeric Constant", L"ID:a OP:="},
        {L"a = 2east", ERROR_NUM, L"Invalid Numeric Constant", L"ID:a OP:="},
        {L"a = :1", ERROR_PARAMETER, L"Parameter Name error, First value cannot be a digit: 1", L"ID:a OP:="},
        {L"@2x", ERROR_PARAMETER, L"Parameter Name error, First value cannot be a digit: 2", L""},
        {L"a /* open", ERROR_SQL_STATEMENT, L"Unexpected End-Of-Statement", L"ID:a"},
        {L"/*/", ERROR_SQL_STATEMENT, L"Unexpected End-Of-Statement", L""},
    };
    for (const ErrorCase& c : cases) {
        PreParser p;
        try {
            p.Tokenize(c.sql);
            ADD_FAILURE() << "no error for " << std::string(c.sql.begin(), c.sql.end());
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), c.code);
            // The full message is the general text of the code, the separator and the detail, so
            // this pins all three.
            EXPECT_EQ(e.wwhat(), std::wstring(errorText(c.code)) + L"; Details: " + c.detail);
        }
        // Read after the exception on purpose: the list must still be usable and hold the tokens
        // completed before the faulty one.
        EXPECT_EQ(tokenText(p.TokensGet()), c.tokensLeft);
    }
}

TEST(TokenizeAgain, StartsFromAFreshList) {
    PreParser p;
    // Before the first Tokenize there is no list at all, so callers must expect null here.
    EXPECT_EQ(p.TokensGet(), nullptr);
    p.Tokenize(L"select 1");
    p.Tokenize(L"x");
    EXPECT_EQ(tokenText(p.TokensGet()), L"ID:x");
    EXPECT_EQ(p.TokensGet()->Count(), 1u);
    // Texts of many tokens (several blocks of them) before and after a short one.
    std::wstring many = L"a";
    // Gives 1200 tokens in 2399 characters, one letter each with single blanks between.
    for (int i = 1; i < 1200; ++i) many += L" a";
    // A long text, a short one and a longer one go through the same pre-parser, so tokens left
    // over from an earlier run would show in the count.
    for (const std::wstring& text : {many, std::wstring(L"b c"), many + L" z"}) {
        p.Tokenize(text);
        const TokenList& list = *p.TokensGet();
        // With one-letter tokens and single blanks the count is half the length, rounded down,
        // plus one: "b c" has 3 characters and 3 / 2 + 1 = 2 tokens.
        ASSERT_EQ(list.Count(), text.size() / 2 + 1);
        EXPECT_EQ(list.Last()->GetValue()->Lexeme, text.substr(text.size() - 1));
        // The end position is one past the token's last character, so for the last token it equals
        // the text length.
        EXPECT_EQ(list.Last()->GetValue()->m_nEnd, text.size());
    }
}

TEST(PreParserTables, Sizes) {
    // The sizes catch a row lost or added by accident; a deliberate change to a table has to
    // change its number here too.
    EXPECT_EQ(PreParser::s_KeywordTable.size(), 34u);
    EXPECT_EQ(PreParser::s_StatementTable.size(), 17u);
    EXPECT_EQ(PreParser::s_ParsedStatements.size(), 5u);
    EXPECT_EQ(PreParser::s_TransactionStatements.size(), 6u);
    EXPECT_EQ(PreParser::s_ReservedKeywords.size(), 278u);
    // The words are separated by single blanks, with one blank in front of the first and none
    // after the last.
    EXPECT_EQ(PreParser::s_replaceparm,
              L" SELECT TOP WHERE ON AND OR NOT BETWEEN %STARTSWITH LIKE CASE WHEN ELSE THEN");
}

// The tokenizer writes a token of one character that is no letter as it
// stands, without looking it up: that is right only while no reserved word
// has a single character.
TEST(PreParserTables, NoReservedWordHasASingleCharacter) {
    for (const std::wstring& word : PreParser::s_ReservedKeywords) EXPECT_GE(word.size(), 2u) << word;
}

TEST(PreParserTables, MembershipsThatAreEasyToGetWrong) {
    // The lookup neither trims nor folds case: "WITH " with a blank and lower-case "select" both
    // miss, though WITH itself is reserved. Callers have to pass the exact upper-case word.
    for (const wchar_t* word : {L"ORDER", L"NAME", L"ROUND", L"CALL", L"EXPLAIN", L"STARTSWITH", L"NULL_VALUE",
                                L"TRUNCATE", L"VARCHAR2", L"RAW", L"WITH ", L"select"}) {
        EXPECT_FALSE(PreParser::IsReservedKeyword(word)) << std::wstring(word).size();
    }
    for (const wchar_t* word : {L"BY", L"TOP", L"IN", L"VALUES", L"EXEC", L"NULL", L"%ID", L"%STARTSWITH",
                                L"WITH", L"SHARD", L"SYSDATE", L"%VID", L"WRITE"}) {
        EXPECT_TRUE(PreParser::IsReservedKeyword(word));
    }
    // The table gives OP for this entry, although the tokenizer turns "not[" into a NOT token, so
    // the table alone does not tell the type a lexeme gets.
    EXPECT_EQ(PreParser::s_KeywordTable.at(L"NOT["), Token::OP);
    // NULL is reserved but has no keyword type, which fits the ID tokens that "NULL null" gives
    // above.
    EXPECT_EQ(PreParser::s_KeywordTable.count(L"NULL"), 0u);
    EXPECT_EQ(PreParser::s_KeywordTable.count(L"OR"), 0u);
    EXPECT_EQ(PreParser::s_StatementTable.at(L"EXPLAIN"), CALLWITHRESULT);
    EXPECT_EQ(PreParser::s_StatementTable.at(L"%CHECKPRIV"), DDL_OTHER);
    EXPECT_EQ(PreParser::s_StatementTable.at(L"USE"), STMT_USE);
    EXPECT_EQ(PreParser::s_StatementTable.at(L"DROP"), DDL_ALTER_DROP);
    EXPECT_EQ(PreParser::s_ParsedStatements.at(L"WITH"), WITH);
    // The value is a kind of statement, not the word itself: DELETE shares the kind UPDATE.
    // EXECUTE is absent from this table, so a lookup with at() would throw for it.
    EXPECT_EQ(PreParser::s_ParsedStatements.at(L"DELETE"), UPDATE);
    EXPECT_EQ(PreParser::s_ParsedStatements.count(L"EXECUTE"), 0u);
    EXPECT_EQ(PreParser::s_TransactionStatements.count(L"%BEGTRANS"), 1u);
    EXPECT_EQ(PreParser::s_TransactionStatements.count(L"END"), 0u);
}

}  // namespace
