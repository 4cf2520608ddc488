// Statement resolution: classification, the pre-parsed text with numbered
// markers, the parameters and the parameter-information bytes.

#include <gtest/gtest.h>

#include <string>

#include "PreParseOutcome.h"
#include "dbapi/preparser/parser.h"

using namespace zorvo;
using zorvo_test::infoHex;
using zorvo_test::preparse;

namespace {

using zorvo_test::PreParseCase;

// Pre-parses whole statements and checks the type they are given along with the rewritten text,
// the parameters and their information. PreParseCase rows go through expectPreParse, and the
// single tests compare the fields that preparse returns. Two tests go around these helpers: row
// ids need a Parser built with a mode, and the last test passes PreParser a collection that
// already holds parameters. The Explain rows share one expected text, kPlan, since the explained
// statement appears only among the parameters.
class Resolve : public ::testing::TestWithParam<PreParseCase> {};

TEST_P(Resolve, GivesTypeTextParametersAndInformation) { zorvo_test::expectPreParse(GetParam()); }

// An explained statement is replaced by this fixed query. Its four markers take the statement
// text, 1 or 0 for STAT, ShowPlan or ShowPlanAlt, and an empty string.
const std::wstring kPlan = L"select %SYSTEM . QUERY_PLAN ( :%qpar(1) , :%qpar(2) , :%qpar(3) , :%qpar(4) ) as Plan";

// A WITH statement takes its type from what follows the definitions: SELECT gives QUERY, INSERT
// gives UPDATE, and so does nothing at all. A leading EXECUTE is dropped and the statement behind
// it decides. Parentheses are looked through for SELECT, yet (values 1) is an UPDATE. DDL and USE
// keep their text exactly, including blanks and comments, so "default 5" is not lifted. SET is
// rewritten but its "?" stays and adds no parameter.
INSTANTIATE_TEST_SUITE_P(
    Classification, Resolve,
    ::testing::Values(
        PreParseCase{L"select * from t where a = ? and b = :name", QUERY,
                     L"SELECT * FROM t WHERE a = :%qpar(1) AND b = :%qpar(2)", L"?U:?|?U:?@name", "2: ?0 ?0"},
        PreParseCase{L"  COMMIT  ", UPDATE, L"  COMMIT  ", L"", "0:"}, PreParseCase{L"", UPDATE, L"", L"", "0:"},
        PreParseCase{L"commit work", UPDATE, L"COMMIT WORK", L"", "0:"},
        PreParseCase{L"create  table t (a int default 5) /* c */", DDL_OTHER,
                     L"create  table t (a int default 5) /* c */", L"", "0:"},
        PreParseCase{L"drop table t", DDL_ALTER_DROP, L"drop table t", L"", "0:"},
        PreParseCase{L"use x", STMT_USE, L"use x", L"", "0:"},
        PreParseCase{L"/* c */ grant x to y", DDL_OTHER, L"/* c */ grant x to y", L"", "0:"},
        PreParseCase{L"with x as (select 1) select * from x", QUERY, L"WITH x AS ( SELECT :%qpar(1) ) SELECT * FROM x",
                     L"cR:1", "1: c10"},
        PreParseCase{L"with x as (select 1), y as (select 2) insert into t select * from y", UPDATE,
                     L"WITH x AS ( SELECT :%qpar(1) ) , y AS ( SELECT :%qpar(2) ) INSERT INTO t SELECT * FROM y",
                     L"cR:1|cR:2", "2: c10 c10"},
        PreParseCase{L"with x (a) as (select 1)", UPDATE, L"WITH x ( a ) AS ( SELECT :%qpar(1) )", L"cR:1", "1: c10"},
        PreParseCase{L"(select a from t) union (select b from u)", QUERY,
                     L"( SELECT a FROM t ) UNION ( SELECT b FROM u )", L"", "0:"},
        PreParseCase{L"(values 1)", UPDATE, L"( VALUES :%qpar(1) )", L"cR:1", "1: c10"},
        PreParseCase{L"set x = ?", UPDATE, L"SET x = ? ", L"", "0:"},
        PreParseCase{L"/* note */ select 1", QUERY, L"/* note */ SELECT :%qpar(1)", L"cR:1", "1: c10"},
        PreParseCase{L"/* a */ /* b */", UPDATE, L"/* a */ /* b */", L"", "0:"},
        PreParseCase{L"execute select 1", QUERY, L"SELECT :%qpar(1)", L"cR:1", "1: c10"},
        PreParseCase{L"execute insert into t values (1)", UPDATE, L"INSERT INTO t VALUES ( :%qpar(1) )", L"cR:1",
                     "1: c10"},
        PreParseCase{L"select a from t order by a", QUERY, L"SELECT a FROM t order BY a", L"", "0:"},
        PreParseCase{L"start transaction", UPDATE, L"start TRANSACTION", L"", "0:"}));

// ALT and STAT may come in either order. The statement text is cut right after the last option
// word, so it keeps its leading blank, and its literals are not lifted: "explain alt stat select
// 1" passes " select 1" whole. With no statement behind the options, or with STAT given twice, the
// text stays as written and the type is CALLWITHRESULT.
INSTANTIATE_TEST_SUITE_P(
    Explain, Resolve,
    ::testing::Values(PreParseCase{L"explain alt stat select 1", QUERY, kPlan, L"cR: select 1|cR:1|cR:ShowPlanAlt|cR:",
                                   "4: c2 c1 c1 c1"},
                      PreParseCase{L"EXPLAIN STAT ALT select 1", QUERY, kPlan, L"cR: select 1|cR:1|cR:ShowPlanAlt|cR:",
                                   "4: c2 c1 c1 c1"},
                      PreParseCase{L"explain select a from t", QUERY, kPlan,
                                   L"cR: select a from t|cR:0|cR:ShowPlan|cR:", "4: c2 c1 c1 c1"},
                      // The cut follows the tokens: comments holding the words move nothing.
                      PreParseCase{L"/* explain stat */ explain alt select 1 /* alt */", QUERY, kPlan,
                                   L"cR: select 1 /* alt */|cR:0|cR:ShowPlanAlt|cR:", "4: c2 c1 c1 c1"},
                      PreParseCase{L"explain alt", CALLWITHRESULT, L"explain alt", L"", "0:"},
                      PreParseCase{L"explain stat alt stat", CALLWITHRESULT, L"explain stat alt stat", L"", "0:"}));

// The table rows give the information as a readable summary. Here its complete bytes are pinned,
// so a change of layout shows directly.
TEST(ResolveInformation, FirstExampleByteForByte) {
    const auto out = preparse(L"select * from t where a = 5");
    EXPECT_EQ(out.type, QUERY);
    EXPECT_EQ(out.text, L"SELECT * FROM t WHERE a = :%qpar(1)");
    EXPECT_EQ(out.params, L"cR:5");
    EXPECT_EQ(out.info, "03040103016303040A");
}

TEST(ResolveMarkers, NumbersBeyondNineHundredNinetyNine) {
    std::wstring sql = L"select * from t where a in (?";
    // Starts at 1 because the text already holds the first "?", which makes 1005 markers in all.
    for (int i = 1; i < 1005; ++i) sql += L", ?";
    sql += L")";
    const auto out = preparse(sql);
    // Checks the step from three to four digits, where a marker grows by one character.
    EXPECT_NE(out.text.find(L":%qpar(999) , :%qpar(1000) , "), std::wstring::npos);
    // The expected tail ", :%qpar(1005) )" is 16 characters long, and it proves that the last
    // marker and the closing parenthesis were both written.
    EXPECT_EQ(out.text.substr(out.text.size() - 16), L", :%qpar(1005) )");
}

// Every length of a lexeme, short and long, is written whole and in place:
// names of 1 to 40 distinct characters, each followed by a blank or, last,
// by nothing.
TEST(ResolveText, LexemesOfEveryLength) {
    std::wstring names;
    for (size_t length = 1; length <= 40; ++length) {
        std::wstring name;
        // The letters run from b to y and the start moves with the length: length 1 gives "c",
        // length 2 gives "de". Such runs spell no keyword, which would come back in upper case and
        // break the comparison.
        for (size_t i = 0; i < length; ++i) name += static_cast<wchar_t>(L'b' + (i + length) % 24);
        // The separator is spaced the way the pre-parser writes a comma, so one string serves as
        // input and as expected output.
        names += (length == 1 ? L"" : L" , ") + name;
    }
    const auto out = preparse(L"select " + names + L" from t");
    EXPECT_EQ(out.text, L"SELECT " + names + L" FROM t");
}

// Mode 0 adds nothing, mode 1 puts "%ID ," after each SELECT, subqueries included, and mode 2 also
// puts %IDADDED after ORDER BY.
TEST(ResolveRowIds, AddedAfterSelectAndInModeTwoAfterOrderBy) {
    struct Case {
        const wchar_t* sql;
        int mode;
        const wchar_t* text;
    } cases[] = {
        {L"select a, b from t order by a", 0, L"SELECT a , b FROM t order BY a"},
        {L"select a, b from t order by a", 1, L"SELECT %ID ,a , b FROM t order BY a"},
        {L"select a, b from t order by a", 2, L"SELECT %ID ,a , b FROM t order BY %IDADDED a"},
        {L"select * from (select a from t where x = 1) order by b desc", 2,
         L"SELECT %ID ,* FROM ( SELECT %ID ,a FROM t WHERE x = :%qpar(1) ) order BY %IDADDED b DESC"},
        // A dropped EXECUTE takes nothing of the row id with it.
        {L"execute select a from t", 1, L"SELECT %ID ,a FROM t"},
        // At the end of the text the additions follow the word directly.
        {L"select a from t order by", 2, L"SELECT %ID ,a FROM t order BY%IDADDED "},
        {L"insert into t select", 1, L"INSERT INTO t SELECT%ID ,"},
        {L"select a from t order by a union select b from u order by 1", 2,
         L"SELECT %ID ,a FROM t order BY %IDADDED a UNION SELECT %ID ,b FROM u order BY %IDADDED 1"},
    };
    for (const Case& c : cases) {
        // Several rows share one statement and differ only in mode, so a failure message needs the
        // mode to tell them apart.
        SCOPED_TRACE(testing::Message() << c.mode);
        Parser parser(c.sql, false, c.mode);
        // Has to run before getPreparsedSQL, which returns the text this call builds.
        parser.preparse();
        EXPECT_EQ(parser.getPreparsedSQL(), c.text);
    }
}

TEST(ResolveRepeated, SameTextGivesEqualResults) {
    const auto a = preparse(L"select a, 'x' from t where b = 1.5 and c = ?");
    const auto b = preparse(L"select a, 'x' from t where b = 1.5 and c = ?");
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.params, b.params);
    EXPECT_EQ(a.info, b.info);
}

TEST(ResolveBound, MarkersAddNothingAndLiteralsGoToTheirPlace) {
    // A collection that holds parameters on entry: "?" markers only count,
    // a literal is inserted where its marker stands.
    PreParser p;
    ParameterCollection coll;
    coll.add(new Parameter(L"first", Parameter::INPUT));
    coll.add(new Parameter(L"second", Parameter::INPUT));
    // The first "?" stands for the parameter at place 1. The literal 5 is inserted at place 2 and
    // moves "second" to place 3, where the last "?" expects it. Appending the 5 instead would give
    // markers 2 and 3 each other's values.
    auto r = p.PreParse(L"select * from t where a = ? and b = 5 and c = ?", &coll);
    EXPECT_EQ(r->sResult, L"SELECT * FROM t WHERE a = :%qpar(1) AND b = :%qpar(2) AND c = :%qpar(3)");
    EXPECT_EQ(zorvo_test::describeParameters(coll), L"cI:first|cR:5|cI:second");
}

}  // namespace
