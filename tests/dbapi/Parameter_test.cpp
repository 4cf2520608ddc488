// Parameter and column descriptions: what each constructor sets up, how
// binding parameter sets changes values and modes, and what taking cached
// information copies. Ownership faults show up under ASan.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ErrorOf.h"
#include "dbapi/Column.h"
#include "dbapi/Parameter.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::messageOf;
using Mode = Parameter::ParameterMode;

namespace {

// A value as text: "<null>" for no value, "<none>" for a none value, bytes
// one character each.
std::wstring textOf(const Variable* v) {
    // The null test has to come first because the other checks dereference the pointer. A
    // parameter with no value gives null, while one holding a none value gives a real Variable, so
    // the two texts keep these states apart.
    if (v == nullptr) return L"<null>";
    if (v->is_none()) return L"<none>";
    // The iterator range widens each byte to one wchar_t, so the bytes 'h', 'i' become L"hi" and
    // can be compared with the same expected field as a string value.
    if (v->get_type() == Variable::BYTES) return std::wstring(v->get_bytes(), v->get_bytes() + v->get_length());
    return v->toString();
}

// The values bound, as text, in set order.
std::vector<std::wstring> boundTexts(const Parameter& p) {
    std::vector<std::wstring> out;
    // The pointers still belong to the parameter; they are only read here, never freed.
    for (const Variable* v : p.GetValues()) out.push_back(textOf(v));
    return out;
}

}  // namespace

// Naming a type switches nullable from 0 to 1, although neither constructor call with arguments
// passes a nullable value.
TEST(Descriptor, ConstructorsSetTypeAndNullability) {
    const Descriptor plain;
    EXPECT_EQ(plain.type, 0);
    EXPECT_EQ(plain.nullable, 0);
    const Descriptor typed(12);
    EXPECT_EQ(typed.type, 12);
    EXPECT_EQ(typed.nullable, 1);
    // The arguments are type, precision and scale, in that order; the slot position stays 0 until
    // someone assigns it.
    const Descriptor full(3, 10, 2);
    EXPECT_EQ(full.precision, 10);
    EXPECT_EQ(full.scale, 2);
    EXPECT_EQ(full.nullable, 1);
    EXPECT_EQ(full.slotPosition, 0);
}

TEST(Column, CloneCopiesEveryField) {
    Column c(12, 50, 0);
    c.name = L"NAME";
    c.slotPosition = 3;
    c.label = L"Label";
    c.tableName = L"T";
    c.schema = L"S";
    c.catalog = L"C";
    // The five flags are set together because the last check ANDs them: a clone that loses a
    // single one makes that expectation fail.
    c.isAutoIncrement = c.isCaseSensitive = c.isCurrency = c.isReadOnly = c.isRowId = true;
    // clone() hands back a raw pointer that the caller must free, hence the unique_ptr.
    std::unique_ptr<Column> copy(c.clone());
    EXPECT_EQ(copy->type, 12);
    EXPECT_EQ(copy->precision, 50);
    EXPECT_EQ(copy->nullable, 1);
    EXPECT_EQ(copy->name, L"NAME");
    EXPECT_EQ(copy->slotPosition, 3);
    EXPECT_EQ(copy->label, L"Label");
    EXPECT_EQ(copy->tableName, L"T");
    EXPECT_EQ(copy->schema, L"S");
    EXPECT_EQ(copy->catalog, L"C");
    EXPECT_TRUE(copy->isAutoIncrement && copy->isCaseSensitive && copy->isCurrency && copy->isReadOnly && copy->isRowId);
}

TEST(Parameter, ConstructorsSetModeValueAndKind) {
    // Each case carries a factory instead of a finished object, so different constructor overloads
    // fit in one table and each parameter is built inside its own trace.
    struct Case {
        const char* what;
        std::function<Parameter*()> make;
        Mode mode;
        std::wstring value;  // text of `value`, "<null>" for none
        wchar_t kind;
        int64_t type;
        int64_t scale;
        // Expected size of GetValues(). A literal passed as a Variable is stored in that list and
        // leaves GetValue() null, so those cases expect "<null>" together with a count of 1.
        size_t literals;
    };
    const Case cases[] = {
        {"default", [] { return new Parameter(); }, Parameter::UNKNOWN, L"<none>", 0, 0, -1, 0},
        {"mode", [] { return new Parameter(Parameter::OUTPUT); }, Parameter::OUTPUT, L"<null>", L'c', 0, 0, 0},
        {"text", [] { return new Parameter(L"abc", Parameter::INPUT); }, Parameter::INPUT, L"abc", L'c', 0, 0, 0},
        {"mode and kind", [] { return new Parameter(Parameter::INPUT, L'?'); }, Parameter::INPUT, L"<none>", L'?', 0, 0, 0},
        {"text and kind", [] { return new Parameter(L"12", Parameter::DEFAULT_PARAMETER, L'd'); },
         Parameter::DEFAULT_PARAMETER, L"12", L'd', 0, 0, 0},
        // Texts up to the room inside the parameter and beyond it.
        {"text filling the room", [] { return new Parameter(std::wstring(Parameter::s_TEXT_ROOM, L'r'), Parameter::INPUT); },
         Parameter::INPUT, std::wstring(Parameter::s_TEXT_ROOM, L'r'), L'c', 0, 0, 0},
        {"text beyond the room",
         [] { return new Parameter(std::wstring(Parameter::s_TEXT_ROOM + 1, L'l'), Parameter::INPUT); },
         Parameter::INPUT, std::wstring(Parameter::s_TEXT_ROOM + 1, L'l'), L'c', 0, 0, 0},
        {"bytes",
         [] {
             // Allocated with new[] and not freed here, because the parameter keeps this very
             // pointer as its value. A stack array or a shared buffer would not do.
             auto* b = new byte[2]{'h', 'i'};
             return new Parameter(b, 2, Parameter::REPLACED_LITERAL, -2, L'c');
         },
         Parameter::REPLACED_LITERAL, L"hi", L'c', -2, 0, 0},
        {"literal", [] { return new Parameter(Variable::new_integer(7LL)); }, Parameter::REPLACED_LITERAL, L"<null>", 0,
         0, 0, 1},
        {"described literal",
         [] { return new Parameter(4, 10, 0, 1, L"P", Parameter::REPLACED_LITERAL, Variable::new_integer(7LL)); },
         Parameter::REPLACED_LITERAL, L"<null>", 0, 4, 0, 1},
        // The literal of a parameter that is not a literal is not kept (and freed).
        {"described input", [] { return new Parameter(4, 10, 2, 0, L"P", Parameter::INPUT, Variable::new_integer(7LL)); },
         Parameter::INPUT, L"<null>", 0, 4, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Owning the parameter here destroys it at the end of each pass, so ASan also sees the
        // destructor run for each way of storing a value.
        std::unique_ptr<Parameter> p(c.make());
        EXPECT_EQ(p->GetMode(), c.mode);
        EXPECT_EQ(textOf(p->GetValue()), c.value);
        EXPECT_EQ(p->GetParamType(), c.kind);
        EXPECT_EQ(p->type, c.type);
        EXPECT_EQ(p->scale, c.scale);
        EXPECT_EQ(p->GetValues().size(), c.literals);
        // Having a value or a literal from construction does not count as bound; the tests below
        // get that flag by calling bind.
        EXPECT_FALSE(p->GetBound());
        EXPECT_FALSE(p->isExecParam());
    }
}

TEST(Parameter, BytesValueTakesOverTheBuffer) {
    auto* b = new byte[3]{1, 2, 3};
    Parameter p(b, 3, Parameter::INPUT, -2, L'c');
    ASSERT_EQ(p.GetValue()->get_type(), Variable::BYTES);
    // Comparing addresses, not contents, is what shows that the buffer was taken over instead of
    // copied.
    EXPECT_EQ(p.GetValue()->get_bytes(), b);
    EXPECT_EQ(p.GetValue()->get_length(), 3u);
}

TEST(Parameter, DescribedConstructorSetsTheFourNumbersAndName) {
    // The order is type, precision, scale, nullable. The four numbers all differ, so two swapped
    // arguments would show, and nullable is 0 because the shorter Descriptor constructors would
    // give 1 when a type is passed.
    Parameter p(12, 40, 3, 0, L"Name", Parameter::OUTPUT, nullptr);
    EXPECT_EQ(p.type, 12);
    EXPECT_EQ(p.precision, 40);
    EXPECT_EQ(p.scale, 3);
    EXPECT_EQ(p.nullable, 0);
    EXPECT_EQ(p.GetName(), L"Name");
}

TEST(Parameter, BindingParameterSets) {
    // Each step binds the text `value` for set `set`; `after` is what is bound then.
    struct Step {
        size_t set;
        const wchar_t* value;
        ErrorCode error;
        // Compared after failing steps too, so a refused bind has to leave the earlier values
        // untouched.
        std::vector<std::wstring> after;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // With n values bound, set n appends, set n-1 replaces the last value, and set 0 drops
    // everything and starts again. Other sets give ERROR_PARAMETER: with three values bound, set 1
    // is neither 0, 2 nor 3, so it is refused.
    const Case cases[] = {
        {"set 0 twice keeps the second", {{0, L"a", ERROR_NO_ERROR, {L"a"}}, {0, L"b", ERROR_NO_ERROR, {L"b"}}}},
        {"sets in order append",
         {{0, L"a", ERROR_NO_ERROR, {L"a"}}, {1, L"b", ERROR_NO_ERROR, {L"a", L"b"}},
          {2, L"c", ERROR_NO_ERROR, {L"a", L"b", L"c"}}}},
        {"a gap fails and changes nothing",
         {{0, L"a", ERROR_NO_ERROR, {L"a"}}, {2, L"c", ERROR_PARAMETER, {L"a"}}}},
        {"a set far behind fails",
         {{0, L"a", ERROR_NO_ERROR, {L"a"}}, {1, L"b", ERROR_NO_ERROR, {L"a", L"b"}},
          {2, L"c", ERROR_NO_ERROR, {L"a", L"b", L"c"}}, {1, L"x", ERROR_PARAMETER, {L"a", L"b", L"c"}}}},
        {"the last set again replaces it",
         {{0, L"a", ERROR_NO_ERROR, {L"a"}}, {1, L"b", ERROR_NO_ERROR, {L"a", L"b"}},
          {1, L"c", ERROR_NO_ERROR, {L"a", L"c"}}}},
        {"set 0 again starts over",
         {{0, L"a", ERROR_NO_ERROR, {L"a"}}, {1, L"b", ERROR_NO_ERROR, {L"a", L"b"}},
          {0, L"c", ERROR_NO_ERROR, {L"c"}}}},
        {"a first bind of set 1 fails", {{1, L"a", ERROR_PARAMETER, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One parameter lives through all steps of a case, because what a step may do depends on
        // how many values the earlier ones left.
        Parameter p(Parameter::INPUT, L'?');
        for (const Step& s : c.steps) {
            // The new Variable is handed over to bind whether the call succeeds or throws; nothing
            // here frees it after a failure.
            EXPECT_EQ(errorOf([&] { p.bind(Variable::new_string(s.value), s.set); }), s.error);
            EXPECT_EQ(boundTexts(p), s.after);
        }
    }
}

TEST(Parameter, FailedBindNamesTheSetAndLeavesTheParameterUnbound) {
    Parameter p(Parameter::OUTPUT, L'?');
    EXPECT_EQ(messageOf([&] { p.bind(Variable::new_integer(1LL), 3); }),
              L"<PARAMETER ERROR>; Details: Not all parameters bound for this set.");
    EXPECT_FALSE(p.GetBound());
    // A successful bind would have turned OUTPUT into INPUT_OUTPUT, so the unchanged mode shows
    // that the set number is checked before the mode is touched.
    EXPECT_EQ(p.GetMode(), Parameter::OUTPUT);
}

TEST(Parameter, ArrayValueEmptiesTheValuesButBinds) {
    Parameter p(Parameter::INPUT, L'?');
    p.bind(Variable::new_string(L"a"), 0);
    // Binding the array also discards the "a" from set 0. An empty GetValues() therefore does not
    // mean unbound; GetBound() has to be asked.
    p.bind(Variable::new_array(2, Variable::new_integer(1LL), Variable::new_integer(2LL)), 1);
    EXPECT_TRUE(p.GetValues().empty());
    EXPECT_TRUE(p.GetBound());
}

TEST(Parameter, NullBindsANoneValue) {
    Parameter p(Parameter::INPUT, L'?');
    // A null pointer is stored as a none Variable, not as a null entry, so code walking the values
    // can dereference each one.
    p.bind(nullptr, 0);
    ASSERT_EQ(p.GetValues().size(), 1u);
    EXPECT_TRUE(p.GetValues()[0]->is_none());
}

TEST(Parameter, BindingMakesAnInputOrInputOutput) {
    // Pairs of the mode before and after binding. OUTPUT and INPUT_OUTPUT end as INPUT_OUTPUT
    // because they still return something; the other modes listed become INPUT.
    const std::pair<Mode, Mode> cases[] = {
        {Parameter::UNKNOWN, Parameter::INPUT},
        {Parameter::INPUT, Parameter::INPUT},
        {Parameter::INPUT_OUTPUT, Parameter::INPUT_OUTPUT},
        {Parameter::UNUSED, Parameter::INPUT},
        {Parameter::OUTPUT, Parameter::INPUT_OUTPUT},
        {Parameter::REPLACED_LITERAL, Parameter::INPUT},
        {Parameter::DEFAULT_PARAMETER, Parameter::INPUT},
        {Parameter::RETURN_VALUE, Parameter::INPUT},
    };
    for (const auto& [before, after] : cases) {
        SCOPED_TRACE(before);
        Parameter p(before, L'?');
        p.bind(Variable::new_integer(1LL), 0);
        EXPECT_EQ(p.GetMode(), after);
        EXPECT_TRUE(p.GetBound());
    }
}

TEST(Parameter, CopyCachedInfoTakesTheServerDescription) {
    // The description differs from the target in slot, kind of value and EXEC flag, so a field
    // copied by mistake would change an expectation below.
    Parameter desc(-5, 19, 0, 1, L"ID", Parameter::OUTPUT, nullptr);
    desc.truncate = 8;
    desc.slotPosition = 4;
    desc.SetExecParam(true);
    Parameter p(L"lit", Parameter::INPUT, L'?');
    p.slotPosition = 2;
    p.copyCachedInfo(&desc, false);
    EXPECT_EQ(p.type, -5);
    EXPECT_EQ(p.precision, 19);
    EXPECT_EQ(p.scale, 0);
    EXPECT_EQ(p.nullable, 1);
    EXPECT_EQ(p.GetName(), L"ID");
    EXPECT_EQ(p.truncate, 8);
    // Not copied: the slot, the value, the kind, the bound and EXEC flags.
    EXPECT_EQ(p.slotPosition, 2);
    EXPECT_EQ(textOf(p.GetValue()), L"lit");
    EXPECT_EQ(p.GetParamType(), L'?');
    EXPECT_FALSE(p.GetBound());
    EXPECT_FALSE(p.isExecParam());
}

TEST(Parameter, CopyCachedInfoModes) {
    struct Case {
        Mode mine;
        Mode theirs;
        bool copyReplaced;
        Mode result;
    };
    // An UNKNOWN description leaves the mode alone, and an INPUT one does not displace OUTPUT or
    // REPLACED_LITERAL. REPLACED_LITERAL is taken over only when copyReplaced is true, and then it
    // overrides even OUTPUT.
    const Case cases[] = {
        {Parameter::UNKNOWN, Parameter::INPUT_OUTPUT, false, Parameter::INPUT_OUTPUT},
        {Parameter::INPUT, Parameter::OUTPUT, false, Parameter::OUTPUT},
        {Parameter::INPUT, Parameter::UNKNOWN, false, Parameter::INPUT},
        {Parameter::INPUT, Parameter::REPLACED_LITERAL, false, Parameter::INPUT},
        {Parameter::INPUT, Parameter::REPLACED_LITERAL, true, Parameter::REPLACED_LITERAL},
        {Parameter::OUTPUT, Parameter::INPUT, false, Parameter::OUTPUT},
        {Parameter::OUTPUT, Parameter::REPLACED_LITERAL, true, Parameter::REPLACED_LITERAL},
        {Parameter::REPLACED_LITERAL, Parameter::INPUT, false, Parameter::REPLACED_LITERAL},
        {Parameter::DEFAULT_PARAMETER, Parameter::RETURN_VALUE, false, Parameter::RETURN_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mine << " <- " << c.theirs << " copyReplaced " << c.copyReplaced);
        Parameter p(c.mine, L'?');
        Parameter desc(c.theirs, L'?');
        p.copyCachedInfo(&desc, c.copyReplaced);
        EXPECT_EQ(p.GetMode(), c.result);
    }
}

TEST(Parameter, CopyCachedInfoCopiesALiteralDeeply) {
    Parameter literal(Variable::new_string(L"42"));
    Parameter p(Parameter::INPUT, L'?');
    p.bind(Variable::new_string(L"old"), 0);
    // The copied literal replaces the bound "old" instead of joining it, which is why exactly one
    // value is expected.
    p.copyCachedInfo(&literal, true);
    ASSERT_EQ(p.GetValues().size(), 1u);
    // Both parameters are destroyed at the end of the test, so a shared pointer here would be
    // freed twice.
    EXPECT_NE(p.GetValues()[0], literal.GetValues()[0]);
    EXPECT_EQ(textOf(p.GetValues()[0]), L"42");

    // Without copyReplaced the literal and the values stay as they were.
    Parameter q(Parameter::INPUT, L'?');
    q.bind(Variable::new_string(L"old"), 0);
    q.copyCachedInfo(&literal, false);
    EXPECT_EQ(boundTexts(q), std::vector<std::wstring>{L"old"});
}

TEST(Parameter, CopyConstructorCopiesTheValueAndResetsTheRest) {
    // Held on the heap so that the source can be destroyed before the copy is read for the last
    // time.
    auto source = std::make_unique<Parameter>(L"text", Parameter::OUTPUT, L'?');
    source->SetName(L"N");
    source->type = 12;
    source->precision = 5;
    source->scale = 2;
    source->nullable = 1;
    source->slotPosition = 3;
    source->truncate = 9;
    // Binding changes the mode from OUTPUT to INPUT_OUTPUT but leaves the constructor's value
    // "text" in place, so the copy is expected to show the changed mode and that text.
    source->bind(Variable::new_string(L"bound"), 0);
    source->SetExecParam(true);
    source->parsermatched = true;

    Parameter copy(source.get());
    EXPECT_EQ(copy.GetMode(), source->GetMode());
    EXPECT_EQ(copy.GetParamType(), L'?');
    EXPECT_EQ(copy.GetName(), L"N");
    EXPECT_EQ(copy.type, 12);
    EXPECT_TRUE(copy.GetBound());
    EXPECT_TRUE(copy.parsermatched);
    EXPECT_EQ(copy.truncate, 9);
    // Unlike copyCachedInfo, which carries precision, scale and nullable across, this constructor
    // starts them at 0. The scale is 0 here too, not the -1 of a default-constructed parameter.
    EXPECT_EQ(copy.precision, 0);
    EXPECT_EQ(copy.scale, 0);
    EXPECT_EQ(copy.nullable, 0);
    EXPECT_EQ(copy.slotPosition, 0);
    // The bound flag is copied but the bound values are not, so a copy can report bound while its
    // list is empty.
    EXPECT_TRUE(copy.GetValues().empty());
    EXPECT_FALSE(copy.isExecParam());
    EXPECT_EQ(copy.matchedParameterList, nullptr);

    // The copy's value is its own: it outlives the source.
    ASSERT_NE(copy.GetValue(), source->GetValue());
    // If the copy shared the source's value, the read on the next line would touch freed memory.
    source.reset();
    EXPECT_EQ(textOf(copy.GetValue()), L"text");

    // The constructor taking only a mode leaves the value pointer null, and copying must pass that
    // null on without dereferencing it.
    Parameter noValue(Parameter::INPUT);
    EXPECT_EQ(Parameter(&noValue).GetValue(), nullptr);
}
