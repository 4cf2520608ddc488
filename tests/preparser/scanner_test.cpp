// Scanner: character classes, positions and check points, and the lexeme
// rules (numbers, hexadecimal literals, quoted text, brackets, names).

#include "dbapi/preparser/scanner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace zorvo;

namespace {

// Drives the Scanner on its own, without the pre-parser above it. The first tests pin the class
// given to each kind of character, the next ones move through short texts by steps, skips, peeks
// and check points, and a table then applies one lexeme rule per row. A rule starts at the current
// character, advances past what it accepts and returns that text, leaving the scanner on the first
// character it did not take. Some rules also report through BoolReturnGet or TempTokenGet, which
// the table test reads directly after the call.
TEST(ScannerClasses, EveryAsciiCode) {
    // Expected classes written out independently of the table's builder.
    const std::map<wchar_t, ParseToken> printable = {
        {L' ', tokSPACE},   {L'!', tokEXCLA},   {L'"', tokDQUOTE},  {L'#', tokPOUND},   {L'$', tokDOLLAR},
        {L'%', tokPERCENT}, {L'&', tokAMPER},   {L'\'', tokSQUOTE}, {L'(', tokLPARN},   {L')', tokRPARN},
        {L'*', tokASTER},   {L'+', tokPLUS},    {L',', tokCOMMA},   {L'-', tokMINUS},   {L'.', tokDOT},
        {L'/', tokSLASH},   {L':', tokCOLON},   {L';', tokSEMI},    {L'<', tokLESS},    {L'=', tokEQUAL},
        {L'>', tokGREAT},   {L'?', tokQUEST},   {L'@', tokATSIGN},  {L'[', tokLBRACK},  {L'\\', tokBSLASH},
        {L']', tokRBRACK},  {L'^', tokARROW},   {L'_', tokUSCORE},  {L'`', tokBQUOTE},  {L'{', tokLBRACE},
        {L'|', tokVBAR},    {L'}', tokRBRACE},  {L'~', tokTILDE},   {L'\t', tokTAB},    {L'\n', tokNEWLN},
        {L'\r', tokRETURN},
    };
    for (int code = 0; code < 128; ++code) {
        const auto ch = static_cast<wchar_t>(code);
        ParseToken expected = tokUNKN;  // control characters, form feed and DEL
        if (auto it = printable.find(ch); it != printable.end()) expected = it->second;
        else if (code >= '0' && code <= '9') expected = tokDIGIT;
        else if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z')) expected = tokLETTER;
        // Classify and the table behind it are checked separately, so that code reading the table
        // directly sees the same classes.
        EXPECT_EQ(Scanner::Classify(ch), expected) << "code " << code;
        EXPECT_EQ(Scanner::s_tokenTab[code], expected) << "code " << code;
    }
    EXPECT_EQ(Scanner::Classify(L'\f'), tokUNKN);
    EXPECT_EQ(Scanner::Classify(127), tokUNKN);
}

TEST(ScannerClasses, EveryCodeAbove127IsALetter) {
    // 128 is the first code past the 128 checked one by one above. The others include a lone
    // surrogate and -1, which is negative where wchar_t is signed. None of them may be used as an
    // index into the ASCII range.
    for (wchar_t ch : {wchar_t(128), wchar_t(0xA0), wchar_t(0xE9), wchar_t(0xFF), wchar_t(0x100), wchar_t(0x4E2D),
                       wchar_t(0xD800), wchar_t(0xFFFF), wchar_t(0x10FFFF), static_cast<wchar_t>(-1)}) {
        EXPECT_EQ(Scanner::Classify(ch), tokLETTER) << static_cast<long>(ch);
    }
}

// At the end of the text the reading methods return an empty string or a zero character and do not
// fail. Comment returns false because it finds no closing mark.
TEST(ScannerPositions, EmptyTextIsAtTheEndAtOnce) {
    Scanner s;
    EXPECT_EQ(s.CurrentTokenGet(), tokEOS);
    EXPECT_EQ(s.CurrentChar(), L'\0');
    EXPECT_EQ(s.NextToken(), tokEOS);
    EXPECT_EQ(s.PeekNextToken(), tokEOS);
    EXPECT_EQ(s.PeekNextChar(), L'\0');
    EXPECT_EQ(s.Keyword(), L"");
    EXPECT_EQ(s.Identifier(), L"");
    EXPECT_EQ(s.Number(), L"");
    EXPECT_EQ(s.String(true), L"");
    EXPECT_EQ(s.EndLexeme(), L"");
    EXPECT_FALSE(s.Comment());
}

TEST(ScannerPositions, StepsPeeksAndTheEnd) {
    Scanner s(L"ab1");
    EXPECT_EQ(s.CurrentTokenGet(), tokLETTER);
    EXPECT_EQ(s.CurrentChar(), L'a');
    EXPECT_EQ(s.PeekNextChar(), L'b');
    EXPECT_EQ(s.PeekNextNextToken(), tokDIGIT);
    // Peeking counts from the current character and does not move it. From index 0 of "ab1", two
    // ahead is the digit and three ahead is already past the text.
    EXPECT_EQ(s.PeekAhead(3), tokEOS);
    EXPECT_EQ(s.PeekAheadChar(3), L'\0');
    s.Skip(2);
    EXPECT_EQ(s.CurrentChar(), L'1');
    EXPECT_EQ(s.PeekNextToken(), tokEOS);
    EXPECT_EQ(s.NextToken(), tokEOS);
    EXPECT_EQ(s.NextToken(), tokEOS);  // stays at the end
    EXPECT_EQ(s.Index(), 3u);
    // Neither a zero nor a negative count moves the scanner. Going back is done through check
    // points only.
    s.Skip(0);
    s.Skip(-4);
    EXPECT_EQ(s.Index(), 3u);
}

// A check point holds the lexeme start as well as the position. Here mid is taken at index 2, on
// the blank, with the lexeme starting there. Returning to start and then to mid must bring that
// start back, so one further step gives " ". Had the start stayed at 0, the lexeme would be "(x ".
TEST(ScannerPositions, CheckPointRestoresCharacterClassAndLexemeStart) {
    Scanner s(L"(x y");
    const CheckPoint start = s.CreateCheckPoint();
    s.Skip(2);
    s.BeginLexeme();
    const CheckPoint mid = s.CreateCheckPoint();
    // Skipping past the end stops at the end, and both check points remain usable from there.
    s.Skip(5);
    EXPECT_EQ(s.CurrentTokenGet(), tokEOS);
    s.RestoreCheckPoint(start);
    EXPECT_EQ(s.CurrentTokenGet(), tokLPARN);
    EXPECT_EQ(s.CurrentChar(), L'(');
    s.RestoreCheckPoint(mid);
    EXPECT_EQ(s.CurrentTokenGet(), tokSPACE);
    s.NextToken();
    EXPECT_EQ(s.EndLexeme(), L" ");
}

TEST(ScannerPositions, LexemeBeforeItsStartIsEmpty) {
    Scanner s(L"abc");
    s.Skip(2);
    s.BeginLexeme();
    // Puts the position at 0 while the lexeme start stays at 2. The length would be negative, and
    // both forms must give an empty string instead.
    s.RestoreCheckPoint(CheckPoint{0, 2});
    EXPECT_EQ(s.EndLexeme(), L"");
    EXPECT_EQ(s.EndUpperLexeme(), L"");
}

TEST(ScannerPositions, UpperCopyIsAsciiOnlyAndKeepsPositions) {
    Scanner s(L"s\u00e9lect \u00e0b");
    s.Keyword();
    // é is a letter to the scanner but keeps its case; only a-z change.
    s.RestoreCheckPoint(CheckPoint{0, 0});
    s.Identifier();
    EXPECT_EQ(s.EndLexeme(), L"s\u00e9lect");
    // Upper-casing replaces characters one for one, so an index into the text also fits the
    // upper-cased copy.
    EXPECT_EQ(s.EndUpperLexeme(), L"S\u00e9LECT");
}

// A name that runs to the end of the text ends there, whatever the
// scanner's buffer held past it from a longer text before, in the copy and
// in the viewing form alike.
TEST(ScannerPositions, NameAtTheEndOfAReusedScanner) {
    const std::wstring longer = L"abcdefgh", shorter = L"ab";
    for (const bool viewing : {false, true}) {
        // One scanner takes both texts in turn, the longer first. After the second, index 2 may
        // still hold the old third letter, and a scan that did not check the length would run on
        // into it.
        Scanner s;
        for (const std::wstring* text : {&longer, &shorter}) {
            if (viewing) s.InitializeViewing(*text);
            else s.Initialize(*text);
            const Scanner::UpperWord word = s.ScanIdentifierUpper();
            // Comparing the pointers tells which of the two texts is being scanned.
            EXPECT_EQ(word.upper, text == &longer ? L"ABCDEFGH" : L"AB") << viewing;
            EXPECT_EQ(s.Index(), text->size());
            EXPECT_EQ(s.CurrentTokenGet(), tokEOS);
        }
    }
}

TEST(ScannerPositions, WhitespaceAndLineEnds) {
    Scanner s(L" \t\r\n\fx -- c\r\ny");
    s.SkipWhitespace();
    EXPECT_EQ(s.CurrentChar(), L'\f');  // form feed is no whitespace
    EXPECT_FALSE(s.IsWhitespace(tokFORMFD));
    EXPECT_FALSE(s.IsWhitespace(tokNBSP));
    EXPECT_TRUE(s.IsWhitespace(tokCRLF));
    EXPECT_TRUE(s.IsNewLine(tokRETURN));
    EXPECT_FALSE(s.IsNewLine(tokSPACE));
    // The form feed is at index 4, so this lands on the first dash at 7. SkipToEndOfLine then
    // passes the comment and stops on the \r at 11, leaving the line end for the caller to handle.
    s.Skip(3);
    s.SkipToEndOfLine();
    EXPECT_EQ(s.CurrentChar(), L'\r');  // the line end stays current
    // Without a line end the skip has to finish at the end of the text.
    Scanner noEnd(L"abc");
    noEnd.SkipToEndOfLine();
    EXPECT_EQ(noEnd.CurrentTokenGet(), tokEOS);
}

// One lexeme rule applied at the start of `text`: the lexeme, the flag it
// reports (m_boolReturn or m_tempToken == ID) and the text left after it.
struct LexemeCase {
    // Selects the branch of TakesTheLexeme, and so the scanner method that is called.
    const char* rule;
    std::wstring text;
    std::wstring lexeme;
    // Its meaning depends on the rule. The identifier, keyword, variable and not branches set no
    // flag, so their rows must say false.
    bool flag;
    // Shows where the scanner stopped. A rule that returns the right lexeme but takes one
    // character too many fails here.
    std::wstring rest;
};

class ScannerLexemes : public ::testing::TestWithParam<LexemeCase> {};

TEST_P(ScannerLexemes, TakesTheLexeme) {
    const LexemeCase& c = GetParam();
    Scanner s(c.text);
    std::wstring lexeme;
    bool flag = false;
    // Copied into a std::string so that the comparisons below look at the characters and not at
    // pointers.
    const std::string rule = c.rule;
    if (rule == "number") {
        lexeme = s.Number();
        flag = s.BoolReturnGet();
    } else if (rule == "hex") {
        lexeme = s.Hex();
        flag = s.BoolReturnGet();
    } else if (rule == "string") {
        lexeme = s.String(false);
        flag = s.TempTokenGet() == Token::ID;
    } else if (rule == "delimited") {
        // With true, double-quoted text is an identifier and reports ID. With false, the same text
        // is an ordinary string.
        lexeme = s.String(true);
        flag = s.TempTokenGet() == Token::ID;
    } else if (rule == "brackets") {
        lexeme = s.ParseBrackets(false);
        flag = s.TempTokenGet() == Token::ID;
    } else if (rule == "identifier") {
        lexeme = s.Identifier();
        // The one-pass form cuts the same name, upper-cased and hashed.
        Scanner one(c.text);
        const Scanner::UpperWord word = one.ScanIdentifierUpper();
        EXPECT_EQ(one.Index(), s.Index());
        EXPECT_EQ(one.CurrentTokenGet(), s.CurrentTokenGet());
        EXPECT_EQ(word.upper, s.EndUpperLexeme());
        // The hash made during the scan must equal the one the hasher gives for the finished word,
        // or a table built with that hasher would miss it.
        EXPECT_EQ(word.hash, PreParserWordHash{}(s.EndUpperLexeme()));
    } else if (rule == "keyword") {
        lexeme = s.Keyword();
    } else if (rule == "variable") {
        lexeme = s.Variable();
    } else if (rule == "comment") {
        s.BeginLexeme();
        flag = s.Comment();
        lexeme = s.EndLexeme();
    } else if (rule == "not") {
        s.BeginLexeme();
        // The keyword has to be taken first. checkForNotPredicates then extends it by a =, [ or !
        // that follows directly, so "not=" is one lexeme while "not =" gives just "not".
        s.Keyword();
        lexeme = s.checkForNotPredicates();
    } else {
        // FAIL leaves the test at once, so a misspelled rule name cannot pass by matching empty
        // results.
        FAIL() << "unknown rule " << rule;
    }
    EXPECT_EQ(lexeme, c.lexeme);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(c.text.substr(s.Index()), c.rest);
}

// For numbers the flag tells whether the form is complete: "12e" is taken whole but reports false,
// since its exponent has no digits, while a lone "-" reports true. Hex takes any letters and
// digits after the prefix and leaves the judging to IsHexLiteral. Unclosed quotes run to the end
// of the text, and an unclosed bracket still gets its closing quote. An empty "" is no identifier,
// though [] is. A name may start with % but not contain it later, and cannot start with a digit or
// @.
INSTANTIATE_TEST_SUITE_P(
    Table, ScannerLexemes,
    ::testing::Values(
        LexemeCase{"number", L"12.5e-3", L"12.5e-3", true, L""},
        LexemeCase{"number", L"1E+5)", L"1E+5", true, L")"},
        LexemeCase{"number", L"12e", L"12e", false, L""},
        LexemeCase{"number", L"12e+", L"12e+", false, L""},
        LexemeCase{"number", L"12ex", L"12e", false, L"x"},
        LexemeCase{"number", L"-", L"-", true, L""},
        LexemeCase{"number", L"+7 ", L"+7", true, L" "},
        LexemeCase{"number", L"-.5", L"-.5", true, L""},
        LexemeCase{"number", L"1.2.3", L"1.2", true, L".3"},
        LexemeCase{"number", L"12abc", L"12", true, L"abc"},
        LexemeCase{"number", L"5.", L"5.", true, L""},
        LexemeCase{"hex", L"0x1F,", L"0x1F", true, L","},
        LexemeCase{"hex", L"0XzZ9 ", L"0XzZ9", true, L" "},
        LexemeCase{"hex", L"0x", L"0x", true, L""},
        LexemeCase{"hex", L"0 x", L"", false, L"0 x"},
        LexemeCase{"hex", L"1x2", L"", false, L"1x2"},
        LexemeCase{"hex", L"0", L"", false, L"0"},
        LexemeCase{"string", L"'it''s' x", L"'it''s'", false, L" x"},
        LexemeCase{"string", L"'' ", L"''", false, L" "},
        LexemeCase{"string", L"'a\"b'", L"'a\"b'", false, L""},
        LexemeCase{"string", L"'abc", L"'abc", false, L""},
        LexemeCase{"string", L"'abc''", L"'abc''", false, L""},
        LexemeCase{"string", L"\"abc\"", L"\"abc\"", false, L""},
        LexemeCase{"delimited", L"\"abc\".x", L"\"abc\"", true, L".x"},
        LexemeCase{"delimited", L"\"\"", L"\"\"", false, L""},
        LexemeCase{"delimited", L"\"a\"\"b\"", L"\"a\"\"b\"", true, L""},
        LexemeCase{"delimited", L"'abc'", L"'abc'", false, L""},
        LexemeCase{"delimited", L"\"abc", L"\"abc", true, L""},
        LexemeCase{"brackets", L"[my col] x", L"\"my col\"", true, L" x"},
        LexemeCase{"brackets", L"[abc", L"\"abc\"", true, L""},
        LexemeCase{"brackets", L"[]", L"\"\"", true, L""},
        LexemeCase{"identifier", L"\u00e9t\u00e9_1@$#&x y", L"\u00e9t\u00e9_1@$#&x", false, L" y"},
        LexemeCase{"identifier", L"%id+1", L"%id", false, L"+1"},
        LexemeCase{"identifier", L"_", L"_", false, L""},
        LexemeCase{"identifier", L"a.b", L"a", false, L".b"},
        LexemeCase{"identifier", L"a%b", L"a", false, L"%b"},
        LexemeCase{"identifier", L"1abc", L"", false, L"1abc"},
        LexemeCase{"identifier", L"@x", L"", false, L"@x"},
        LexemeCase{"keyword", L"abc1", L"abc", false, L"1"},
        LexemeCase{"keyword", L" abc", L"", false, L" abc"},
        LexemeCase{"variable", L"a_1$", L"a_1", false, L"$"},
        LexemeCase{"variable", L"_a", L"", false, L"_a"},
        LexemeCase{"comment", L" x * / */y", L" x * / */", true, L"y"},
        LexemeCase{"comment", L"*/", L"*/", true, L""},
        LexemeCase{"comment", L" x *", L" x *", false, L""},
        LexemeCase{"not", L"not= 1", L"not=", false, L" 1"},
        LexemeCase{"not", L"not[", L"not[", false, L""},
        LexemeCase{"not", L"NOT!x", L"NOT!", false, L"x"},
        LexemeCase{"not", L"not =", L"not", false, L" ="},
        LexemeCase{"not", L"not(", L"not", false, L"(" }));

}  // namespace
