// Statement resolution: classification, the pre-parsed text with numbered
// markers, the parameters and the parameter-information bytes.

#include <gtest/gtest.h>

#include <string>

#include "PreParseOutcome.h"

using namespace zorvo;
using zorvo_test::infoHex;
using zorvo_test::preparse;

namespace {

struct ResolveCase {
    std::wstring sql;
    StatementType type;
    std::wstring text;
    std::wstring params;
    std::string info;  // "N: kind cast ..." (see infoHex)
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << std::string(c.sql.begin(), c.sql.end()); }

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, GivesTypeTextParametersAndInformation) {
    const ResolveCase& c = GetParam();
    const zorvo_test::PreParseOutcome out = preparse(c.sql);
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.params, c.params);
    EXPECT_EQ(out.info, infoHex(c.info));
}

const std::wstring kPlan = L"select %SYSTEM . QUERY_PLAN ( :%qpar(1) , :%qpar(2) , :%qpar(3) , :%qpar(4) ) as Plan";

INSTANTIATE_TEST_SUITE_P(
    Classification, Resolve,
    ::testing::Values(
        ResolveCase{L"select * from t where a = ? and b = :name", QUERY,
                    L"SELECT * FROM t WHERE a = :%qpar(1) AND b = :%qpar(2)", L"?U:?|?U:?@name", "2: ?0 ?0"},
        ResolveCase{L"  COMMIT  ", UPDATE, L"  COMMIT  ", L"", "0:"},
        ResolveCase{L"", UPDATE, L"", L"", "0:"},
        ResolveCase{L"commit work", UPDATE, L"COMMIT WORK", L"", "0:"},
        ResolveCase{L"create  table t (a int default 5) /* c */", DDL_OTHER,
                    L"create  table t (a int default 5) /* c */", L"", "0:"},
        ResolveCase{L"drop table t", DDL_ALTER_DROP, L"drop table t", L"", "0:"},
        ResolveCase{L"use x", STMT_USE, L"use x", L"", "0:"},
        ResolveCase{L"/* c */ grant x to y", DDL_OTHER, L"/* c */ grant x to y", L"", "0:"},
        ResolveCase{L"with x as (select 1) select * from x", QUERY,
                    L"WITH x AS ( SELECT :%qpar(1) ) SELECT * FROM x", L"cR:1", "1: c10"},
        ResolveCase{L"with x as (select 1), y as (select 2) insert into t select * from y", UPDATE,
                    L"WITH x AS ( SELECT :%qpar(1) ) , y AS ( SELECT :%qpar(2) ) INSERT INTO t SELECT * FROM y",
                    L"cR:1|cR:2", "2: c10 c10"},
        ResolveCase{L"with x (a) as (select 1)", UPDATE, L"WITH x ( a ) AS ( SELECT :%qpar(1) )", L"cR:1", "1: c10"},
        ResolveCase{L"(select a from t) union (select b from u)", QUERY,
                    L"( SELECT a FROM t ) UNION ( SELECT b FROM u )", L"", "0:"},
        ResolveCase{L"(values 1)", UPDATE, L"( VALUES :%qpar(1) )", L"cR:1", "1: c10"},
        ResolveCase{L"set x = ?", UPDATE, L"SET x = ? ", L"", "0:"},
        ResolveCase{L"/* note */ select 1", QUERY, L"/* note */ SELECT :%qpar(1)", L"cR:1", "1: c10"},
        ResolveCase{L"/* a */ /* b */", UPDATE, L"/* a */ /* b */", L"", "0:"},
        ResolveCase{L"execute select 1", QUERY, L"SELECT :%qpar(1)", L"cR:1", "1: c10"},
        ResolveCase{L"execute insert into t values (1)", UPDATE, L"INSERT INTO t VALUES ( :%qpar(1) )", L"cR:1",
                    "1: c10"},
        ResolveCase{L"select a from t order by a", QUERY, L"SELECT a FROM t order BY a", L"", "0:"},
        ResolveCase{L"start transaction", UPDATE, L"start TRANSACTION", L"", "0:"}));

INSTANTIATE_TEST_SUITE_P(
    Explain, Resolve,
    ::testing::Values(
        ResolveCase{L"explain alt stat select 1", QUERY, kPlan, L"cR: select 1|cR:1|cR:ShowPlanAlt|cR:",
                    "4: c2 c1 c1 c1"},
        ResolveCase{L"EXPLAIN STAT ALT select 1", QUERY, kPlan, L"cR: select 1|cR:1|cR:ShowPlanAlt|cR:",
                    "4: c2 c1 c1 c1"},
        ResolveCase{L"explain select a from t", QUERY, kPlan, L"cR: select a from t|cR:0|cR:ShowPlan|cR:",
                    "4: c2 c1 c1 c1"},
        // The cut follows the tokens: comments holding the words move nothing.
        ResolveCase{L"/* explain stat */ explain alt select 1 /* alt */", QUERY, kPlan,
                    L"cR: select 1 /* alt */|cR:0|cR:ShowPlanAlt|cR:", "4: c2 c1 c1 c1"},
        ResolveCase{L"explain alt", CALLWITHRESULT, L"explain alt", L"", "0:"},
        ResolveCase{L"explain stat alt stat", CALLWITHRESULT, L"explain stat alt stat", L"", "0:"}));

TEST(ResolveInformation, FirstExampleByteForByte) {
    const auto out = preparse(L"select * from t where a = 5");
    EXPECT_EQ(out.type, QUERY);
    EXPECT_EQ(out.text, L"SELECT * FROM t WHERE a = :%qpar(1)");
    EXPECT_EQ(out.params, L"cR:5");
    EXPECT_EQ(out.info, "03040103016303040A");
}

TEST(ResolveMarkers, NumbersBeyondNineHundredNinetyNine) {
    std::wstring sql = L"select * from t where a in (?";
    for (int i = 1; i < 1005; ++i) sql += L", ?";
    sql += L")";
    const auto out = preparse(sql);
    EXPECT_NE(out.text.find(L":%qpar(999) , :%qpar(1000) , "), std::wstring::npos);
    EXPECT_EQ(out.text.substr(out.text.size() - 16), L", :%qpar(1005) )");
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
    auto r = p.PreParse(L"select * from t where a = ? and b = 5 and c = ?", &coll);
    EXPECT_EQ(r->sResult, L"SELECT * FROM t WHERE a = :%qpar(1) AND b = :%qpar(2) AND c = :%qpar(3)");
    EXPECT_EQ(zorvo_test::describeParameters(coll), L"cI:first|cR:5|cI:second");
}

}  // namespace
