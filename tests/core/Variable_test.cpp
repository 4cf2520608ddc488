// Variable: who owns what after each factory, mode, clone, persist and
// delete (run under ASan/LSan, which catch the leaks and double frees),
// comparison and display text.

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VariableBlocks.h"
#include "zorvocore/CoreObject.h"
#include "zorvocore/Variable.h"

using namespace zorvo;

namespace {

using Owned = std::unique_ptr<Variable>;

// A counted object that tells how many references it has and whether it
// has been deleted.
struct Tracked : CoreObject {
    // The counter lives outside the object, so a test can still read it after the object has been
    // deleted through its last reference.
    explicit Tracked(int* live) : live(live) { ++*live; }
    // Overrides the base destructor, so it also runs when the object is deleted through a
    // CoreObject pointer, and the counter then drops back to 0.
    ~Tracked() override { --*live; }
    // Belongs to the test and has to outlive the object, since the destructor writes through it.
    int* live;
};

// ---- Buffer kinds ----

template <typename T>
struct BufferCase {
    const char* name;
    // The type the factory must give the value. For text it follows from the pointer's element
    // type, plus the leading true argument for the OREF kinds.
    Variable::Type type;
    // The ownership the factory is expected to produce, whether it takes a mode argument or has
    // the mode built in. It also decides how checkBufferOwnership allocates the source.
    Variable::Mode mode;
    // Gets a buffer of four elements plus a terminator, and len 4. Factories without a length
    // parameter ignore len and rely on the terminator. In a TRANSFER case the returned value takes
    // over p, so p must come from new[].
    std::function<Variable*(T* p, size_t len)> make;
};

// Reads a value's elements through the getter for T and copies exactly get_length() of them, so
// the result does not depend on a terminator.
template <typename T>
std::basic_string<T> contents(const Variable& v) {
    const T* p = nullptr;
    // The choice must be made at compile time: each getter returns its own pointer type, and the
    // two that do not match T would fail to convert to const T*.
    if constexpr (std::is_same_v<T, wchar_t>) p = v.get_wchar_buffer();
    else if constexpr (std::is_same_v<T, char16_t>) p = v.get_char16_buffer();
    else p = v.get_char_buffer();
    // A zero-length value gives an empty string without touching p, which may be null; building a
    // basic_string from a null pointer is not allowed in general.
    return v.get_length() ? std::basic_string<T>(p, v.get_length()) : std::basic_string<T>();
}

// Returns the untyped address, so that identity can be compared for any element width: the same
// address means shared storage, a different one means a copy.
const void* buffer(const Variable& v) { return v.get_pointer(); }

// Builds a value over "abcd" by the case's mode, clones it both ways,
// persists a borrowed clone, changes the source where it is still the
// caller's, and deletes everything. Sanitizers check the frees.
template <typename T>
void checkBufferOwnership(const BufferCase<T>& c) {
    // Adds the row's name to every failure below, as all rows run through the same lines.
    SCOPED_TRACE(c.name);
    // Converting each character with T(...) lets one template body serve char, wchar_t and
    // char16_t without separate literal prefixes.
    const std::basic_string<T> abcd = {T('a'), T('b'), T('c'), T('d')};
    // The fifth element is the terminator that the factories without a length need. The buffer is
    // on the stack, so a value that wrongly freed a borrowed pointer would be caught by the
    // sanitizers.
    T local[5] = {T('a'), T('b'), T('c'), T('d'), T(0)};
    T* source = local;
    // A transferred buffer is freed by the value, so it has to be a heap array. Passing local here
    // would make the value free stack memory.
    if (c.mode == Variable::TRANSFER_OWNERSHIP) {
        source = new T[5];
        std::copy(local, local + 5, source);
    }
    Owned v(c.make(source, 4));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get_type(), c.type);
    EXPECT_EQ(v->get_length(), 4u);
    EXPECT_EQ(contents<T>(*v), abcd);
    // Copying and transferring both end in an owning value; they differ only in whose allocation
    // it is, which the next check tells apart.
    EXPECT_EQ(v->m_bOwnsBuffer, c.mode != Variable::BORROW_DATA);
    // Borrow and transfer keep the caller's pointer, while copy must have a different one.
    // Together with the ownership flag this separates all three modes.
    EXPECT_EQ(buffer(*v) == source, c.mode != Variable::COPY_DATA);

    // A deep clone owns its own buffer whatever the mode of v, even when v itself only borrows.
    Owned deep(v->make_clone_COPY());
    EXPECT_TRUE(deep->m_bOwnsBuffer);
    EXPECT_NE(buffer(*deep), buffer(*v));
    EXPECT_TRUE(deep->equals(v.get()));

    // This clone shares v's buffer and does not own it. Once v is reset the shared pointer may
    // dangle, so from then on view is only destroyed, never read.
    Owned view(v->make_clone_BORROW());
    EXPECT_FALSE(view->m_bOwnsBuffer);
    EXPECT_EQ(buffer(*view), buffer(*v));
    // Most rows leave the scale alone, but the decimal digits row is built with scale -3, so a
    // clone that dropped the scale would fail there.
    EXPECT_EQ(view->get_scale(), v->get_scale());

    Owned persisted(v->make_clone_BORROW());
    // Persisting works in place: the borrowed clone swaps the shared pointer for a buffer of its
    // own, and v is not affected.
    persisted->persist();
    EXPECT_TRUE(persisted->m_bOwnsBuffer);
    EXPECT_NE(buffer(*persisted), buffer(*v));
    EXPECT_TRUE(persisted->equals(v.get()));

    // Only a borrowing value still reads local. A copy has its own storage, and a transferred
    // source is a separate heap array that v owns.
    if (c.mode == Variable::BORROW_DATA) {
        // The write shows through v, which now reads "zbcd", while deep and persisted were
        // detached earlier and still read "abcd".
        local[0] = T('z');
        EXPECT_EQ(contents<T>(*v)[0], T('z'));
        EXPECT_EQ(contents<T>(*deep)[0], T('a'));
        EXPECT_EQ(contents<T>(*persisted)[0], T('a'));
        // Persisting v freezes the contents of that moment: it keeps 'z' when local[0] becomes 'y'
        // two lines further on.
        v->persist();
        EXPECT_TRUE(v->m_bOwnsBuffer);
        local[0] = T('y');
        EXPECT_EQ(contents<T>(*v)[0], T('z'));
    }
    // Deleting the source value first leaves the deep copies intact.
    v.reset();
    // If either clone still shared v's buffer, these reads would touch freed memory in the COPY
    // and TRANSFER rows, and AddressSanitizer would stop the test.
    EXPECT_EQ(contents<T>(*deep)[1], T('b'));
    EXPECT_EQ(contents<T>(*persisted)[1], T('b'));
}

// Being constants at namespace scope, these can be used inside the table lambdas without a
// capture. That matters in CountedObjects, where the rows must convert to plain function pointers.
constexpr auto COPY = Variable::COPY_DATA;
constexpr auto BORROW = Variable::BORROW_DATA;
constexpr auto TRANSFER = Variable::TRANSFER_OWNERSHIP;

}  // namespace

// Runs the shared ownership check over the factories that take 8-bit data. The rows differ in how
// the mode is given: as an argument, in the factory's name, or implied by an overload that copies.
TEST(VariableOwnership, EightBitBuffers) {
    using V = Variable;
    // The byte factories take unsigned char, while the shared check hands out char. The rows that
    // need this helper capture it with [=], which works because BufferCase holds a std::function.
    auto bytes = [](char* p) { return reinterpret_cast<unsigned char*>(p); };
    const BufferCase<char> cases[] = {
        {"string copy", V::CCHARS, COPY, [](char* p, size_t n) { return V::new_string(p, n, COPY); }},
        {"string borrow", V::CCHARS, BORROW, [](char* p, size_t n) { return V::new_string(p, n, BORROW); }},
        {"string transfer", V::CCHARS, TRANSFER, [](char* p, size_t n) { return V::new_string(p, n, TRANSFER); }},
        {"oref copy", V::CCHARS_OREF, COPY, [](char* p, size_t n) { return V::new_string(true, p, n, COPY); }},
        {"oref borrow", V::CCHARS_OREF, BORROW, [](char* p, size_t n) { return V::new_string(true, p, n, BORROW); }},
        {"oref transfer", V::CCHARS_OREF, TRANSFER,
         [](char* p, size_t n) { return V::new_string(true, p, n, TRANSFER); }},
        {"string(p)", V::CCHARS, COPY, [](char* p, size_t) { return V::new_string(static_cast<const char*>(p)); }},
        {"string(p, len)", V::CCHARS, COPY, [](char* p, size_t n) { return V::new_string(p, n); }},
        {"string(std::string)", V::CCHARS, COPY, [](char* p, size_t n) { return V::new_string(std::string(p, n)); }},
        {"string_BORROW", V::CCHARS, BORROW, [](char* p, size_t n) { return V::new_string_BORROW(p, n); }},
        {"string_TRANSFER", V::CCHARS, TRANSFER, [](char* p, size_t n) { return V::new_string_TRANSFER(p, n); }},
        {"bytes copy", V::BYTES, COPY, [=](char* p, size_t n) { return V::new_bytes(bytes(p), n, COPY); }},
        {"bytes borrow", V::BYTES, BORROW, [=](char* p, size_t n) { return V::new_bytes(bytes(p), n, BORROW); }},
        {"bytes transfer", V::BYTES, TRANSFER, [=](char* p, size_t n) { return V::new_bytes(bytes(p), n, TRANSFER); }},
        {"bytes_COPY", V::BYTES, COPY, [=](char* p, size_t n) { return V::new_bytes_COPY(bytes(p), n); }},
        {"bytes_BORROW", V::BYTES, BORROW, [=](char* p, size_t n) { return V::new_bytes_BORROW(bytes(p), n); }},
        {"bytes_TRANSFER", V::BYTES, TRANSFER, [=](char* p, size_t n) { return V::new_bytes_TRANSFER(bytes(p), n); }},
        {"rawbytes_BORROW", V::RAWBYTES, BORROW,
         [=](char* p, size_t n) { return V::new_rawbytes_BORROW(bytes(p), n, CP1252); }},
        {"rawbytes_TRANSFER", V::RAWBYTES, TRANSFER,
         [=](char* p, size_t n) { return V::new_rawbytes_TRANSFER(bytes(p), n, CP1252); }},
        {"date copy", V::DATE, COPY, [](char* p, size_t) { return V::new_date(p, COPY); }},
        {"date_COPY", V::DATE, COPY, [](char* p, size_t) { return V::new_date_COPY(p); }},
        {"date_BORROW", V::DATE, BORROW, [](char* p, size_t) { return V::new_date_BORROW(p); }},
        {"date_TRANSFER", V::DATE, TRANSFER, [](char* p, size_t) { return V::new_date_TRANSFER(p); }},
        {"time borrow", V::TIME, BORROW, [](char* p, size_t) { return V::new_time(p, BORROW); }},
        {"time_COPY", V::TIME, COPY, [](char* p, size_t) { return V::new_time_COPY(p); }},
        {"time_BORROW", V::TIME, BORROW, [](char* p, size_t) { return V::new_time_BORROW(p); }},
        {"time_TRANSFER", V::TIME, TRANSFER, [](char* p, size_t) { return V::new_time_TRANSFER(p); }},
        {"datetime transfer", V::DATETIME, TRANSFER, [](char* p, size_t) { return V::new_datetime(p, TRANSFER); }},
        {"datetime_COPY", V::DATETIME, COPY, [](char* p, size_t) { return V::new_datetime_COPY(p); }},
        {"datetime_BORROW", V::DATETIME, BORROW, [](char* p, size_t) { return V::new_datetime_BORROW(p); }},
        {"datetime_TRANSFER", V::DATETIME, TRANSFER, [](char* p, size_t) { return V::new_datetime_TRANSFER(p); }},
        {"datetime_common", V::TIME, BORROW,
         [](char* p, size_t n) { return V::new_datetime_common(p, n, V::TIME, BORROW); }},
        // Digit text is made by copying factories only; a borrowed clone of
        // it is persisted like any other buffer.
        {"integer digits", V::INTEGER_CCHARS, COPY, [](char* p, size_t) { return V::new_integer(static_cast<const char*>(p)); }},
        {"decimal digits", V::DECIMAL_CCHARS, COPY, [](char* p, size_t) { return V::new_decimal(p, -3); }},
    };
    for (const auto& c : cases) checkBufferOwnership(c);
}

// Repeats the ownership check for the two wider element types. They need separate tables because
// the row type is fixed by T, and the overload chosen for the pointer decides between the WCHARS
// and UCHARS kinds.
TEST(VariableOwnership, WideAndUtf16Buffers) {
    using V = Variable;
    const BufferCase<wchar_t> wide[] = {
        {"copy", V::WCHARS, COPY, [](wchar_t* p, size_t n) { return V::new_string(p, n, COPY); }},
        {"borrow", V::WCHARS, BORROW, [](wchar_t* p, size_t n) { return V::new_string(p, n, BORROW); }},
        {"transfer", V::WCHARS, TRANSFER, [](wchar_t* p, size_t n) { return V::new_string(p, n, TRANSFER); }},
        {"oref borrow", V::WCHARS_OREF, BORROW, [](wchar_t* p, size_t n) { return V::new_string(true, p, n, BORROW); }},
        {"(p)", V::WCHARS, COPY, [](wchar_t* p, size_t) { return V::new_string(static_cast<const wchar_t*>(p)); }},
        {"(p, len)", V::WCHARS, COPY, [](wchar_t* p, size_t n) { return V::new_string(p, n); }},
        {"(wstring)", V::WCHARS, COPY, [](wchar_t* p, size_t n) { return V::new_string(std::wstring(p, n)); }},
        {"_BORROW", V::WCHARS, BORROW, [](wchar_t* p, size_t n) { return V::new_string_BORROW(p, n); }},
        {"_TRANSFER", V::WCHARS, TRANSFER, [](wchar_t* p, size_t n) { return V::new_string_TRANSFER(p, n); }},
        {"oref _TRANSFER", V::WCHARS_OREF, TRANSFER,
         [](wchar_t* p, size_t n) { return V::new_string_TRANSFER(true, p, n); }},
    };
    for (const auto& c : wide) checkBufferOwnership(c);

    // The lengths passed here count char16_t units, not bytes, as in the other tables, so all rows
    // expect a length of 4.
    const BufferCase<char16_t> utf16[] = {
        {"copy", V::UCHARS, COPY, [](char16_t* p, size_t n) { return V::new_string(p, n, COPY); }},
        {"borrow", V::UCHARS, BORROW, [](char16_t* p, size_t n) { return V::new_string(p, n, BORROW); }},
        {"transfer", V::UCHARS, TRANSFER, [](char16_t* p, size_t n) { return V::new_string(p, n, TRANSFER); }},
        {"oref copy", V::UCHARS_OREF, COPY, [](char16_t* p, size_t n) { return V::new_string(true, p, n, COPY); }},
        {"(p)", V::UCHARS, COPY, [](char16_t* p, size_t) { return V::new_string(static_cast<const char16_t*>(p)); }},
        {"(p, len)", V::UCHARS, COPY, [](char16_t* p, size_t n) { return V::new_string(p, n); }},
        {"(u16string)", V::UCHARS, COPY, [](char16_t* p, size_t n) { return V::new_string(std::u16string(p, n)); }},
        {"_BORROW", V::UCHARS, BORROW, [](char16_t* p, size_t n) { return V::new_string_BORROW(p, n); }},
        {"_TRANSFER", V::UCHARS, TRANSFER, [](char16_t* p, size_t n) { return V::new_string_TRANSFER(p, n); }},
        {"oref _TRANSFER", V::UCHARS_OREF, TRANSFER,
         [](char16_t* p, size_t n) { return V::new_string_TRANSFER(true, p, n); }},
    };
    for (const auto& c : utf16) checkBufferOwnership(c);
}

// Follows the reference count of one object through creation, both kinds of clone, persist and
// deletion, for each of the three object types.
TEST(VariableOwnership, CountedObjects) {
    using V = Variable;
    struct Case {
        const char* name;
        V::Type type;
        V::Mode mode;
        // A plain function pointer is enough here, because no row's lambda captures anything.
        V* (*make)(CoreObject*);
    };
    const Case cases[] = {
        {"core copy", V::CORE_OBJECT, COPY, [](CoreObject* o) { return V::new_core_object(o, COPY); }},
        {"core borrow", V::CORE_OBJECT, BORROW, [](CoreObject* o) { return V::new_core_object(o, BORROW); }},
        {"core transfer", V::CORE_OBJECT, TRANSFER, [](CoreObject* o) { return V::new_core_object(o, TRANSFER); }},
        {"core (p)", V::CORE_OBJECT, COPY, [](CoreObject* o) { return V::new_core_object(o); }},
        {"core _TRANSFER", V::CORE_OBJECT, TRANSFER, [](CoreObject* o) { return V::new_core_object_TRANSFER(o); }},
        {"list copy", V::TAVOLIST, COPY, [](CoreObject* o) { return V::new_tavolist(o, COPY); }},
        {"list borrow", V::TAVOLIST, BORROW, [](CoreObject* o) { return V::new_tavolist(o, BORROW); }},
        {"list transfer", V::TAVOLIST, TRANSFER, [](CoreObject* o) { return V::new_tavolist(o, TRANSFER); }},
        {"list (p)", V::TAVOLIST, COPY, [](CoreObject* o) { return V::new_tavolist(o); }},
        {"list _TRANSFER", V::TAVOLIST, TRANSFER, [](CoreObject* o) { return V::new_tavolist_TRANSFER(o); }},
        {"ref copy", V::TAVOREFERENCE, COPY, [](CoreObject* o) { return V::new_tavoreference(o, COPY); }},
        {"ref borrow", V::TAVOREFERENCE, BORROW, [](CoreObject* o) { return V::new_tavoreference(o, BORROW); }},
        {"ref transfer", V::TAVOREFERENCE, TRANSFER, [](CoreObject* o) { return V::new_tavoreference(o, TRANSFER); }},
        {"ref (p)", V::TAVOREFERENCE, COPY, [](CoreObject* o) { return V::new_tavoreference(o); }},
        {"ref _TRANSFER", V::TAVOREFERENCE, TRANSFER, [](CoreObject* o) { return V::new_tavoreference_TRANSFER(o); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the values so that it outlives them, and fresh for each row so that one
        // row's leak cannot hide in the next.
        int live = 0;
        // Held by a raw pointer on purpose: the object starts with one reference, the creator's,
        // and deletes itself when the count reaches zero.
        auto* object = new Tracked(&live);
        Owned v(c.make(object));
        // Copying adds a reference; borrowing and transferring take over the creator's.
        const int mine = c.mode == COPY ? 1 : 0;
        EXPECT_EQ(v->get_type(), c.type);
        EXPECT_EQ(v->get_length(), 0u);
        EXPECT_EQ(v->get_core_object(), object);
        // A copying factory gives 2, the creator's reference and the value's. Borrow and transfer
        // leave it at 1.
        EXPECT_EQ(object->reference_count(), 1 + mine);

        // A deep clone of an object value shares the object and adds a reference; the object
        // itself is not duplicated. The count goes from 2 to 3 in a COPY row and from 1 to 2
        // otherwise.
        Owned deep(v->make_clone_COPY());
        EXPECT_EQ(object->reference_count(), 2 + mine);
        // A borrowed clone points at the object without being counted, so it must not be used
        // after the last counted holder is gone.
        Owned view(v->make_clone_BORROW());
        EXPECT_EQ(object->reference_count(), 2 + mine);
        EXPECT_TRUE(view->equals(v.get()));
        Owned persisted(v->make_clone_BORROW());
        // Persisting turns the uncounted clone into a counted one, so the count rises by one just
        // as for a deep clone.
        persisted->persist();
        EXPECT_EQ(object->reference_count(), 3 + mine);

        // The borrowed clone never took a reference, so deleting it must not give one back.
        view.reset();
        EXPECT_EQ(object->reference_count(), 3 + mine);
        // Here v and deep each give up one reference, in the BORROW rows too. In a BORROW or
        // TRANSFER row the count runs 3, 2, 1, leaving only persisted's; in a COPY row it runs 4,
        // 3, 2.
        v.reset();
        deep.reset();
        EXPECT_EQ(object->reference_count(), 1 + mine);
        persisted.reset();
        // With the last value gone, a COPY row still has the creator's reference and live is 1. In
        // the other rows that reference went with v, so the object is already deleted and live is
        // 0.
        EXPECT_EQ(live, mine);
        // Only a COPY row may do this. In the others the object no longer exists, and the call
        // would touch freed memory.
        if (mine) object->decrement_reference_count();
        EXPECT_EQ(live, 0);
    }
}

// Two kinds of pointer without a count to adjust: a null object, whose clone must cope with having
// nothing to add a reference to, and an extension object, whose pointer is opaque.
TEST(VariableOwnership, NullObjectAndExtensionObject) {
    Owned empty(Variable::new_core_object(nullptr));
    Owned emptyCopy(empty->make_clone_COPY());
    EXPECT_EQ(emptyCopy->get_core_object(), nullptr);

    // A plain int on the stack stands behind the extension pointer, so a value that tried to count
    // or free it would be caught by the sanitizers. The clone simply carries the same address.
    int host = 0;
    Owned ext(Variable::new_extension_object(&host));
    Owned extCopy(ext->make_clone_COPY());
    EXPECT_EQ(extCopy->get_pointer(), &host);
    EXPECT_EQ(ext->get_length(), 0u);
}

// Checks that ownership reaches through nested arrays, using the object's reference count to show
// when inner elements are copied or deleted.
TEST(VariableOwnership, ArraysOwnTheirElements) {
    int live = 0;
    auto* object = new Tracked(&live);
    // The array takes over the elements passed after the count. The transferred object gets no
    // extra reference, so inner holds its only one.
    Owned inner(Variable::new_array(2, Variable::new_integer(1), Variable::new_core_object_TRANSFER(object)));
    // Passing inner.release() is needed because outer now deletes that array; keeping it in the
    // smart pointer too would free it twice. The cast gives the null argument the type Variable*.
    Owned outer(Variable::new_array(3, inner.release(), Variable::new_string("x"), static_cast<Variable*>(nullptr)));
    ASSERT_EQ(outer->get_length(), 3u);
    // A null slot and an index past the end both read as null. A caller who must tell them apart
    // has to compare the index with get_length().
    EXPECT_EQ(outer->get_array_item(2), nullptr);
    EXPECT_EQ(outer->get_array_item(3), nullptr);

    // A deep copy copies every level; deleting it leaves the source intact.
    Owned deep(outer->make_clone_COPY());
    EXPECT_NE(deep->get_array_item(0), outer->get_array_item(0));
    // Copying outer copied inner, and that copied its object value, which added one reference: 1
    // becomes 2.
    EXPECT_EQ(object->reference_count(), 2);
    EXPECT_TRUE(deep->equals(outer.get()));
    deep.reset();
    EXPECT_EQ(object->reference_count(), 1);
    // Walks down to the integer in the nested array, which would be freed memory if deleting the
    // deep copy had reached the source's elements.
    EXPECT_EQ(outer->get_array_item(0)->get_array_item(0)->get_int64(), 1);

    // A borrowed clone shares the slots; persisting it makes it independent.
    Owned view(outer->make_clone_BORROW());
    EXPECT_EQ(view->get_array_item(1), outer->get_array_item(1));
    // Before this call both arrays point at the same elements. Afterwards view has copies all the
    // way down, which is why the object's count goes up to 2 again.
    view->persist();
    EXPECT_NE(view->get_array_item(1), outer->get_array_item(1));
    EXPECT_EQ(object->reference_count(), 2);
    // As an independent array, view now deletes its own elements and returns the reference it took
    // when persisted.
    view.reset();

    // set_array_item hands the previous element back.
    Owned previous(outer->set_array_item(1, Variable::new_bool(true)));
    // The element handed back belongs to the caller, so it was wrapped in Owned; ignoring the
    // return value of a filled slot would leak it.
    EXPECT_TRUE(previous->equals("x"));
    // Index 3 is past the end of a three-slot array, so there is no previous element to return.
    // Null is passed so that no value's ownership is left in question.
    EXPECT_EQ(outer->set_array_item(3, nullptr), nullptr);
    // On a value that is not an array, both the setter and the getter answer null and do not
    // reinterpret its contents as slots.
    Owned scalar(Variable::new_integer(5));
    EXPECT_EQ(scalar->set_array_item(0, nullptr), nullptr);
    EXPECT_EQ(scalar->get_array_item(0), nullptr);

    // Deleting outer deletes inner, which gives up the object's last reference, so live falls from
    // 1 to 0.
    outer.reset();
    EXPECT_EQ(live, 0);
}

TEST(VariableOwnership, ArrayOfBorrowedElementsPersistsThem) {
    char text[] = "abc";
    Owned array(Variable::new_array(1, Variable::new_string_BORROW(text, 3)));
    // The array already owns its slots, but its element still borrows text. Persist therefore has
    // to go down into the elements, or the write on the next line would show through.
    array->persist();
    text[0] = 'z';
    EXPECT_TRUE(array->get_array_item(0)->equals("abc"));
}

TEST(VariableOwnership, EmptyArrayLeavesFirstToTheCaller) {
    Owned first(Variable::new_integer(1));
    // With a count of 0 the extra argument is not taken over, so get() is right here and first
    // still deletes the value. Had the array kept it, it would be deleted twice.
    Owned empty(Variable::new_array(0, first.get()));
    EXPECT_EQ(empty->get_type(), Variable::ARRAY);
    EXPECT_EQ(empty->get_length(), 0u);
    EXPECT_EQ(first->get_int64(), 1);
}

// The class name is itself a Variable held by the metatype, so it follows the same rules as a
// buffer: deep clones copy it, borrowed clones share it and persist detaches it.
TEST(VariableOwnership, MetatypeOwnsItsClassName) {
    Owned named(Variable::new_metatype(NULLABLE_STRING, Variable::new_string("Sample.Person")));
    Owned copy(named->make_clone_COPY());
    EXPECT_NE(copy->get_metatype_classname(), named->get_metatype_classname());
    EXPECT_TRUE(copy->equals(named.get()));
    Owned view(named->make_clone_BORROW());
    EXPECT_EQ(view->get_metatype_classname(), named->get_metatype_classname());
    EXPECT_EQ(view->get_metatype(), NULLABLE_STRING);
    // After this the view has its own copy of the name and no longer depends on named, which is
    // deleted below.
    view->persist();
    EXPECT_NE(view->get_metatype_classname(), named->get_metatype_classname());
    named.reset();
    EXPECT_TRUE(copy->get_metatype_classname()->equals("Sample.Person"));
}

// Persisting a value that already owns its buffer must not reallocate, so a pointer fetched
// earlier stays valid. On a scalar there is nothing to detach.
TEST(VariableOwnership, PersistLeavesOwningAndScalarValuesAlone) {
    Owned owning(Variable::new_string("abc"));
    const char* before = owning->get_char_buffer();
    owning->persist();
    EXPECT_EQ(owning->get_char_buffer(), before);
    Owned number(Variable::new_integer(7));
    number->persist();
    EXPECT_EQ(number->get_int64(), 7);
}

// ---- Allocation: blocks reused from a per-thread cache ----

// Every value alive at once has a block of its own, through more values
// than the cache holds, made again from the blocks just freed.
TEST(VariableBlocks, LiveValuesNeverShareABlock) {
    // Owned values are deleted at the end of each round, so the second and third rounds can be
    // served from blocks the previous one freed.
    for (int round = 0; round < 3; ++round) {
        std::vector<Owned> values;
        std::set<const Variable*> blocks;
        for (long long i = 0; i < 2000; ++i) {
            // The round number is part of the value, so contents left over from an earlier round
            // would be noticed: element 1 holds 7, then 8, then 9.
            values.emplace_back(Variable::new_integer(i * 7 + round));
            blocks.insert(values.back().get());
        }
        // The set keeps each address once, so two live values at one address would make it smaller
        // than the vector.
        EXPECT_EQ(blocks.size(), values.size());
        // The values are read back only after all of them exist, so that a later construction
        // overwriting an earlier block is seen.
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i]->get_int64(), static_cast<long long>(i) * 7 + round) << i;
    }
}

// Values made on one thread and deleted on another: the deleting thread
// reuses the blocks for its own values, and both threads' values keep their
// contents (run under ThreadSanitizer in CI).
TEST(VariableBlocks, FreedOnAnotherThread) {
    constexpr int kValues = 1000;
    // Sized before the thread starts, so the maker only writes existing elements by index and the
    // vector never reallocates.
    std::vector<Variable*> made(kValues);
    std::thread maker([&] {
        for (int i = 0; i < kValues; ++i) made[i] = Variable::new_string("v" + std::to_string(i));
    });
    // The join orders the maker's writes before the reads in the next thread, so the vector needs
    // no lock.
    maker.join();
    // Filled by the second thread but destroyed by the test's own thread at the end, which adds
    // another deletion away from the thread that made the values.
    std::vector<Owned> again;
    std::thread freer([&] {
        for (Variable* v : made) delete v;
        for (int i = 0; i < kValues; ++i) again.emplace_back(Variable::new_integer(i));
    });
    freer.join();
    std::vector<Owned> here;
    // Doubles are used here and integers in again, so a block handed to both would give a wrong
    // number in one of them. Adding 0.5 is exact in binary, so comparing with equality is sound.
    for (int i = 0; i < kValues; ++i) here.emplace_back(Variable::new_double(i + 0.5));
    for (int i = 0; i < kValues; ++i) {
        ASSERT_EQ(again[i]->get_int64(), i);
        ASSERT_EQ(here[i]->get_double(), i + 0.5);
    }
}

// Values made on one thread that has ended, freed by two others at once in
// interleaved order: every slab goes back to the heap once its last value
// is freed, and not before (one value kept keeps its slab). Everything runs
// on threads that end, whose caches of freed blocks are then emptied.
TEST(VariableBlocks, SlabsGoBackWhenTheirLastValueIsFreed) {
    if (!variableSlabsInUse()) GTEST_SKIP() << "values come from the general heap";
    // Slabs may already be in use before this test, so the later checks are relative to this
    // number.
    const int64_t before = liveVariableSlabs();
    constexpr int kValues = 20000;  // many slabs
    std::vector<Variable*> made(kValues);
    std::thread maker([&] {
        for (int i = 0; i < kValues; ++i) made[i] = Variable::new_integer(i);
    });
    maker.join();
    // The value at index 10000 is taken out of the array and its slot set to null, so the freeing
    // threads skip it; deleting a null pointer does nothing.
    Owned kept(made[kValues / 2]);
    made[kValues / 2] = nullptr;
    // Starting at 0 and at 1 with a step of 2, the two threads visit separate indexes and no value
    // is deleted twice. Each value is read before its deletion, and a mismatch ends the process at
    // once.
    auto freeEvery = [&](int first) {
        for (int i = first; i < kValues; i += 2) {
            if (made[i] != nullptr && made[i]->get_int64() != i) std::abort();
            delete made[i];
        }
    };
    std::thread evens(freeEvery, 0);
    std::thread odds(freeEvery, 1);
    evens.join();
    odds.join();
    // By now the neighbours of this value have been freed by both threads, so a slab released too
    // early would show here as a wrong number or a sanitizer report.
    EXPECT_EQ(kept->get_int64(), kValues / 2);
    EXPECT_EQ(liveVariableSlabs(), before + 1);
    // The last value is deleted on a short-lived thread too. Deleting it on the test's own thread
    // could leave the block in a cache that is still in use, and the slab would still be counted.
    std::thread([&] { kept.reset(); }).join();
    EXPECT_EQ(liveVariableSlabs(), before);
}

// Arrays of every short length take their slots from the slabs of their
// size class (longer and empty ones from the heap): made on one thread,
// freed on another, every slot starts null and every slab goes back.
TEST(VariableBlocks, ArraySlotsComeFromTheSlabsOfTheirSize) {
    // There is no skip here: the contents are checked with or without slabs, and only the check
    // for growth depends on them.
    const int64_t before = liveVariableSlabs();
    constexpr size_t kLongest = 40;
    // For each of the 300 rounds one array of every length from 0 to 40 is made, which gives 300 ×
    // 41 = 12300 arrays.
    constexpr int kEach = 300;
    std::vector<Variable*> made;
    std::thread maker([&] {
        for (int i = 0; i < kEach; ++i) {
            for (size_t len = 0; len <= kLongest; ++len) {
                Variable* array = Variable::new_array(len);
                for (size_t k = 0; k < len; ++k) {
                    // The check comes before the slots are filled, because a slot still holding an
                    // old pointer would be handed back by set_array_item or deleted with the
                    // array.
                    if (array->get_array_item(k) != nullptr) std::abort();
                }
                // The returned previous element can be dropped because it was just seen to be
                // null. All elements of one array get the same number, which the freeing thread
                // relies on.
                for (size_t k = 0; k < len; ++k) array->set_array_item(k, Variable::new_integer(i));
                made.push_back(array);
            }
        }
    });
    maker.join();
    if (variableSlabsInUse()) {
        // A loose lower bound, which only shows that slabs were really used and that the final
        // comparison is not trivially true.
        EXPECT_GT(liveVariableSlabs(), before + static_cast<int64_t>(kLongest));
    }
    std::thread([&] {
        for (Variable* array : made) {
            // Comparing with element 0 is enough, as one array holds one repeated number; a slot
            // shared with an array from another round would differ. An empty array never enters
            // the loop.
            for (size_t k = 0; k < array->get_length(); ++k) {
                if (array->get_array_item(k)->get_int64() != array->get_array_item(0)->get_int64()) std::abort();
            }
            delete array;
        }
    }).join();
    EXPECT_EQ(liveVariableSlabs(), before);
}

// Each temporary Owned lives until the end of its statement, so the value is read before it is
// deleted.
TEST(VariableFactories, FieldsAsBuilt) {
    EXPECT_EQ(Owned(Variable::new_none())->get_type(), Variable::NONE);
    EXPECT_EQ(Owned(Variable::new_bool(true))->get_int64(), 1);
    EXPECT_EQ(Owned(Variable::new_bool(false))->get_int64(), 0);
    EXPECT_EQ(Owned(Variable::new_integer(-5))->get_int64(), -5);
    EXPECT_EQ(Owned(Variable::new_integer(-5L))->get_int64(), -5);
    EXPECT_EQ(Owned(Variable::new_integer(-5LL))->get_int64(), -5);
    // The largest size_t has all bits set, which reads as -1 once stored in a signed 64-bit
    // integer. Large unsigned inputs therefore come back negative.
    EXPECT_EQ(Owned(Variable::new_integer(std::numeric_limits<size_t>::max()))->get_int64(), -1);
    // Enumerators are stored as their plain numbers, so this line and the MIXED_LIST one below
    // also pin those numbers.
    EXPECT_EQ(Owned(Variable::new_integer(NON_NULL_STRING))->get_int64(), 14);
    EXPECT_EQ(Owned(Variable::new_integer(CP1252))->get_int64(), CP1252);
    EXPECT_EQ(Owned(Variable::new_integer(CollectionType::MIXED_LIST))->get_int64(), 5);
    EXPECT_EQ(Owned(Variable::new_integer(CollectionType::MIXED_LIST))->get_type(), Variable::INT64);

    // The scale is a power of ten: 125 with scale -2 stands for 1.25. The digits and the scale are
    // kept apart, without normalising.
    Owned decimal(Variable::new_decimal(125, -2));
    EXPECT_EQ(decimal->get_type(), Variable::DECIMAL);
    EXPECT_EQ(decimal->get_int64(), 125);
    EXPECT_EQ(decimal->get_scale(), -2);
    EXPECT_EQ(Owned(Variable::new_decimal(7L, 3))->get_scale(), 3);
    EXPECT_EQ(Owned(Variable::new_decimal(7LL, 3))->get_int64(), 7);
    EXPECT_EQ(Owned(Variable::new_double(2.5))->get_double(), 2.5);

    // A string literal lives for the whole program, so it can be borrowed; the value must not free
    // it.
    Owned raw(Variable::new_rawbytes_BORROW(reinterpret_cast<const unsigned char*>("x"), 1, CP1251));
    EXPECT_EQ(raw->get_locale(), CP1251);

    // A null text pointer gives an empty string that still has its text type, not a none value.
    // The cast selects the overload for 8-bit text.
    Owned nullText(Variable::new_string(static_cast<const char*>(nullptr)));
    EXPECT_EQ(nullText->get_type(), Variable::CCHARS);
    EXPECT_TRUE(nullText->is_empty_string());
    Owned emptyUtf16(Variable::new_string(u""));
    EXPECT_EQ(emptyUtf16->get_type(), Variable::UCHARS);
    EXPECT_TRUE(emptyUtf16->is_empty_string());
    // Without a length the text ends at the first zero, so only "ab" is taken. Text with embedded
    // zeros needs an overload that takes a length.
    EXPECT_EQ(Owned(Variable::new_string(u"ab\0cd"))->get_length(), 2u);
    EXPECT_EQ(Owned(Variable::new_string(L"abc"))->get_wstring(), L"abc");

    // A copied buffer without source data is zero-filled.
    Owned zeroed(Variable::new_bytes(nullptr, 3, COPY));
    ASSERT_EQ(zeroed->get_length(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(zeroed->get_bytes()[i], 0);
    // The length counts elements, not bytes, so both whole wchar_t elements must be cleared.
    Owned zeroedWide(Variable::new_string(static_cast<const wchar_t*>(nullptr), 2, COPY));
    EXPECT_EQ(zeroedWide->get_wstring(), std::wstring(2, L'\0'));
    // A null buffer borrowed or transferred has no elements.
    EXPECT_EQ(Owned(Variable::new_string_BORROW(static_cast<const char*>(nullptr), 4))->get_length(), 0u);
    // The given length of 4 is dropped along with the missing buffer, so nobody reads through the
    // null pointer on the strength of get_length().
    EXPECT_EQ(Owned(Variable::new_bytes_TRANSFER(nullptr, 4))->get_length(), 0u);
    // An unknown mode copies.
    char text[] = "ab";
    Owned unknownMode(Variable::new_string(text, 2, static_cast<Variable::Mode>(7)));
    EXPECT_NE(unknownMode->get_char_buffer(), text);
    EXPECT_TRUE(unknownMode->m_bOwnsBuffer);

    // A null class name means that the metatype has none, so callers must check before using it.
    Owned unnamed(Variable::new_metatype(TUPLE));
    EXPECT_EQ(unnamed->get_metatype_classname(), nullptr);
    EXPECT_EQ(unnamed->get_metatype(), TUPLE);

    // Using the constructor directly sets the type and leaves the other fields at zero, with
    // nothing owned, so deleting the value frees no buffer.
    Owned constructed(new Variable(Variable::DOUBLE));
    EXPECT_EQ(constructed->get_length(), 0u);
    EXPECT_FALSE(constructed->m_bOwnsBuffer);
    EXPECT_EQ(constructed->get_int64(), 0);
}

TEST(VariablePredicates, ByType) {
    struct Case {
        // The rows hold unique pointers, which cannot be copied, so the table is a plain array
        // whose elements are initialised in place.
        Owned v;
        // The expected answers of the predicates, in the order they are checked below. An oref is
        // not a string, so an empty oref is empty without being an empty string. Null object
        // values are not empty, whereas a zero-length array is.
        bool none, string, oref, emptyString, datatype, empty;
    };
    int host = 0;
    Case cases[] = {
        {Owned(Variable::new_none()), true, false, false, false, true, true},
        {Owned(Variable::new_integer(1)), false, false, false, false, true, false},
        {Owned(Variable::new_string("")), false, true, false, true, true, true},
        {Owned(Variable::new_string(L"w")), false, true, false, false, true, false},
        {Owned(Variable::new_string(u"u")), false, true, false, false, true, false},
        {Owned(Variable::new_string(true, "o", 1, COPY)), false, false, true, false, true, false},
        {Owned(Variable::new_string(true, L"", 0, COPY)), false, false, true, false, true, true},
        {Owned(Variable::new_bytes_COPY(nullptr, 0)), false, false, false, false, true, true},
        {Owned(Variable::new_date_COPY("2024-01-01")), false, false, false, false, true, false},
        {Owned(Variable::new_rawbytes_BORROW(nullptr, 0, Unicode)), false, false, false, false, true, true},
        {Owned(Variable::new_extension_object(&host)), false, false, false, false, false, false},
        {Owned(Variable::new_core_object(nullptr)), false, false, false, false, false, false},
        {Owned(Variable::new_array(0)), false, false, false, false, false, true},
        {Owned(Variable::new_tavolist(nullptr)), false, false, false, false, false, false},
        {Owned(Variable::new_tavoreference(nullptr)), false, false, false, false, false, false},
        {Owned(Variable::new_metatype(NONE)), false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v->get_type());
        EXPECT_EQ(c.v->is_none(), c.none);
        EXPECT_EQ(c.v->is_string(), c.string);
        EXPECT_EQ(c.v->is_oref(), c.oref);
        EXPECT_EQ(c.v->is_empty_string(), c.emptyString);
        EXPECT_EQ(c.v->is_datatype(), c.datatype);
        EXPECT_EQ(c.v->is_empty(), c.empty);
    }
    // The answer depends on the type as well as the length: empty text does not count as empty
    // bytes.
    EXPECT_TRUE(Owned(Variable::new_bytes_COPY(nullptr, 0))->is_empty_bytes());
    EXPECT_FALSE(Owned(Variable::new_string(""))->is_empty_bytes());
}

// Fixes when two values are equal. Character width does not matter within text or within orefs,
// but crossing kinds makes values unequal: bool and int, double and int, or text and bytes.
TEST(VariableEquals, TruthTable) {
    using V = Variable;
    // Both integers hold 0, so the extension object rows can only be told apart by address, not by
    // what is pointed at.
    int host = 0, other = 0;
    int live = 0;
    auto* object = new Tracked(&live);
    // Where char is signed, this byte has the value -23, while the wide and UTF-16 arrays below
    // hold 233. That is why the 8-bit row is unequal and the wide against UTF-16 row is equal.
    const char e9[] = "\xE9";
    const wchar_t wideE9[] = {0xE9, 0};
    const char16_t utf16E9[] = {0xE9, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Owned a, b;
        bool equal;
    };
    // Array rows compare element by element with the same rules, so "a" equals L"a" inside an
    // array. Two null slots match, but a null slot does not match a none value.
    Case cases[] = {
        {"cchars = wchars", Owned(V::new_string("abc")), Owned(V::new_string(L"abc")), true},
        {"cchars = uchars", Owned(V::new_string("abc")), Owned(V::new_string(u"abc")), true},
        {"wchars = uchars", Owned(V::new_string(L"abc")), Owned(V::new_string(u"abc")), true},
        {"text != oref", Owned(V::new_string("abc")), Owned(V::new_string(true, "abc", 3, COPY)), false},
        {"oref = oref across widths", Owned(V::new_string(true, "abc", 3, COPY)),
         Owned(V::new_string(true, u"abc", 3, COPY)), true},
        {"text lengths differ", Owned(V::new_string("abc")), Owned(V::new_string(L"ab")), false},
        {"empty texts", Owned(V::new_string("")), Owned(V::new_string(u"")), true},
        {"8-bit E9 != wide E9", Owned(V::new_string(e9)), Owned(V::new_string(wideE9)), false},
        {"wide E9 = UTF-16 E9", Owned(V::new_string(wideE9)), Owned(V::new_string(utf16E9)), true},
        {"text != bytes", Owned(V::new_string("ab")), Owned(V::new_bytes_COPY(reinterpret_cast<const unsigned char*>("ab"), 2)), false},
        {"none = none", Owned(V::new_none()), Owned(V::new_none()), true},
        {"none != false", Owned(V::new_none()), Owned(V::new_bool(false)), false},
        {"bool", Owned(V::new_bool(true)), Owned(V::new_bool(true)), true},
        {"bool != int 1", Owned(V::new_bool(true)), Owned(V::new_integer(1)), false},
        {"int", Owned(V::new_integer(42)), Owned(V::new_integer(42L)), true},
        {"int differs", Owned(V::new_integer(42)), Owned(V::new_integer(43)), false},
        {"double", Owned(V::new_double(1.5)), Owned(V::new_double(1.5)), true},
        {"0.0 = -0.0", Owned(V::new_double(0.0)), Owned(V::new_double(-0.0)), true},
        {"NaN != NaN", Owned(V::new_double(nan)), Owned(V::new_double(nan)), false},
        {"double != int", Owned(V::new_double(1.0)), Owned(V::new_integer(1)), false},
        {"decimal", Owned(V::new_decimal(125, -2)), Owned(V::new_decimal(125LL, -2)), true},
        {"decimal scale differs", Owned(V::new_decimal(125, -2)), Owned(V::new_decimal(125, -1)), false},
        {"decimal digits", Owned(V::new_decimal("123", 2)), Owned(V::new_decimal("123", 2)), true},
        {"decimal digits scale", Owned(V::new_decimal("123", 2)), Owned(V::new_decimal("123", 3)), false},
        {"integer digits", Owned(V::new_integer("99999999999999999999")),
         Owned(V::new_integer("99999999999999999999")), true},
        {"integer digits differ", Owned(V::new_integer("99999999999999999999")),
         Owned(V::new_integer("99999999999999999998")), false},
        {"bytes", Owned(V::new_bytes_COPY(reinterpret_cast<const unsigned char*>("ab"), 2)),
         Owned(V::new_bytes_COPY(reinterpret_cast<const unsigned char*>("ab"), 2)), true},
        {"rawbytes locale differs", Owned(V::new_rawbytes_BORROW(reinterpret_cast<const unsigned char*>("ab"), 2, CP1251)),
         Owned(V::new_rawbytes_BORROW(reinterpret_cast<const unsigned char*>("ab"), 2, CP1252)), false},
        {"date", Owned(V::new_date_COPY("2024-02-29")), Owned(V::new_date_COPY("2024-02-29")), true},
        {"date != time", Owned(V::new_date_COPY("12")), Owned(V::new_time_COPY("12")), false},
        {"datetime differs", Owned(V::new_datetime_COPY("2024-02-29 10:00:00")),
         Owned(V::new_datetime_COPY("2024-02-29 10:00:01")), false},
        {"ext same", Owned(V::new_extension_object(&host)), Owned(V::new_extension_object(&host)), true},
        {"ext other", Owned(V::new_extension_object(&host)), Owned(V::new_extension_object(&other)), false},
        {"core object identity", Owned(V::new_core_object(object)), Owned(V::new_core_object(object)), true},
        {"core object != list", Owned(V::new_core_object(object)), Owned(V::new_tavolist(object)), false},
        {"arrays", Owned(V::new_array(2, V::new_integer(1), V::new_string("a"))),
         Owned(V::new_array(2, V::new_integer(1), V::new_string(L"a"))), true},
        {"arrays differ", Owned(V::new_array(2, V::new_integer(1), V::new_string("a"))),
         Owned(V::new_array(2, V::new_integer(1), V::new_string("b"))), false},
        {"array lengths", Owned(V::new_array(1)), Owned(V::new_array(2)), false},
        {"empty arrays", Owned(V::new_array(0)), Owned(V::new_array(0)), true},
        {"null slots", Owned(V::new_array(2)), Owned(V::new_array(2)), true},
        {"null slot vs value", Owned(V::new_array(1)), Owned(V::new_array(1, V::new_none())), false},
        {"metatypes", Owned(V::new_metatype(TUPLE)), Owned(V::new_metatype(TUPLE)), true},
        {"metatype kinds", Owned(V::new_metatype(TUPLE)), Owned(V::new_metatype(DATE)), false},
        {"metatype one name", Owned(V::new_metatype(TUPLE, V::new_string("C"))), Owned(V::new_metatype(TUPLE)), false},
        {"metatype names", Owned(V::new_metatype(TUPLE, V::new_string("C"))),
         Owned(V::new_metatype(TUPLE, V::new_string(u"C"))), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a->equals(c.b.get()), c.equal);
        // Comparing in both directions shows that the result does not depend on which operand is
        // asked.
        EXPECT_EQ(c.b->equals(c.a.get()), c.equal);
        // The cast is needed because equals also accepts 8-bit text, and a bare null would fit
        // both overloads.
        EXPECT_FALSE(c.a->equals(static_cast<const Variable*>(nullptr)));
        // NaN differs from every number including itself, so that row is left out of the
        // self-comparison. Wrapping the literal in std::string compares the characters, not the
        // addresses.
        if (c.name != std::string("NaN != NaN")) {
            EXPECT_TRUE(c.a->equals(c.a.get()));
        }
    }
    // The copying rows hold four references to the object, so they must be deleted first. The
    // count then goes from 5 to 1, and the next line drops the creator's.
    for (auto& c : cases) c.a.reset(), c.b.reset();
    object->decrement_reference_count();
    EXPECT_EQ(live, 0);
}

TEST(VariableEquals, AgainstEightBitText) {
    const wchar_t wideE9[] = {0xE9, 0};
    // This is the byte 0xE9 read as a signed char, -23, and widened to wchar_t, which is the form
    // the 8-bit text takes in the comparison.
    const wchar_t wideSignedE9[] = {static_cast<wchar_t>(-23), 0};
    // The same -23 in 16 bits: 0x10000 - 23 = 0xFFE9.
    const char16_t utf16SignedE9[] = {0xFFE9, 0};
    struct Case {
        Owned v;
        const char* text;
        bool equal;
    };
    Case cases[] = {
        {Owned(Variable::new_string("abc")), "abc", true},
        {Owned(Variable::new_string(L"abc")), "abc", true},
        {Owned(Variable::new_string(u"abc")), "abc", true},
        {Owned(Variable::new_string(u"abc")), "abcd", false},
        {Owned(Variable::new_string("")), "", true},
        {Owned(Variable::new_string(u"")), "", true},
        {Owned(Variable::new_string(true, "abc", 3, COPY)), "abc", false},
        {Owned(Variable::new_date_COPY("abc")), "abc", false},
        {Owned(Variable::new_none()), "", false},
        // 8-bit bytes are sign-extended before they are compared.
        {Owned(Variable::new_string("\xE9")), "\xE9", true},
        {Owned(Variable::new_string(wideE9)), "\xE9", false},
        {Owned(Variable::new_string(wideSignedE9)), "\xE9", true},
        {Owned(Variable::new_string(utf16SignedE9)), "\xE9", true},
        {Owned(Variable::new_string("abc")), nullptr, false},
    };
    for (const auto& c : cases) {
        // A null text needs a label of its own, as it cannot be printed as a string.
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(c.v->equals(c.text), c.equal);
    }
}

TEST(VariableToString, ByType) {
    using V = Variable;
    // A made-up address gives predictable hexadecimal text. Nothing lives there, so no value built
    // on it may follow the pointer or change a reference count.
    auto* pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(0xabc123));
    auto* object = reinterpret_cast<CoreObject*>(pointer);
    // Half of a surrogate pair on its own. It has to come out as the same single unit, without
    // being dropped or replaced.
    const char16_t surrogate[] = {0xD83D, 0};
    struct Case {
        Owned v;
        const wchar_t* text;
    };
    // Object values built by borrowing clones so that no reference is dropped
    // on the fake address.
    auto view = [](V* v) {
        Owned source(v);
        // Clearing the flag before source is deleted at the end of the lambda stops it from giving
        // up a reference at the made-up address. The returned clone is uncounted as well.
        source->m_bOwnsBuffer = false;
        return Owned(source->make_clone_BORROW());
    };
    // Nested arrays are flattened with commas and no brackets, so [[a, 0.5], none, null] reads
    // "a,0.5,void,null": a none value shows as void and an empty slot as null. The smallest 64-bit
    // integer is written as a subtraction because its magnitude does not fit a signed literal.
    Case cases[] = {
        {Owned(V::new_none()), L"void"},
        {Owned(V::new_bool(true)), L"true"},
        {Owned(V::new_bool(false)), L"false"},
        {Owned(V::new_integer(-9223372036854775807LL - 1)), L"-9223372036854775808"},
        {Owned(V::new_integer(42)), L"42"},
        {Owned(V::new_integer("123456789012345678901234")), L"123456789012345678901234"},
        {Owned(V::new_decimal(125, -2)), L"decimal(125E-2)"},
        {Owned(V::new_decimal(-7, 3)), L"decimal(-7E3)"},
        {Owned(V::new_decimal("98765432109876543210", -4)), L"decimal(98765432109876543210E-4)"},
        {Owned(V::new_bytes_COPY(reinterpret_cast<const unsigned char*>("ab"), 2)), L"bytes(...)"},
        {Owned(V::new_rawbytes_BORROW(reinterpret_cast<const unsigned char*>("ab"), 2, CP1252)), L"rawbytes(...)"},
        {Owned(V::new_string("abc")), L"abc"},
        {Owned(V::new_string(L"w\u00e9")), L"w\u00e9"},
        {Owned(V::new_string(u"u\u00e9")), L"u\u00e9"},
        {Owned(V::new_string(surrogate)), L"\xD83D"},
        // 8-bit text is widened by zero-extension: 0xE9 shows as U+00E9.
        {Owned(V::new_string("\xE9")), L"\u00e9"},
        {Owned(V::new_string(true, "1@Sample.Person", 15, COPY)), L"oref(1@Sample.Person)"},
        {Owned(V::new_string(true, L"2@X", 3, COPY)), L"oref(2@X)"},
        {Owned(V::new_string(true, u"3@Y", 3, COPY)), L"oref(3@Y)"},
        {Owned(V::new_extension_object(pointer)), L"ext_object(0xabc123)"},
        {Owned(V::new_extension_object(nullptr)), L"ext_object(0x0)"},
        {view(V::new_core_object_TRANSFER(object)), L"core_object(0xabc123)"},
        {view(V::new_tavolist_TRANSFER(object)), L"tavolist(0xabc123)"},
        {view(V::new_tavoreference_TRANSFER(object)), L"tavoreference(0xabc123)"},
        {Owned(V::new_core_object(nullptr)), L"core_object(0x0)"},
        {Owned(V::new_array(2, V::new_integer(1), V::new_integer(2))), L"1,2"},
        {Owned(V::new_array(0)), L""},
        {Owned(V::new_array(3, V::new_array(2, V::new_string("a"), V::new_double(0.5)), V::new_none(),
                            static_cast<V*>(nullptr))),
         L"a,0.5,void,null"},
        {Owned(V::new_date_COPY("2024-02-29")), L"date(2024-02-29)"},
        {Owned(V::new_time_COPY("10:11:12")), L"time(10:11:12)"},
        {Owned(V::new_datetime_COPY("2024-02-29 10:11:12.5")), L"datetime(2024-02-29 10:11:12.5)"},
        {Owned(V::new_metatype(TUPLE, V::new_string("C"))), L"unknown"},
        {Owned(new V(static_cast<V::Type>(99))), L"unknown"},
        {Owned(V::new_double(100.0)), L"100"},
        {Owned(V::new_double(0.25)), L"0.25"},
        {Owned(V::new_double(-0.0)), L"-0"},
        {Owned(V::new_double(-std::numeric_limits<double>::quiet_NaN())), L"-nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v->get_type());
        EXPECT_EQ(c.v->toString(), c.text);
    }
}

namespace {

// Reads "hex-float<TAB>text" rows; the hex floats are as Python's float.hex
// writes them ("0x1.8p+0", "-0x0.0p+0", "inf", "nan").
std::vector<std::pair<double, std::string>> readDoubleTable() {
    // The directory macro is a string literal that joins with the file name at compile time. If
    // the file cannot be opened, the loop never runs and the caller sees an empty table.
    std::ifstream in(ZORVO_TEST_DATA_DIR "/double_tostring.tsv");
    std::vector<std::pair<double, std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        std::string number = line.substr(0, tab);
        // The sign is taken off first because it stands before the "0x" prefix, which from_chars
        // does not accept in hex format. For example "-0x1.8p+0" becomes "1.8p+0", parses as 1.5
        // and is negated to -1.5.
        const bool negative = number[0] == '-';
        if (negative) number.erase(0, 1);
        if (number.rfind("0x", 0) == 0) number.erase(0, 2);
        double d = 0;
        // This parser ignores the locale and also reads "inf" and "nan", which have no prefix to
        // strip.
        const auto result = std::from_chars(number.data(), number.data() + number.size(), d, std::chars_format::hex);
        EXPECT_EQ(result.ec, std::errc()) << line;
        // Negating the parsed number, not subtracting it from zero, keeps the sign of zero:
        // "-0x0.0p+0" gives -0.0.
        rows.emplace_back(negative ? -d : d, line.substr(tab + 1));
    }
    return rows;
}

}  // namespace

TEST(VariableToString, DoublesMatchTheReferenceInAnyLocale) {
    const auto rows = readDoubleTable();
    // Guards against a missing or cut-off data file, with which the loop below would pass without
    // testing anything.
    ASSERT_GT(rows.size(), 100u);
    // A locale with a decimal comma must not change the text.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Needs this locale to be installed on the machine; setlocale returns null otherwise and the
    // test stops here with the locale unchanged.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    for (const auto& [d, text] : rows) {
        Owned v(Variable::new_double(d));
        // Widening character by character is enough because the reference texts are plain ASCII. A
        // non-fatal check is used so that a mismatch does not leave the test before the locale is
        // restored.
        EXPECT_EQ(v->toString(), std::wstring(text.begin(), text.end())) << text;
    }
    // The locale belongs to the whole process, so later tests would inherit the decimal comma. The
    // old name was copied into a std::string because a later setlocale call may overwrite the
    // buffer it returned.
    std::setlocale(LC_ALL, previous.c_str());
}
