// The procedure-call forms (EXEC, CALL, the brace escape, return values,
// named and default arguments) and the Parser facade the cursor uses.

#include <gtest/gtest.h>

#include <string>

#include "ErrorOf.h"
#include "PreParseOutcome.h"
#include "dbapi/preparser/parser.h"

using namespace zorvo;
using zorvo_test::infoHex;
using zorvo_test::preparse;

namespace {

// One statement and what its pre-parse must give. The three tables below fill it, and one test
// body checks them all.
struct CallCase {
    std::wstring sql;
    StatementType type;
    // For a call this is the bare procedure name, as the arguments move to params; a statement not
    // taken as a call has its rewritten SQL here.
    std::wstring text;
    std::wstring params;
    // N can exceed the number of pairs: an omitted argument (dD:-) is counted but adds no pair, so
    // "call p(1,,2)" gives "3: c0 c0". Arguments marked #exec are not counted at all.
    std::string info;  // "N: kind cast ..." (see infoHex)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CallCase. It narrows each wide character to a char, which suits the ASCII statements used here.
void PrintTo(const CallCase& c, std::ostream* os) { *os << std::string(c.sql.begin(), c.sql.end()); }

class CallForms : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallForms, GiveNameTypeAndParameters) {
    const CallCase& c = GetParam();
    const zorvo_test::PreParseOutcome out = preparse(c.sql);
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.params, c.params);
    // infoHex encodes the layout by itself, so "2: ?0 c0" must match the bytes 030402 03013F 0204
    // 030163 0204.
    EXPECT_EQ(out.info, infoHex(c.info));
}

// In the brace form the word call may be left out after "? =". The return marker becomes the first
// parameter, with mode V, and is counted in the information like any other marker.
INSTANTIATE_TEST_SUITE_P(
    Brace, CallForms,
    ::testing::Values(
        CallCase{L"{call Sample.Proc(?)}", CALL, L"Sample.Proc", L"?U:?", "1: ?0"},
        CallCase{L"{call p(?, :x)}", CALL, L"p", L"?U:?|?U:?@x", "2: ?0 ?0"},
        CallCase{L"{? = call p(1)}", CALLWITHRESULT, L"p", L"?V:?|cR:1", "2: ?0 c0"},
        CallCase{L"{? = p(1)}", CALLWITHRESULT, L"p", L"?V:?|cR:1", "2: ?0 c0"},
        CallCase{L"{ ? = call p(?, 5) }", CALLWITHRESULT, L"p", L"?V:?|?U:?|cR:5", "3: ?0 ?0 c0"},
        CallCase{L"{? = call s.p(?, 'a', , :x)}", CALLWITHRESULT, L"s.p", L"?V:?|?U:?|cR:a|dD:-|?U:?@x",
                 "5: ?0 ?0 c0 ?0"},
        CallCase{L"{call p}", CALL, L"p", L"", "0:"},
        CallCase{L"/* c */ {call p(@a)}", CALL, L"p", L"cU:@a", "1: ?0"}));

// Here the parentheses decide: "call p()" is a call with one default argument, while "CALL p"
// stays an UPDATE with its text. Literals are converted on the way: a minus sign joins its number,
// a doubled quote becomes one, and 1.5e3 reads as 1500.
INSTANTIATE_TEST_SUITE_P(
    CallWord, CallForms,
    ::testing::Values(
        CallCase{L"CALL p(1, ?)", CALL, L"p", L"cR:1|?U:?", "2: c0 ?0"},
        CallCase{L"CALL s.p(1)", CALL, L"s.p", L"cR:1", "1: c0"},
        CallCase{L"call p(1, null_value)", CALL, L"p", L"cR:1|cD:-", "2: c0 c0"},
        CallCase{L"call p(0x0A)", CALL, L"p", L"cR:0x0A", "1: c0"},
        CallCase{L"call p()", CALL, L"p", L"dD:-", "1:"},
        CallCase{L"CALL p(,)", CALL, L"p", L"dD:-|dD:-", "2:"},
        CallCase{L"call p(1,,2)", CALL, L"p", L"cR:1|dD:-|cR:2", "3: c0 c0"},
        CallCase{L"call p(-5, 'it''s', 1.5e3)", CALL, L"p", L"cR:-5|cR:it's|cR:1500", "3: c0 c0 c0"},
        // Names are lifted as their text, never read as numbers.
        CallCase{L"call p(name, Exp)", CALL, L"p", L"cR:name|cR:Exp", "2: c0 c0"},
        // Whatever follows the name reaches the server as values, not as SQL.
        CallCase{L"{call p('x'); drop table t}", CALL, L"p", L"cR:x|cR:DROP|cR:TABLE|cR:t", "4: c0 c0 c0 c0"},
        CallCase{L"CALL p", UPDATE, L"CALL p", L"", "0:"},
        CallCase{L"call select", UPDATE, L"call SELECT", L"", "0:"}));

// EXEC needs no parentheses. Its arguments carry #exec and leave the count at 0, except for a lone
// marker ("EXEC p ?"), which is an ordinary parameter. A named argument without a value has mode B
// and a null value, and "execute select 1" is handled as the query itself.
INSTANTIATE_TEST_SUITE_P(
    Exec, CallForms,
    ::testing::Values(
        CallCase{L"EXEC p", CALL, L"p", L"", "0:"},
        CallCase{L"EXEC p 1, 'a'", CALL, L"p", L"cR:1#exec|cR:a#exec", "0:"},
        CallCase{L"EXEC p ?", CALL, L"p", L"?U:?", "1: ?0"},
        CallCase{L"EXEC s.p", CALL, L"s.p", L"", "0:"},
        CallCase{L"EXEC p(1, ?)", CALL, L"p", L"cR:1#exec|?U:?#exec", "0:"},
        CallCase{L"exec s.p 'a', -5", CALL, L"s.p", L"cR:a#exec|cR:-5#exec", "0:"},
        CallCase{L"exec p - 5", CALL, L"p", L"cR:-5#exec", "0:"},
        CallCase{L"exec p 1 with recompile", CALL, L"p", L"cR:1#exec", "0:"},
        // A marker among the arguments is an argument of its own.
        CallCase{L"exec p 1, ?", CALL, L"p", L"cR:1#exec|?U:?#exec", "0:"},
        CallCase{L"exec p 0x0A0B, null_value, name", CALL, L"p", L"cR:0x0A0B#exec|cD:-#exec|cR:name#exec", "0:"},
        CallCase{L"exec p @a = 5, @b = 'x', @c, @d = ?", CALL, L"p",
                 L"cR:5@a#exec|cR:x@b#exec|cB:<null>@c#exec|?U:?@d#exec", "0:"},
        CallCase{L"execute @rv = p 1", CALLWITHRESULT, L"p", L"cU:<null>@rv#exec|cR:1#exec", "0:"},
        CallCase{L"exec /* c */ p 1", CALL, L"p", L"cR:1#exec", "0:"},
        CallCase{L"execute select 1", QUERY, L"SELECT :%qpar(1)", L"cR:1", "1: c10"}));

TEST(CallFormErrors, LeadingBraceThatIsNoCallIsRejected) {
    // Each preparseError call overwrites code, so every code check has to come before the next
    // call.
    ErrorCode code = ERROR_NO_ERROR;
    EXPECT_EQ(zorvo_test::preparseError(L"{ call }", code), L"'{' encountered at the beginning of the statement");
    EXPECT_EQ(code, ERROR_SQL_STATEMENT);
    // 1e999 is beyond the range of a double, whose largest value is about 1.8e308.
    EXPECT_EQ(zorvo_test::preparseError(L"call p(1e999)", code), L"Invalid number 1e999");
    EXPECT_EQ(code, ERROR_NUM);
    EXPECT_EQ(zorvo_test::preparseError(L"exec p 0x123", code), L"The binary key cannot have an odd number of digits");
    EXPECT_EQ(code, ERROR_SQL_STATEMENT);
}

TEST(Parser, HandsOutTheResultOfOnePreParse) {
    Parser parser(L"exec p 1, @x = 'a'", false, 0);
    // Before preparse() the statement type is a usage error, whereas the parameter information is
    // simply null.
    EXPECT_EQ(zorvo_test::errorOf([&] { parser.getStatementType(); }), ERROR_USAGE);
    EXPECT_EQ(parser.getParamInfo(), nullptr);
    parser.preparse();
    EXPECT_EQ(parser.getStatementType(), CALL);
    EXPECT_EQ(parser.getPreparsedSQL(), L"p");
    // Both arguments are EXEC arguments, so the ordinary count and list stay empty and
    // getExecParams() hands them out instead.
    EXPECT_EQ(parser.getParametersCount(), 0u);
    EXPECT_TRUE(parser.getParameters().empty());
    std::unique_ptr<ParameterCollection> exec = parser.getExecParams();
    ASSERT_NE(exec, nullptr);
    ASSERT_EQ(exec->size(), 2u);
    // The lookup by name ignores case and takes no @ sign: X finds the argument written as @x.
    EXPECT_EQ(exec->get(L"X")->GetValue()->get_wstring(), L"a");
    // The copies are the caller's: the parser's own values stay.
    exec.reset();
    // The size_t index selects the lookup by position, which counts from 0, so 1 is @x.
    EXPECT_EQ(parser.getParameterCollection()->get(size_t{1})->GetValue()->get_wstring(), L"a");
}

TEST(Parser, ParametersAndInformationOfALiftedStatement) {
    Parser parser(L"select * from t where a = 5 and b = ?", false, 0);
    parser.preparse();
    EXPECT_EQ(parser.getStatementType(), QUERY);
    // Literals and markers share one numbering in order of appearance: the 5 becomes :%qpar(1) and
    // the ? becomes :%qpar(2).
    EXPECT_EQ(parser.getPreparsedSQL(), L"SELECT * FROM t WHERE a = :%qpar(1) AND b = :%qpar(2)");
    EXPECT_EQ(parser.getParametersCount(), 2u);
    const auto params = parser.getParameters();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].type, L'c');
    EXPECT_EQ(params[0].value->get_wstring(), L"5");
    EXPECT_EQ(params[1].type, L'?');
    EXPECT_EQ(parser.getExecParams(), nullptr);
    const ListWriter* info = parser.getParamInfo();
    EXPECT_EQ(zorvo_test::toHex(info->getBuffer(), static_cast<size_t>(info->getOffset())), infoHex("2: c10 ?0"));
    // No preparse() has run on this parser, and the answer is still null rather than an error.
    EXPECT_EQ(Parser(L"commit", false, 0).getExecParams(), nullptr);
}

// With the option on, "a" is an identifier and keeps its quotes. With it off, it is a string
// literal and is lifted first, which moves 'x' from :%qpar(1) to :%qpar(2).
TEST(Parser, DelimitedIdentifiersOnAndOff) {
    Parser on(L"select \"a\" from t where b = 'x'", true, 0);
    on.preparse();
    EXPECT_EQ(on.getPreparsedSQL(), L"SELECT \"a\" FROM t WHERE b = :%qpar(1)");
    Parser off(L"select \"a\" from t where b = 'x'", false, 0);
    off.preparse();
    EXPECT_EQ(off.getPreparsedSQL(), L"SELECT :%qpar(1) FROM t WHERE b = :%qpar(2)");
}

TEST(Parser, OptionsAreNotSupported) {
    Parser parser(L"select 1", false, 0);
    for (auto call : {&Parser::getOptionName, &Parser::getOptionValue}) {
        try {
            (parser.*call)();
            // Reached when the getter returns normally; without it a getter that stopped throwing
            // would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), ERROR_UNIMPL);
            const std::wstring m = e.wwhat();
            EXPECT_TRUE(m.ends_with(L"getOptionName Not Supported") || m.ends_with(L"getOptionValue Not Supported"));
        }
    }
}

// The marker for a is collected before the unclosed quote raises the error, so one parameter
// remains. No result was stored, so asking for the SQL text throws as well.
TEST(Parser, AFailureKeepsTheParametersMadeBeforeIt) {
    Parser parser(L"select * from t where a = ? and b = 'open", false, 0);
    EXPECT_THROW(parser.preparse(), CoreException);
    EXPECT_EQ(parser.getParameterCollection()->size(), 1u);
    EXPECT_THROW(parser.getPreparsedSQL(), CoreException);
}

}  // namespace
