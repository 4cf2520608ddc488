// Signatures from the host's metadata answers, their cache and its CRC-32
// hash (known answers from zlib.crc32 in tests/data/metacache/).
#include "MetaCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CoreException.h"
#include "ErrorOf.h"
#include "HexText.h"
#include "TestHost.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using namespace zorvo_test;

namespace {

// Turns each line that is neither empty nor starts with '#' into a row of its tab-separated
// fields. A file that can't be opened fails the running test with its name but does not stop it:
// the result is then empty, so callers assert on the row count before they index into it.
std::vector<std::vector<std::string>> readTsv(const std::string& name) {
    std::ifstream in(std::string(ZORVO_TEST_DATA_DIR) + "/metacache/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // getline gives no last field when the line ends in the separator: "a\t" splits into just
        // "a". The empty field is added back here so that row[1] exists for an empty input. Empty
        // fields in the middle, as in "a\t\tb", come out of getline by themselves.
        if (line.back() == '\t') fields.emplace_back();
        rows.push_back(fields);
    }
    return rows;
}

// A text value of `kind` whose units are the little-endian bytes `data`.
VariablePtr textOfKind(const std::string& kind, const std::vector<unsigned char>& data) {
    // The length is passed along with the pointer, so zero bytes inside the data count as units
    // instead of ending the text.
    if (kind == "cchars") return owned(Variable::new_string(reinterpret_cast<const char*>(data.data()), data.size()));
    if (kind == "uchars") {
        std::u16string units(data.size() / 2, u'\0');
        // data() of an empty vector may be null, and memcpy must not be given a null pointer even
        // for zero bytes. The copy takes data.size() bytes, so the input has to be a whole number
        // of units; it also puts the bytes in place unswapped, which fits a little-endian machine.
        if (!data.empty()) std::memcpy(units.data(), data.data(), data.size());
        return owned(Variable::new_string(units));
    }
    // Any other kind ends up here as wide text. Dividing by 4 relies on a four-byte wchar_t, as on
    // Linux: 8 bytes make 2 units.
    std::wstring units(data.size() / 4, L'\0');
    if (!data.empty()) std::memcpy(units.data(), data.data(), data.size());
    return owned(Variable::new_string(units));
}

}  // namespace

// Each row holds a kind, the input in hex and the expected hash in hex. The raw bytes are hashed
// for all rows; rows of a text kind are also hashed as a Variable and must give the same number.
// The text hash therefore runs over the units as they lie in memory, and the width of the units is
// part of what is hashed.
TEST(MetaCacheCrc, MatchesZlibOverBytesAndTextUnits) {
    const auto rows = readTsv("crc32.tsv");
    // Without this a missing or truncated data file would leave the loop with little or nothing to
    // check, and the test would pass.
    ASSERT_GT(rows.size(), 30u);
    for (const auto& row : rows) {
        // Long inputs are cut to 40 hex digits, which is 20 bytes, to keep failure messages
        // readable.
        SCOPED_TRACE(row[0] + " " + row[1].substr(0, 40));
        const auto data = zorvo_test::fromHex(row[1]);
        const uint32_t expected = static_cast<uint32_t>(std::stoul(row[2], nullptr, 16));
        EXPECT_EQ(MetaCache::crc32(reinterpret_cast<const char*>(data.data()), data.size()), expected);
        if (row[0] != "bytes") {
            EXPECT_EQ(MetaCache::crc32(textOfKind(row[0], data).get()), expected);
        }
    }
    // A known answer written into the code, which holds whatever the data file contains.
    EXPECT_EQ(MetaCache::crc32(owned(Variable::new_string("abc")).get()), 0x352441C2u);
}

// The type decides, not the content: the bytes a, b, c hash to zero here although the text "abc"
// does not. An empty text gives zero as well, which is also the CRC-32 of no bytes, so zero alone
// can't tell an empty text from a value that is not text.
TEST(MetaCacheCrc, ValuesThatAreNotTextHashToZero) {
    const unsigned char abc[] = {'a', 'b', 'c'};
    // All the values are created before the loop starts, and owned() takes over one per round, so
    // each is deleted after its check.
    for (auto* value : {Variable::new_none(), Variable::new_integer(7), Variable::new_bytes_COPY(abc, 3),
                        Variable::new_string(true, "12", 2, Variable::COPY_DATA), Variable::new_array(0),
                        Variable::new_string(L"")}) {
        EXPECT_EQ(MetaCache::crc32(owned(value).get()), 0u);
    }
    EXPECT_EQ(MetaCache::crc32(nullptr), 0u);
}

// ---- signatures from answers ----

namespace {

// Builds the ARRAY of METATYPE values that the host gives as its list of parameter types. The
// array owns its elements, and the caller owns the array until it releases it into an enclosing
// one.
VariablePtr metatypes(std::initializer_list<MetaType> types) {
    VariablePtr array(Variable::new_array(types.size()));
    size_t i = 0;
    // set_array_item hands back a value that the caller has to delete, so its result can't be
    // ignored.
    for (MetaType t : types) delete array->set_array_item(i++, Variable::new_metatype(t));
    return array;
}

// What a signature should contain. The parameters are compared from index 0 on, and those past the
// end of the list are not looked at, so a case that cares about a fallback type has to list it.
struct Expected {
    MetaType primary;
    std::wstring classname;  // empty: none
    std::vector<MetaType> parameters;
};

void expectSignature(const MetaData& meta, const Expected& e) {
    EXPECT_EQ(meta.e_primaryType, e.primary);
    // No class name means a null pointer, not an empty text.
    if (e.classname.empty()) {
        EXPECT_EQ(meta.v_primaryClassname, nullptr);
    } else {
        // A failed ASSERT leaves only this helper, which is enough to keep the next line from
        // reading through null; the calling test goes on.
        ASSERT_NE(meta.v_primaryClassname, nullptr);
        EXPECT_EQ(meta.v_primaryClassname->get_wstring(), e.classname);
    }
    for (size_t i = 0; i < e.parameters.size(); ++i) EXPECT_EQ(meta.parameterType(i), e.parameters[i]) << i;
}

}  // namespace

// A constructor answer is a plain ARRAY of types. Positions it doesn't fill, or fills with
// something other than a METATYPE, become NULLABLE_VARIANT, and types past the argument count are
// dropped: with two types and a count of 1, index 1 reads NULLABLE_VARIANT, not NON_NULL_STRING.
TEST(MetaDataAnswers, ConstructorAnswersGiveOneTypePerArgument) {
    struct Case {
        const char* name;
        // Builds the answer when the case runs; a null result stands for a host that gave no
        // answer.
        std::function<VariablePtr()> answer;
        size_t count;
        std::vector<MetaType> parameters;
    };
    const Case cases[] = {
        {"two types for three arguments",
         [] {
             return metatypes({NULLABLE_INTEGER, NON_NULL_STRING});
         },
         3,
         {NULLABLE_INTEGER, NON_NULL_STRING, NULLABLE_VARIANT}},
        {"more types than arguments",
         [] {
             return metatypes({NULLABLE_INTEGER, NON_NULL_STRING});
         },
         1,
         {NULLABLE_INTEGER, NULLABLE_VARIANT}},
        {"not an ARRAY", [] { return owned(Variable::new_none()); }, 2, {NULLABLE_VARIANT, NULLABLE_VARIANT}},
        {"no answer", [] { return nullptr; }, 1, {NULLABLE_VARIANT}},
        {"elements that are not types, and a null slot",
         [] {
             return owned(
                 Variable::new_array(3, Variable::new_integer(3), nullptr, Variable::new_metatype(NULLABLE_DOUBLE)));
         },
         3,
         {NULLABLE_VARIANT, NULLABLE_VARIANT, NULLABLE_DOUBLE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = c.answer();
        auto meta = MetaData::fromConstructorAnswer(answer.get(), c.count);
        // A constructor has no result type of its own, so the primary type is NONE and there is no
        // class name.
        expectSignature(*meta, {NONE, L"", c.parameters});
    }
}

// A method answer is an ARRAY whose first element is the result type and whose second is an ARRAY
// of parameter types. The two are judged separately: a bad or missing one falls back to
// NULLABLE_VARIANT and leaves the other as it was read.
TEST(MetaDataAnswers, MethodAnswersGiveTheResultAndTheParameters) {
    struct Case {
        const char* name;
        std::function<VariablePtr()> answer;
        size_t count;
        Expected expected;
    };
    const Case cases[] = {
        {"result with class, two types for three arguments",
         [] {
             // The outer array takes raw pointers and owns them, hence release() on the inner one;
             // keeping the smart pointer as well would delete it twice.
             return owned(Variable::new_array(
                 2, Variable::new_metatype(NULLABLE_VARIANT, Variable::new_string(L"Sample.Address")),
                 metatypes({NULLABLE_INTEGER, NULLABLE_STRING}).release()));
         },
         3,
         {NULLABLE_VARIANT, L"Sample.Address", {NULLABLE_INTEGER, NULLABLE_STRING, NULLABLE_VARIANT}}},
        {"empty ARRAY",
         [] { return owned(Variable::new_array(0)); },
         2,
         {NULLABLE_VARIANT, L"", {NULLABLE_VARIANT, NULLABLE_VARIANT}}},
        {"result only",
         [] { return owned(Variable::new_array(1, Variable::new_metatype(NON_NULL_DOUBLE))); },
         1,
         {NON_NULL_DOUBLE, L"", {NULLABLE_VARIANT}}},
        {"first element not a type, parameters still read",
         [] { return owned(Variable::new_array(2, Variable::new_integer(1), metatypes({NULLABLE_BOOL}).release())); },
         1,
         {NULLABLE_VARIANT, L"", {NULLABLE_BOOL}}},
        {"second element not an ARRAY",
         [] {
             // The second element is itself a valid type, but it is not wrapped in an ARRAY, so it
             // must not be taken for the first parameter.
             return owned(
                 Variable::new_array(2, Variable::new_metatype(NULLABLE_BOOL), Variable::new_metatype(NULLABLE_BOOL)));
         },
         1,
         {NULLABLE_BOOL, L"", {NULLABLE_VARIANT}}},
        {"a lone METATYPE is not an ARRAY",
         [] { return owned(Variable::new_metatype(NULLABLE_BOOL)); },
         0,
         {NULLABLE_VARIANT, L"", {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = c.answer();
        expectSignature(*MetaData::fromMethodAnswer(answer.get(), c.count), c.expected);
    }
}

// A property answer is a lone METATYPE, the form that a method answer refuses. Anything else, such
// as a text, reads as NULLABLE_VARIANT without a class.
TEST(MetaDataAnswers, PropertyAnswersGiveTheTypeAndClass) {
    auto typed = owned(Variable::new_metatype(NULLABLE_VARIANT, Variable::new_string(L"Sample.Person")));
    expectSignature(*MetaData::fromPropertyAnswer(typed.get()), {NULLABLE_VARIANT, L"Sample.Person", {}});
    auto plain = owned(Variable::new_metatype(NON_NULL_INTEGER));
    expectSignature(*MetaData::fromPropertyAnswer(plain.get()), {NON_NULL_INTEGER, L"", {}});
    auto other = owned(Variable::new_string(L"x"));
    expectSignature(*MetaData::fromPropertyAnswer(other.get()), {NULLABLE_VARIANT, L"", {}});
    // The class name is the signature's own copy.
    auto meta = MetaData::fromPropertyAnswer(typed.get());
    // The answer is freed before the name is read, so a signature that merely pointed into it
    // would be reading freed memory here.
    typed.reset();
    EXPECT_EQ(meta->v_primaryClassname->get_wstring(), L"Sample.Person");
}

TEST(MetaDataAnswers, AHugeArgumentCountCostsNoMemory) {
    // 2 to the power of 40, which needs a 64-bit size_t. One stored type per argument would take a
    // terabyte or more.
    const size_t huge = size_t{1} << 40;
    auto answer =
        owned(Variable::new_array(2, Variable::new_metatype(NULLABLE_STRING), metatypes({NULLABLE_INTEGER}).release()));
    auto meta = MetaData::fromMethodAnswer(answer.get(), huge);
    // Only the one type from the answer is stored; parameterType works out the fallback for higher
    // indexes when asked, as the last check shows for index huge - 1.
    EXPECT_EQ(meta->e_secondaryTypes.size(), 1u);
    EXPECT_EQ(meta->parameterType(0), NULLABLE_INTEGER);
    EXPECT_EQ(meta->parameterType(huge - 1), NULLABLE_VARIANT);
}

// ---- the cache, asking the test host ----

using MetaCacheTest = HostScenario;

// The kind of signature, the class, the member and the argument count together make up the key.
// Each of the three rounds asks for the same five signatures, and only the first round may reach
// the host.
TEST_F(MetaCacheTest, EachSignatureIsAskedOncePerClassMemberAndCount) {
    HostObject* person = host.newObject(L"Person");
    host.scriptMeta(GET_META_METHOD, L"Person", L"greet", 2,
                    owned(Variable::new_array(2, Variable::new_metatype(NULLABLE_STRING),
                                              metatypes({NULLABLE_INTEGER, NON_NULL_STRING}).release())));
    host.scriptMeta(GET_META_CONSTRUCTOR, L"Person", L"", 1, metatypes({NON_NULL_INTEGER}));
    // The property shares its class and member name with the method above, so a cache that mixed
    // the two kinds would return the wrong type. The count is -1 because a property has no
    // arguments.
    host.scriptMeta(GET_META_PROPERTY, L"Person", L"greet", -1, owned(Variable::new_metatype(NON_NULL_DOUBLE)));
    MetaCache cache;
    auto scope = owned(TestHost::scope(L"Person", person, L"greet"));
    auto other = owned(TestHost::scope(L"Person", person, L"leave"));
    auto cls = owned(Variable::new_string(L"Person"));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto method = cache.getMethodMetaInfo(scope.get(), 2);
        expectSignature(*method, {NULLABLE_STRING, L"", {NULLABLE_INTEGER, NON_NULL_STRING}});
        // Nothing is scripted for three arguments, so the fallback signature comes back. It is
        // cached like a scripted one, which the count of 1 further down confirms.
        EXPECT_EQ(cache.getMethodMetaInfo(scope.get(), 3)->parameterType(0), NULLABLE_VARIANT);
        cache.getMethodMetaInfo(other.get(), 2);
        EXPECT_EQ(cache.getPropertyMetaInfo(scope.get())->e_primaryType, NON_NULL_DOUBLE);
        EXPECT_EQ(cache.getConstructorMetaInfo(cls.get(), 1)->parameterType(0), NON_NULL_INTEGER);
        // Compares pointers, not contents: a repeated lookup returns the same entry and not an
        // equal copy.
        EXPECT_EQ(cache.getMethodMetaInfo(scope.get(), 2), method) << "the cached entry itself";
    }
    EXPECT_EQ(host.metaCalls(GET_META_METHOD, L"Person", L"greet", 2), 1);
    EXPECT_EQ(host.metaCalls(GET_META_METHOD, L"Person", L"greet", 3), 1);
    EXPECT_EQ(host.metaCalls(GET_META_METHOD, L"Person", L"leave", 2), 1);
    EXPECT_EQ(host.metaCalls(GET_META_PROPERTY, L"Person", L"greet", -1), 1);
    EXPECT_EQ(host.metaCalls(GET_META_CONSTRUCTOR, L"Person", L"", 1), 1);
    // greet with 2 and with 3 arguments, leave with 2, the property greet, and the constructor
    // with 1.
    EXPECT_EQ(cache.size(), 5u);
}

// The hash may narrow the search, but the names themselves must decide. Two different names with
// the same CRC are used first as members of one class and then as classes, each with its own
// scripted type, so a mix-up shows as the wrong type.
TEST_F(MetaCacheTest, NamesWithEqualCrcNeverShareAnEntry) {
    const auto rows = readTsv("crc32_collision.tsv");
    ASSERT_EQ(rows.size(), 1u);
    const std::wstring a(rows[0][0].begin(), rows[0][0].end()), b(rows[0][1].begin(), rows[0][1].end());
    auto textA = owned(Variable::new_string(rows[0][0])), textB = owned(Variable::new_string(rows[0][1]));
    // Checks the premise: if the two names did not collide, everything below would pass without
    // testing anything.
    ASSERT_EQ(MetaCache::crc32(textA.get()), MetaCache::crc32(textB.get()));
    ASSERT_NE(a, b);

    host.scriptMeta(GET_META_METHOD, L"C", a, 0, owned(Variable::new_array(1, Variable::new_metatype(NULLABLE_BOOL))));
    host.scriptMeta(GET_META_METHOD, L"C", b, 0,
                    owned(Variable::new_array(1, Variable::new_metatype(NULLABLE_DOUBLE))));
    host.scriptMeta(GET_META_CONSTRUCTOR, a, L"", 1, metatypes({NULLABLE_BOOL}));
    host.scriptMeta(GET_META_CONSTRUCTOR, b, L"", 1, metatypes({NULLABLE_DOUBLE}));
    MetaCache cache;
    // The member names collide (8-bit texts in the scope), then the classes.
    auto scopeA = owned(
        Variable::new_array(3, Variable::new_string(L"C"), TestHost::objectValue(nullptr), textA->make_clone_COPY()));
    // The scope owns its three elements, class, object and member. It gets a clone because textB
    // is still needed as a class name below.
    auto scopeB = owned(
        Variable::new_array(3, Variable::new_string(L"C"), TestHost::objectValue(nullptr), textB->make_clone_COPY()));
    EXPECT_EQ(cache.getMethodMetaInfo(scopeA.get(), 0)->e_primaryType, NULLABLE_BOOL);
    // A is cached by now and B has the same hash, yet the lookup must come back empty instead of
    // returning A's entry. It also shows that find_method_meta does not ask the host.
    EXPECT_EQ(cache.find_method_meta(scopeB.get(), 0), nullptr);
    EXPECT_EQ(cache.getMethodMetaInfo(scopeB.get(), 0)->e_primaryType, NULLABLE_DOUBLE);
    EXPECT_EQ(cache.getConstructorMetaInfo(textA.get(), 1)->parameterType(0), NULLABLE_BOOL);
    EXPECT_EQ(cache.getConstructorMetaInfo(textB.get(), 1)->parameterType(0), NULLABLE_DOUBLE);
    // Both stay cached, each under its own name.
    EXPECT_EQ(cache.getMethodMetaInfo(scopeA.get(), 0)->e_primaryType, NULLABLE_BOOL);
    EXPECT_EQ(cache.size(), 4u);
    // Three method lookups but two host calls: the second lookup of A was answered from the cache.
    EXPECT_EQ(host.metaCalls(GET_META_METHOD, L"C", a, 0) + host.metaCalls(GET_META_METHOD, L"C", b, 0), 2);
}

// A class or member that is not a non-empty text (an object registered
// without a type, for one) is asked of the host every time and never cached,
// so that untyped objects of different host classes never share signatures.
TEST_F(MetaCacheTest, NothingIsCachedForNamesThatAreNotNonEmptyTexts) {
    HostObject* untyped = host.newObject(L"Anything");
    struct Case {
        const char* name;
        std::function<VariablePtr()> scope;
    };
    const Case cases[] = {
        {"class NONE",
         [&] {
             return owned(Variable::new_array(3, Variable::new_none(), TestHost::objectValue(untyped),
                                              Variable::new_string(L"m")));
         }},
        {"class empty", [&] { return owned(TestHost::scope(L"", untyped, L"m")); }},
        {"class an integer",
         [&] {
             return owned(Variable::new_array(3, Variable::new_integer(4), TestHost::objectValue(untyped),
                                              Variable::new_string(L"m")));
         }},
        {"member empty", [&] { return owned(TestHost::scope(L"Anything", untyped, L"")); }},
        {"not a scope", [] { return owned(Variable::new_string(L"Anything")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetaCache cache;
        auto scope = c.scope();
        // The host's counters run on across the cases, so each case compares against the value at
        // its start.
        const int before = host.calls(GET_META_METHOD) + host.calls(GET_META_PROPERTY);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NE(cache.getMethodMetaInfo(scope.get(), 1), nullptr);
            if (scope->get_type() == Variable::ARRAY) {
                EXPECT_NE(cache.getPropertyMetaInfo(scope.get()), nullptr);
            }
        }
        // Two rounds of a method and a property lookup make 4 calls for an ARRAY scope. The plain
        // text is used for method lookups only, which makes 2. A cached entry would lower either
        // number.
        EXPECT_EQ(host.calls(GET_META_METHOD) + host.calls(GET_META_PROPERTY) - before,
                  scope->get_type() == Variable::ARRAY ? 4 : 2);
        EXPECT_EQ(cache.size(), 0u);
        host.takeProblems();  // "not a scope" is a malformed scope for the host too
    }
    MetaCache cache;
    for (auto* cls : {Variable::new_none(), Variable::new_string(L""), Variable::new_integer(1)}) {
        auto name = owned(cls);
        cache.getConstructorMetaInfo(name.get(), 0);
        cache.getConstructorMetaInfo(name.get(), 0);
    }
    // Three unusable class names, each asked twice. No earlier step in this test asks for a
    // constructor, so the total can be compared directly.
    EXPECT_EQ(host.calls(GET_META_CONSTRUCTOR), 6);
    EXPECT_EQ(cache.size(), 0u);
}

// The host's error text reaches the caller as a CoreException, and the key stays free. The failure
// applies to one call only, so the second lookup asks again and succeeds; both attempts count,
// which gives 2.
TEST_F(MetaCacheTest, AFailedHostAnswerIsRaisedAndNotCached) {
    MetaCache cache;
    auto cls = owned(Variable::new_string(L"Broken"));
    host.failNext(GET_META_CONSTRUCTOR, owned(Variable::new_string(L"no metadata for Broken")));
    EXPECT_EQ(zorvo_test::thrown([&] { cache.getConstructorMetaInfo(cls.get(), 2); }).wwhat(),
              L"no metadata for Broken");
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_NE(cache.getConstructorMetaInfo(cls.get(), 2), nullptr);
    EXPECT_EQ(host.calls(GET_META_CONSTRUCTOR), 2);
}

// Inserting under a key that is taken returns the entry already there and drops the new signature.
// Pointers handed out earlier stay valid this way, and callers have to go on with the returned
// pointer, not with the one they passed in.
TEST(MetaCacheEntries, TheFirstEntryOfAKeyStays) {
    MetaCache cache;
    auto cls = owned(Variable::new_string(L"K"));
    auto first = cache.insert_constructor_meta(
        cls.get(), 1, std::make_unique<MetaData>(NONE, nullptr, std::vector<MetaType>{NULLABLE_BOOL}));
    auto second = cache.insert_constructor_meta(
        cls.get(), 1, std::make_unique<MetaData>(NONE, nullptr, std::vector<MetaType>{NULLABLE_DOUBLE}));
    EXPECT_EQ(second, first);
    EXPECT_EQ(cache.find_constructor_meta(cls.get(), 1)->parameterType(0), NULLABLE_BOOL);
    EXPECT_EQ(cache.find_constructor_meta(cls.get(), 2), nullptr);
    // An uncached key hands back the signature it was given.
    auto none = owned(Variable::new_none());
    // NONE can't be a key, so this signature is returned to the caller without being stored, and
    // the size below stays at 1.
    auto loose = cache.insert_constructor_meta(
        none.get(), 1, std::make_unique<MetaData>(NONE, nullptr, std::vector<MetaType>{NULLABLE_DOUBLE}));
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->parameterType(0), NULLABLE_DOUBLE);
    EXPECT_EQ(cache.size(), 1u);
}
