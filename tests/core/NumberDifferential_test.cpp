// Differential tests of the number conversions against the Python model in
// tests/data/numeric/make_vectors.py (decimal with 19 digits and
// ROUND_HALF_UP, float(), '%.25G'): the fixed table vectors.tsv, and a run
// of 10^5 random doubles that the model writes at test time.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "CoreException.h"
#include "TypeConversions.h"

using namespace zorvo;

namespace {

// Runs the conversions on inputs from tab-separated lines and compares each result, spelled as
// text, with the spelling the model wrote on the same line. Small adapters call one conversion
// each and turn its value, its out-parameters or its error code into that text. For the fixed
// table, actualFor picks the adapter from the operation letter in the first field, and the last
// field is the expectation. The random run has a layout of its own with five columns, and checks
// three conversions per line. Doubles travel as hex bit patterns, so comparisons are exact.
const std::string kDataDir = std::string(ZORVO_TEST_DATA_DIR) + "/numeric";

// Empty fields are kept: "a", two tabs and "b" give three fields, and an empty line gives one
// empty field.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // For the last field tab is npos, and the oversized count makes substr stop at the end of
        // the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// NaNs are reduced to their sign, so payload bits do not count in a comparison. Other values give
// 16 zero-padded hex digits, which tell -0.0 (8000000000000000) from 0.0.
std::string bitsOf(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// Expects raw hex bits such as 3ff0000000000000 for 1.0. The "nan" spelling of bitsOf cannot be
// fed back, as stoull throws on it.
double fromBits(const std::string& hex) {
    uint64_t bits = std::stoull(hex, nullptr, 16);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The model's spelling of an outcome: the value, "BIG <digits>" for an
// integer handed out as text, or "ERR <code>[ <notFinite>]".
template <class Fn>
std::string outcome(Fn fn, const std::string* notFinite = nullptr) {
    try {
        return fn();
    } catch (const CoreException& e) {
        std::string text = "ERR " + std::to_string(e.code());
        // The pointer is read only after fn has thrown, so it picks up text the conversion stored
        // before the error.
        if (notFinite != nullptr && !notFinite->empty()) text += " " + *notFinite;
        return text;
    }
}

// A non-empty bigint means the number did not fit into 64 bits; the numeric value is then ignored.
std::string integerOutcome(int64_t value, const std::string& bigint) {
    return bigint.empty() ? std::to_string(value) : "BIG " + bigint;
}

std::string decimalOutcome(int64_t mantissa, int exp, const std::string& notFinite) {
    std::string text = std::to_string(mantissa) + " " + std::to_string(exp);
    return notFinite.empty() ? text : text + " " + notFinite;
}

// Copies by length first, then frees; the text must come from new[].
std::string ownedText(size_t length, const char* text) {
    std::string out(text, length);
    delete[] text;
    return out;
}

// Converts unit by unit without decoding, so the widths agree only for ASCII input.
template <class CharT>
std::basic_string<CharT> widen(const std::string& text) {
    return std::basic_string<CharT>(text.begin(), text.end());
}

// parseDecimal in one width.
template <class CharT>
std::string decimalOf(const std::string& input) {
    const auto text = widen<CharT>(input);
    int exp = 0;
    std::string notFinite;
    return outcome([&] {
        // The call needs its own statement: exp is passed on by value, and as a sibling argument
        // it could be read before parseDecimal sets it.
        int64_t m = TypeConversions::parseDecimal(exp, notFinite, text.data(), text.size());
        return decimalOutcome(m, exp, notFinite);
    }, &notFinite);
}

template <class CharT>
std::string integerOf(const std::string& input) {
    const auto text = widen<CharT>(input);
    std::string bigint;
    // Nesting the call is fine here, because bigint is passed on by reference and read only after
    // parseInt has returned.
    return outcome([&] { return integerOutcome(TypeConversions::parseInt(bigint, text.data(), text.size()), bigint); });
}

template <class CharT>
std::string doubleOf(const std::string& input) {
    const auto text = widen<CharT>(input);
    return bitsOf(TypeConversions::parseDouble(text.data(), text.size()));
}

std::string doubleText(double value) {
    const char* text = nullptr;
    // The length is taken first so that text is already set when its value is passed to ownedText.
    size_t length = TypeConversions::toString(value, &text);
    return ownedText(length, text);
}

std::string doubleDecimal(double value) {
    int exp = 0;
    std::string notFinite;
    return outcome([&] {
        int64_t m = TypeConversions::toDecimal(exp, value, notFinite);
        return decimalOutcome(m, exp, notFinite);
    }, &notFinite);
}

// What the library gives for one table line, spelled as the model spells
// its expectation (the last field).
std::string actualFor(const std::vector<std::string>& f) {
    const std::string& op = f[0];
    if (op == "N") return TypeConversions::parseTAVONumeric(f[1]);
    if (op == "D") {
        // All three widths must read ASCII text alike.
        std::string narrow = decimalOf<char>(f[1]);
        EXPECT_EQ(decimalOf<wchar_t>(f[1]), narrow) << f[1];
        EXPECT_EQ(decimalOf<char16_t>(f[1]), narrow) << f[1];
        return narrow;
    }
    if (op == "I") {
        std::string narrow = integerOf<char>(f[1]);
        EXPECT_EQ(integerOf<wchar_t>(f[1]), narrow) << f[1];
        EXPECT_EQ(integerOf<char16_t>(f[1]), narrow) << f[1];
        return narrow;
    }
    if (op == "F") {
        std::string narrow = doubleOf<char>(f[1]);
        EXPECT_EQ(doubleOf<wchar_t>(f[1]), narrow) << f[1];
        EXPECT_EQ(doubleOf<char16_t>(f[1]), narrow) << f[1];
        return narrow;
    }
    // Both steps run inside outcome, so an error from either the parse or the expansion is spelled
    // as ERR.
    if (op == "R")
        return outcome([&] { return TypeConversions::removeScientificNotation(TypeConversions::parseTAVONumeric(f[1])); });
    if (op == "S") return doubleText(fromBits(f[1]));
    if (op == "T") return doubleDecimal(fromBits(f[1]));
    if (op == "Z") {
        std::string bigint;
        return outcome([&] { return integerOutcome(TypeConversions::toInteger(fromBits(f[1]), bigint), bigint); });
    }
    const int exp = std::stoi(f[2]);
    // The lower-case operations pass the digits as text, the upper-case ones as an int64_t
    // mantissa.
    const bool digitText = op == "x" || op == "y" || op == "q";
    // Digit text may be longer than 64 bits can hold, and stoll would throw on it, so it is not
    // parsed here.
    const int64_t mantissa = digitText ? 0 : std::stoll(f[1]);
    const char* digits = f[1].c_str();
    if (op == "X" || op == "x") {
        return outcome([&] {
            const char* text = nullptr;
            size_t length = digitText ? TypeConversions::toString(digits, exp, &text)
                                      : TypeConversions::toString(mantissa, exp, &text);
            return ownedText(length, text);
        });
    }
    if (op == "Y" || op == "y") {
        std::string bigint;
        return outcome([&] {
            int64_t value = digitText ? TypeConversions::toInteger(digits, exp, bigint)
                                      : TypeConversions::toInteger(mantissa, exp, bigint);
            return integerOutcome(value, bigint);
        });
    }
    if (op == "Q" || op == "q")
        return bitsOf(digitText ? TypeConversions::toDouble(digits, exp) : TypeConversions::toDouble(mantissa, exp));
    ADD_FAILURE() << "unknown operation " << op;
    return std::string();
}

}  // namespace

TEST(NumberDifferential, FixedTableMatchesModel) {
    std::ifstream in(kDataDir + "/vectors.tsv");
    ASSERT_TRUE(in) << "missing vectors.tsv";
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        std::vector<std::string> f = splitTabs(line);
        // Operation, input and expectation are the least a line can hold; actualFor reads f[1]
        // unconditionally for the operations above the exponent forms.
        ASSERT_GE(f.size(), 3u) << line;
        EXPECT_EQ(actualFor(f), f.back()) << "line " << lines << ": " << line.substr(0, 200);
    }
    // Guards against a truncated table, which would otherwise pass with few comparisons.
    EXPECT_GT(lines, 2000u);
}

// 10^5 doubles, half from random bit patterns (every binade, subnormals,
// infinities and NaNs), half from short decimal texts: the text and
// decimal of each, and the double read back from its 17-digit text.
TEST(NumberDifferential, RandomDoublesMatchModel) {
    // The process id keeps test processes running at the same time from writing to one file.
    const std::string output = ::testing::TempDir() + "numeric_random_" + std::to_string(::getpid()) + ".tsv";
    const std::string command =
        "/usr/bin/python3 '" + kDataDir + "/make_vectors.py' --random 100000 7 > '" + output + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(output);
    std::string line;
    size_t lines = 0, failures = 0;
    // Stops after 20 mismatches to keep the log short; the line count at the end then usually
    // fails as well.
    while (std::getline(in, line) && failures < 20) {
        ++lines;
        std::vector<std::string> f = splitTabs(line);
        // The columns are the bits, the expected text, the expected decimal, the 17-digit text and
        // the bits expected from reading it back.
        ASSERT_EQ(f.size(), 5u) << line;
        const double value = fromBits(f[0]);
        std::string text = doubleText(value), decimal = doubleDecimal(value);
        std::string readBack = bitsOf(TypeConversions::parseDouble(f[3].data(), f[3].size()));
        if (text != f[1] || decimal != f[2] || readBack != f[4]) {
            ++failures;
            ADD_FAILURE() << line << "\n got: " << text << " | " << decimal << " | " << readBack;
        }
    }
    std::remove(output.c_str());
    EXPECT_EQ(lines, 100000u);
}
