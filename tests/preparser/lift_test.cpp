// Literal lifting: which literals become parameters and which stay in the
// text, their values and cast codes, the markers inside kept spans, the
// errors, and the lifted numbers against Python's %g.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "PreParseOutcome.h"

using namespace zorvo;
using zorvo_test::infoHex;
using zorvo_test::preparse;

namespace {

// Runs SQL statements through the pre-parser and checks which literals it replaces with numbered
// :%qpar(n) markers. A LiftCase row travels as a test parameter into LiftsOrKeeps, which hands its
// four strings to expectPreParse. The expected parameters are listed in marker order with '|'
// between them, and the information string starts with their count. The remaining tests call
// preparse, preparseError or the static helpers of PreParser directly, for errors, number
// formatting and hexadecimal text. Only the locale test touches state shared by the whole process.
struct LiftCase {
    std::wstring sql;
    std::wstring text;
    std::wstring params;
    std::string info;  // "N: kind cast ..." (see infoHex)
};

// GoogleTest finds this by argument-dependent lookup when it prints a row. Each wide character is
// narrowed on its own, so the output is readable only while the statements stay plain ASCII.
void PrintTo(const LiftCase& c, std::ostream* os) { *os << std::string(c.sql.begin(), c.sql.end()); }

class Lift : public ::testing::TestWithParam<LiftCase> {};

TEST_P(Lift, LiftsOrKeeps) {
    const LiftCase& c = GetParam();
    zorvo_test::expectPreParse(c.sql, c.text, c.params, c.info);
}

// A literal that stands alone in plain parentheses stays, while one in an IN list or a function's
// argument list is lifted. In ((5) + 1) the 5 is alone and stays, but the 1 shares its parentheses
// with an expression and becomes marker 1. A minus followed by a blank remains an operator, so "-
// 5" lifts 5 and not -5. The last row never closes its parentheses or brace, so the look-ahead has
// to stop at the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Parentheses, Lift,
    ::testing::Values(
        LiftCase{L"select * from t where a > (5)", L"SELECT * FROM t WHERE a > ( 5 )", L"", "0:"},
        LiftCase{L"select * from t where a in (5)", L"SELECT * FROM t WHERE a IN ( :%qpar(1) )", L"cR:5", "1: c10"},
        LiftCase{L"select * from t where abs(x) = abs(5)", L"SELECT * FROM t WHERE abs ( x ) = abs ( :%qpar(1) )",
                 L"cR:5", "1: c10"},
        LiftCase{L"select * from t where abs(x) = abs(- 5)",
                 L"SELECT * FROM t WHERE abs ( x ) = abs ( - :%qpar(1) )", L"cR:5", "1: c10"},
        LiftCase{L"select top (10) a from t", L"SELECT TOP ( 10 ) a FROM t", L"", "0:"},
        LiftCase{L"select top 10 a from t", L"SELECT TOP :%qpar(1) a FROM t", L"cR:10", "1: c10"},
        LiftCase{L"select * from t where (5) = a", L"SELECT * FROM t WHERE ( 5 ) = a", L"", "0:"},
        LiftCase{L"select ((5)), ((a)) from t", L"SELECT ( ( 5 ) ) , ( ( a ) ) FROM t", L"", "0:"},
        LiftCase{L"select ((5) + 1) from t", L"SELECT ( ( 5 ) + :%qpar(1) ) FROM t", L"cR:1", "1: c10"},
        LiftCase{L"select (({fn now()})), ((a)) from t where b = 2",
                 L"SELECT ( ( { fn now ( ) } ) ) , ( ( a ) ) FROM t WHERE b = :%qpar(1)", L"cR:2", "1: c10"},
        LiftCase{L"select (({fn ucase(?)})) from t", L"SELECT ( ( { fn ucase ( :%qpar(1) ) } ) ) FROM t", L"?U:?",
                 "1: ?0"},
        LiftCase{L"select ((({ x", L"SELECT ( ( ( { x", L"", "0:"}));

// A number in ORDER BY names a column position, which a parameter could not do, so it stays. That
// span ends at UNION or at the subquery's closing parenthesis, after which lifting resumes: with
// "top 1 ... order by 2) where b = 3" the 1 and the 3 become markers 1 and 2, and the 2 takes no
// number. A "?" inside the span is still numbered. The later arguments of round stay in a SELECT
// but are lifted in an UPDATE, and a call nested in its first argument is lifted as usual.
INSTANTIATE_TEST_SUITE_P(
    OrderByAndRound, Lift,
    ::testing::Values(
        LiftCase{L"select a from t order by 2", L"SELECT a FROM t order BY 2", L"", "0:"},
        LiftCase{L"select a from t order by 2, 3 desc", L"SELECT a FROM t order BY 2 , 3 DESC", L"", "0:"},
        LiftCase{L"select a from t order by 2 union select b from u where b = 3",
                 L"SELECT a FROM t order BY 2 UNION SELECT b FROM u WHERE b = :%qpar(1)", L"cR:3", "1: c10"},
        LiftCase{L"select * from (select top 1 a from t order by 2) where b = 3",
                 L"SELECT * FROM ( SELECT TOP :%qpar(1) a FROM t order BY 2 ) WHERE b = :%qpar(2)", L"cR:1|cR:3",
                 "2: c10 c10"},
        // The kept span ends at the parenthesis that closes the subquery.
        LiftCase{L"select * from (select a from t order by f(x), 2) where b = 3",
                 L"SELECT * FROM ( SELECT a FROM t order BY f ( x ) , 2 ) WHERE b = :%qpar(1)", L"cR:3", "1: c10"},
        LiftCase{L"select * from (select a from t order by a = ?) where b = 3",
                 L"SELECT * FROM ( SELECT a FROM t order BY a = :%qpar(1) ) WHERE b = :%qpar(2)", L"?U:?|cR:3",
                 "2: ?0 c10"},
        LiftCase{L"select round(x, 2) from t", L"SELECT round ( x , 2 ) FROM t", L"", "0:"},
        LiftCase{L"select round(x, 2, 1), 3 from t", L"SELECT round ( x , 2 , 1 ) , :%qpar(1) FROM t", L"cR:3",
                 "1: c10"},
        LiftCase{L"select round(f(1), 2) from t", L"SELECT round ( f ( :%qpar(1) ) , 2 ) FROM t", L"cR:1",
                 "1: c10"},
        LiftCase{L"update t set x = round(y, 2)", L"UPDATE t SET x = round ( y , :%qpar(1) )", L"cR:2", "1: c10"}));

// How much stays depends on the construct. CAST keeps the lengths of its type, datepart and
// timestampadd keep just the quoted first argument, and %sqlstring keeps its literals even inside
// a nested f(1). %sqlupper lifts its string, but with cast code c0 instead of the c4 of an
// ordinary string. Frame bounds inside OVER stay too. In the my_json row the name is followed by
// "=" and not by an argument list, so its 5 is lifted.
INSTANTIATE_TEST_SUITE_P(
    KeptSpans, Lift,
    ::testing::Values(
        LiftCase{L"select cast(a as varchar(10)) from t", L"SELECT CAST ( a AS VARCHAR ( 10 ) ) FROM t", L"", "0:"},
        LiftCase{L"select cast(a as numeric(10, 2)), 5 from t",
                 L"SELECT CAST ( a AS NUMERIC ( 10 , 2 ) ) , :%qpar(1) FROM t", L"cR:5", "1: c10"},
        LiftCase{L"select datepart('yy', d) from t", L"SELECT datepart ( 'yy' , d ) FROM t", L"", "0:"},
        LiftCase{L"select timestampadd('dd', 1, d) from t", L"SELECT timestampadd ( 'dd' , :%qpar(1) , d ) FROM t",
                 L"cR:1", "1: c10"},
        LiftCase{L"select datepart(yy, d) from t order by 2", L"SELECT datepart ( yy , d ) FROM t order BY 2", L"",
                 "0:"},
        LiftCase{L"select %sqlupper('abc') from t", L"SELECT %SQLUPPER ( :%qpar(1) ) FROM t", L"cR:abc", "1: c0"},
        LiftCase{L"select %sqlstring(name, 20) from t", L"SELECT %SQLSTRING ( name , 20 ) FROM t", L"", "0:"},
        LiftCase{L"select %sqlstring(name, f(1), 2) from t", L"SELECT %SQLSTRING ( name , f ( 1 ) , 2 ) FROM t", L"",
                 "0:"},
        // The scan ends at the function's closing parenthesis.
        LiftCase{L"select %sqlstring(name, len) from t where a = 5",
                 L"SELECT %SQLSTRING ( name , len ) FROM t WHERE a = :%qpar(1)", L"cR:5", "1: c10"},
        LiftCase{L"select %sqlupper(('a')) from t", L"SELECT %SQLUPPER ( ( 'a' ) ) FROM t", L"", "0:"},
        LiftCase{L"select sum(x) over (partition by y rows between 2 preceding and current row) from t where a = 1",
                 L"SELECT SUM ( x ) over ( partition BY y ROWS BETWEEN 2 preceding AND CURRENT row ) FROM t WHERE a = "
                 L":%qpar(1)",
                 L"cR:1", "1: c10"},
        LiftCase{L"select json_array(1, 'a'), 2 from t", L"SELECT json_array ( 1 , 'a' ) , :%qpar(1) FROM t", L"cR:2",
                 "1: c10"},
        LiftCase{L"select my_json = 5 from t", L"SELECT my_json = :%qpar(1) FROM t", L"cR:5", "1: c10"},
        // The two name parts anywhere in the name, and names that only come close.
        LiftCase{L"select x_json_y(1), xjson_(2), json(3), _jso(4) from t",
                 L"SELECT x_json_y ( 1 ) , xjson_ ( 2 ) , json ( :%qpar(1) ) , _jso ( :%qpar(2) ) FROM t",
                 L"cR:3|cR:4", "2: c10 c10"}));

// Keeping a span protects its literals only. Markers written as ?, :name or @name must still be
// numbered there, in text order together with those outside. In the first row :doc becomes 1,
// '$.a' stays as written and the later ? becomes 2. A named marker keeps its name in the parameter
// description.
INSTANTIATE_TEST_SUITE_P(
    MarkersInKeptSpans, Lift,
    ::testing::Values(
        LiftCase{L"select json_value(:doc, '$.a') from t where b = ?",
                 L"SELECT json_value ( :%qpar(1) , '$.a' ) FROM t WHERE b = :%qpar(2)", L"?U:?@doc|?U:?",
                 "2: ?0 ?0"},
        LiftCase{L"select cast(a as varchar(?)), @p from t", L"SELECT CAST ( a AS VARCHAR ( :%qpar(1) ) ) , :%qpar(2) FROM t",
                 L"?U:?|cU:@p", "2: ?0 ?0"},
        LiftCase{L"select sum(x) over (order by y rows ? preceding) from t where a = ?",
                 L"SELECT SUM ( x ) over ( order BY y ROWS :%qpar(1) preceding ) FROM t WHERE a = :%qpar(2)",
                 L"?U:?|?U:?", "2: ?0 ?0"},
        LiftCase{L"select %sqlstring(:n, ?) from t", L"SELECT %SQLSTRING ( :%qpar(1) , :%qpar(2) ) FROM t",
                 L"?U:?@n|?U:?", "2: ?0 ?0"},
        LiftCase{L"select datepart(?, d) from t", L"SELECT datepart ( :%qpar(1) , d ) FROM t", L"?U:?", "1: ?0"}));

// The cast code follows the way a literal is written, not its value: 1.5e3 becomes 1500 yet stays
// c11, because it had a point and an exponent. Integers get c10 until they grow too long: 21
// digits still do, 22 get c4, and with a minus sign the change falls between 19 and 20 digits.
// Leading zeros and a plus sign go, while the trailing zero of -0.50 stays. NULL_VALUE is lifted
// only as the operand of a comparison; in a select list, an argument, a CASE branch or after IS it
// remains text.
INSTANTIATE_TEST_SUITE_P(
    ValuesAndCasts, Lift,
    ::testing::Values(
        LiftCase{L"select 'it''s', \"a\"\"b\", '' from t", L"SELECT :%qpar(1) , :%qpar(2) , :%qpar(3) FROM t",
                 L"cR:it's|cR:a\"b|cR:", "3: c4 c4 c4"},
        LiftCase{L"select * from t where a = 1.5e3 and b = 007 and c = 0.5 and d = -0 and e = +3 and f = -0.50",
                 L"SELECT * FROM t WHERE a = :%qpar(1) AND b = :%qpar(2) AND c = :%qpar(3) AND d = :%qpar(4) AND e = "
                 L":%qpar(5) AND f = :%qpar(6)",
                 L"cR:1500|cR:7|cR:.5|cR:0|cR:3|cR:-.50", "6: c11 c10 c11 c10 c10 c11"},
        LiftCase{L"select * from t where a = 1.23456789e2", L"SELECT * FROM t WHERE a = :%qpar(1)", L"cR:123.456789",
                 "1: c11"},
        LiftCase{L"values (123456789012345678901, 1234567890123456789012, -12345678901234567890, "
                 L"-1234567890123456789)",
                 L"VALUES ( :%qpar(1) , :%qpar(2) , :%qpar(3) , :%qpar(4) )",
                 L"cR:123456789012345678901|cR:1234567890123456789012|cR:-12345678901234567890|cR:-1234567890123456789",
                 "4: c10 c4 c4 c10"},
        LiftCase{L"select * from t where a = 0x0A0b and b = 0x", L"SELECT * FROM t WHERE a = :%qpar(1) AND b = :%qpar(2)",
                 L"cR:0x0A0B|cR:0x", "2: c0 c0"},
        // Non-hexadecimal digits stay in the text for the server to reject.
        LiftCase{L"select * from t where a = 0xZZ", L"SELECT * FROM t WHERE a = 0xZZ", L"", "0:"},
        LiftCase{L"select * from t where x = NULL_VALUE", L"SELECT * FROM t WHERE x = :%qpar(1)", L"cD:-", "1: c0"},
        LiftCase{L"select NULL_VALUE, f(NULL_VALUE), g(1, NULL_VALUE) from t where x is NULL_VALUE or y is not "
                 L"null_value or z = null",
                 L"SELECT NULL_VALUE , f ( NULL_VALUE ) , g ( :%qpar(1) , NULL_VALUE ) FROM t WHERE x IS NULL_VALUE OR y "
                 L"IS NOT null_value OR z = NULL",
                 L"cR:1", "1: c10"},
        LiftCase{L"select case when a = 1 then null_value else null_value end from t",
                 L"SELECT CASE WHEN a = :%qpar(1) THEN null_value ELSE null_value END FROM t", L"cR:1", "1: c10"},
        LiftCase{L"select * from t where a = -5", L"SELECT * FROM t WHERE a = :%qpar(1)", L"cR:-5", "1: c10"}));

// The second argument turns delimited identifiers on. Without it the same "a""b" is lifted as the
// string a"b, as the first row of ValuesAndCasts shows.
TEST(LiftValues, DoubleQuotedTextIsAnIdentifierWithDelimitedIdsOn) {
    const auto out = preparse(L"select \"a\"\"b\" from t where c = 'x'", true);
    EXPECT_EQ(out.text, L"SELECT \"a\"\"b\" FROM t WHERE c = :%qpar(1)");
    EXPECT_EQ(out.params, L"cR:x");
}

// Each statement must fail with both the code and the exact text. In 'abc'' the doubled quote
// counts as an escaped one, so the literal is still open at the end. 1e999 is beyond the range of
// a double, and 0x123 has three digits, which cannot form whole bytes.
TEST(LiftErrors, FailWithTheirTexts) {
    const struct {
        std::wstring sql;
        ErrorCode code;
        std::wstring detail;
    } cases[] = {
        {L"select * from t where a = 'abc", ERROR_SQL_STATEMENT, L"unmatched quote in 'abc"},
        {L"select * from t where a = 'abc''", ERROR_SQL_STATEMENT, L"unmatched quote in 'abc''"},
        {L"select * from t where a = '", ERROR_SQL_STATEMENT, L"unmatched quote in '"},
        {L"select %sqlupper('abc", ERROR_SQL_STATEMENT, L"unmatched quote in 'abc"},
        {L"select * from t where a = 1e999", ERROR_NUM, L"Invalid number 1e999"},
        {L"select * from t where a = 0x123", ERROR_SQL_STATEMENT, L"The binary key cannot have an odd number of digits"},
        {L"{ d '2024-01-01' }", ERROR_SQL_STATEMENT, L"'{' encountered at the beginning of the statement"},
    };
    for (const auto& c : cases) {
        // Reset for each row, so that a failure which sets no code cannot pass on the value left
        // by the row before. The call below fills it, so the text has to be compared first.
        ErrorCode code = ERROR_NO_ERROR;
        EXPECT_EQ(zorvo_test::preparseError(c.sql, code), c.detail);
        EXPECT_EQ(code, c.code);
    }
}

TEST(LiftNumbers, ExponentFormsMatchPythonsPercentG) {
    std::ifstream in(ZORVO_TEST_DATA_DIR "/preparser/lifted_numbers.tsv");
    ASSERT_TRUE(in) << "lifted_numbers.tsv";
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' carry no case and do not add to the count.
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        const std::wstring text(line.begin(), line.begin() + static_cast<long>(tab));
        // The literal ends before the tab and the expected text starts one past it. For "1.5e3", a
        // tab and "1500", the tab is at 5, so the halves are [0, 5) and everything from 6.
        const std::wstring expected(line.begin() + static_cast<long>(tab) + 1, line.end());
        EXPECT_EQ(PreParser::LiteralValue(text), expected) << line;
        ++n;
    }
    // Without this a data file that lost its rows would pass, since the loop would compare
    // nothing. At least 31 rows are needed.
    EXPECT_GT(n, 30u);
}

TEST(LiftNumbers, ReadingIgnoresTheProcessLocale) {
    // A locale whose decimal separator is a comma must not change a value.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The copy is needed because a later setlocale call may overwrite the string that the query
    // returned.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale leaves the locale as it was, so nothing has to be restored before
    // skipping.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 not installed";
    // The conversion runs under the comma locale, and the old locale is back before the
    // comparison. A reader that followed the locale would stop at the point and take 1 instead of
    // 12.5.
    const std::wstring value = PreParser::LiteralValue(L"1.25e1");
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(value, L"12.5");
}

TEST(LiftHex, DigitValuesAndBytes) {
    EXPECT_EQ(PreParser::GetHexVal(L'0'), 0);
    EXPECT_EQ(PreParser::GetHexVal(L'9'), 9);
    EXPECT_EQ(PreParser::GetHexVal(L'A'), 10);
    EXPECT_EQ(PreParser::GetHexVal(L'F'), 15);
    EXPECT_EQ(PreParser::GetHexVal(L'a'), 10);
    EXPECT_EQ(PreParser::GetHexVal(L'f'), 15);
    // Starts at a value the call cannot give for this input, so the check shows that the length
    // was really written.
    size_t length = 99;
    std::unique_ptr<byte[]> bytes(PreParser::HexStringToByteArray(L"0xFf007e", length));
    // Six digits after the prefix make three bytes. This is an ASSERT because toHex reads as many
    // bytes as the length says. The zero byte in the middle shows that the data does not end at a
    // zero.
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(zorvo_test::toHex(bytes.get(), length), "FF007E");
    // The prefix without digits counts as a hexadecimal literal, which is why b = 0x is lifted in
    // the table above. The é checks that a letter outside ASCII is not taken for a digit.
    EXPECT_TRUE(PreParser::IsHexLiteral(L"0x"));
    EXPECT_FALSE(PreParser::IsHexLiteral(L"0x0G"));
    EXPECT_FALSE(PreParser::IsHexLiteral(L"0x\u00e9"));
}

}  // namespace
