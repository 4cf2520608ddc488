// Variable: factories, ownership (destructor, clones, persist), comparison
// and display text of the core's typed value.

#include "zorvocore/Variable.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "CoreException.h"
#include "VariableBlocks.h"
#include "zorvocore/CoreObject.h"
#include "zorvocore/zorvocore.h"

namespace zorvo {

namespace {

// An array's slots, all null. Short arrays (a fetched row's, most of all)
// take their slots from the small-block slabs; the length an array is made
// with never changes, so it tells deleteSlots where they came from.
constexpr size_t s_SLAB_SLOTS = s_SMALL_BLOCK_BYTES / sizeof(Variable*);

// newSlots and deleteSlots both decide through this test, so a block goes back to the allocator it
// came from. Length 0 is left to new[] and delete[].
bool slotsFromSlabs(size_t len) { return len != 0 && len <= s_SLAB_SLOTS; }

Variable** newSlots(size_t len) {
    if (!slotsFromSlabs(len)) return new Variable*[len]();
    auto** slots = static_cast<Variable**>(allocateSmallBlock(len * sizeof(Variable*)));
    // A slab block arrives as raw storage, so the slots are nulled here; the new[] path above gets
    // the same from its trailing parentheses.
    std::fill_n(slots, len, nullptr);
    return slots;
}

// len must be the length given to newSlots, as it selects the allocator and the block size. The
// elements are not deleted here; the destructor does that first.
void deleteSlots(Variable** slots, size_t len) {
    if (!slotsFromSlabs(len)) {
        delete[] slots;
        return;
    }
    freeSmallBlock(slots, len * sizeof(Variable*));
}

// The kinds whose data is a separate array of m_iLength elements. is_empty, make_clone_COPY and
// persist rely on this list, so a new buffer kind belongs here as well as in the destructor and,
// if its elements are wider than a byte, in copyBufferInto.
bool isBufferKind(Variable::Type type) {
    switch (type) {
    case Variable::INTEGER_CCHARS:
    case Variable::DECIMAL_CCHARS:
    case Variable::BYTES:
    case Variable::CCHARS:
    case Variable::CCHARS_OREF:
    case Variable::WCHARS:
    case Variable::WCHARS_OREF:
    case Variable::UCHARS:
    case Variable::UCHARS_OREF:
    case Variable::DATE:
    case Variable::TIME:
    case Variable::DATETIME:
    case Variable::RAWBYTES:
        return true;
    default:
        return false;
    }
}

// The kinds whose pointer stands for a counted reference: copying or persisting them adds a
// reference instead of duplicating the object.
bool isCountedKind(Variable::Type type) {
    return type == Variable::CORE_OBJECT || type == Variable::TAVOLIST || type == Variable::TAVOREFERENCE;
}

// A new array of `len` elements holding a copy of `p`, or zero-filled when
// there is nothing to copy (each element is written once either way).
template <typename T>
T* copyOf(const T* p, size_t len) {
    // len counts elements, not bytes. A null p with length 5 gives five zero elements, and length
    // 0 gives an empty array that still has to be deleted.
    if (p == nullptr || len == 0) return new T[len]();
    T* out = new T[len];
    std::memcpy(out, p, len * sizeof(T));
    return out;
}

// The overloads let the newBuffer template store its pointer through the member that matches the
// element type.
void setBuffer(Variable& v, char* p) { v.m_cData = p; }
void setBuffer(Variable& v, wchar_t* p) { v.m_wData = p; }
void setBuffer(Variable& v, char16_t* p) { v.m_uData = p; }
void setBuffer(Variable& v, unsigned char* p) { v.m_bData = p; }

// The one builder behind every buffer factory. A mode outside the three
// known ones copies: it never takes over or points at what it was not told to.
template <typename T>
Variable* newBuffer(Variable::Type type, const T* p, size_t len, Variable::Mode mode) {
    std::unique_ptr<Variable> v;
    try {
        v = std::make_unique<Variable>(type);
    } catch (...) {
        // A transferred buffer already belongs to this call, so it is freed even when no value
        // could be made. The caller must not free it after an exception.
        if (mode == Variable::TRANSFER_OWNERSHIP) delete[] p;
        throw;
    }
    switch (mode) {
    case Variable::BORROW_DATA:
    case Variable::TRANSFER_OWNERSHIP:
        // Keeps the caller's pointer. A borrowed buffer has to outlive the value or its next
        // persist; a transferred one must come from new[], because the destructor uses delete[].
        setBuffer(*v, const_cast<T*>(p));
        // A null pointer gets length 0 here, so later reads have nothing to follow. The copying
        // branch keeps len instead, since copyOf supplies that many zero elements.
        v->m_iLength = p != nullptr ? len : 0;
        v->m_bOwnsBuffer = mode == Variable::TRANSFER_OWNERSHIP;
        break;
    default:
        setBuffer(*v, copyOf(p, len));
        v->m_iLength = len;
        // Ownership is switched on after the buffer is in place. If copyOf throws, the unique_ptr
        // destroys a value that owns nothing.
        v->m_bOwnsBuffer = true;
        break;
    }
    return v.release();
}

// Counted objects: the value owns one reference whatever the mode; copying
// adds it, borrowing and transferring take over the caller's.
Variable* newCounted(Variable::Type type, CoreObject* p, Variable::Mode mode) {
    std::unique_ptr<Variable> v;
    try {
        v = std::make_unique<Variable>(type);
    } catch (...) {
        // In the borrow and transfer modes the caller's reference was already handed over, so it
        // is released on failure. In copy mode none has been added yet and the caller keeps its
        // own.
        if (p != nullptr && mode != Variable::COPY_DATA) zorvocore_decrementReferenceCount(p);
        throw;
    }
    if (p != nullptr && mode == Variable::COPY_DATA) p->increment_reference_count();
    v->m_pData = p;
    // Set in all modes, including BORROW_DATA, so the destructor gives back the one reference
    // held.
    v->m_bOwnsBuffer = true;
    return v.release();
}

// m_bOwnsBuffer stays false from the constructor, as a plain number leaves the destructor nothing
// to free.
Variable* newScalar(Variable::Type type, int64_t value) {
    auto* v = new Variable(type);
    v->m_iData = value;
    return v;
}

size_t textLength(const char* p) { return p != nullptr ? std::strlen(p) : 0; }

// A copy of the buffer of `source` (a buffer kind) into `target`.
void copyBufferInto(Variable& target, const Variable& source) {
    switch (source.m_iType) {
    case Variable::WCHARS:
    case Variable::WCHARS_OREF:
        target.m_wData = copyOf(source.m_wData, source.m_iLength);
        break;
    case Variable::UCHARS:
    case Variable::UCHARS_OREF:
        target.m_uData = copyOf(source.m_uData, source.m_iLength);
        break;
    default:
        target.m_cData = copyOf(source.m_cData, source.m_iLength);
        break;
    }
}

// Skips memcmp for length 0, where either pointer may be null.
bool sameBytes(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// 1 for plain text, 2 for object-reference text, 0 for everything else.
int textGroup(Variable::Type type) {
    switch (type) {
    case Variable::CCHARS:
    case Variable::WCHARS:
    case Variable::UCHARS:
        return 1;
    case Variable::CCHARS_OREF:
    case Variable::WCHARS_OREF:
    case Variable::UCHARS_OREF:
        return 2;
    default:
        return 0;
    }
}

// Unit `i` of a text value as a 32-bit number: 8-bit units sign-extended,
// wide characters unchanged, UTF-16 units zero-extended.
int32_t unitAt(const Variable& v, size_t i) {
    switch (v.m_iType) {
    case Variable::WCHARS:
    case Variable::WCHARS_OREF:
        return static_cast<int32_t>(v.m_wData[i]);
    case Variable::UCHARS:
    case Variable::UCHARS_OREF:
        return static_cast<int32_t>(static_cast<uint16_t>(v.m_uData[i]));
    default:
        return static_cast<int32_t>(static_cast<signed char>(v.m_cData[i]));
    }
}

bool sameText(const Variable& a, const Variable& b) {
    // Lengths are in units of each value's own width, so "abc" has length 3 in all of them and the
    // loop can index both sides alike.
    if (a.m_iLength != b.m_iLength) return false;
    for (size_t i = 0; i < a.m_iLength; ++i)
        if (unitAt(a, i) != unitAt(b, i)) return false;
    return true;
}

// Two nulls are equal, and null differs from any value. Array slots and metatype class names may
// be null, so they are compared through here.
bool sameValue(const Variable* a, const Variable* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->equals(b);
}

std::wstring widenText(const Variable& v) {
    switch (v.m_iType) {
    case Variable::WCHARS:
    case Variable::WCHARS_OREF:
        return v.get_wstring();
    case Variable::UCHARS:
    case Variable::UCHARS_OREF: {
        std::wstring out;
        out.reserve(v.m_iLength);
        // Copies unit by unit, so a surrogate pair stays two wide characters.
        for (size_t i = 0; i < v.m_iLength; ++i) out.push_back(static_cast<wchar_t>(v.m_uData[i]));
        return out;
    }
    default:
        return widenBytes(v.get_string());
    }
}

// Integers as printf's "%ld"/"%d" and pointers as lower-case hexadecimal,
// neither depending on the C locale.
template <typename T>
std::wstring formatNumber(T value, int base = 10) {
    // 32 characters are enough for 64-bit values: a signed decimal takes at most 20, hexadecimal
    // 16. to_chars writes no terminator, so the text is cut at result.ptr.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
    return widenBytes(std::string(buffer, result.ptr));
}

// printf's "%f" without trailing zeros and without a trailing point,
// independent of the C locale: 1.5 -> 1.5, 2.0 -> 2, -0.0 -> -0.
std::wstring formatDouble(double d) {
    char buffer[400];  // the largest double takes 309 digits before the point
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 6);
    std::string text(buffer, result.ptr);
    // 100.0 starts as "100.000000", is trimmed to "100." and then to "100". Looking for the point
    // first keeps the trimming away from text without one, such as "inf".
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return widenBytes(text);
}

std::wstring formatPointer(const wchar_t* label, const void* p) {
    return std::wstring(label) + L"(0x" + formatNumber(reinterpret_cast<uintptr_t>(p), 16) + L")";
}

}  // namespace

// A fresh value owns nothing and holds zero, so it can be destroyed at any moment before a factory
// has filled it in.
Variable::Variable(Type type) : m_iType(type), m_iLength(0), m_bOwnsBuffer(false), m_iScale(0), m_iData(0) {}

Variable::~Variable() {
    // Borrowed data and plain scalars stop here. For the rest the type decides how the data is
    // released, so m_iType must not change while the value owns something.
    if (!m_bOwnsBuffer) return;
    switch (m_iType) {
    case WCHARS:
    case WCHARS_OREF:
        delete[] m_wData;
        break;
    case UCHARS:
    case UCHARS_OREF:
        delete[] m_uData;
        break;
    case BYTES:
    case RAWBYTES:
        delete[] m_bData;
        break;
    case INTEGER_CCHARS:
    case DECIMAL_CCHARS:
    case CCHARS:
    case CCHARS_OREF:
    case DATE:
    case TIME:
    case DATETIME:
        delete[] m_cData;
        break;
    case CORE_OBJECT:
    case TAVOLIST:
    case TAVOREFERENCE:
        zorvocore_decrementReferenceCount(get_core_object());
        break;
    case ARRAY:
        // The slots can be null while the value still counts as owner: persist empties its
        // temporary copy this way after taking the slots over.
        if (m_vData != nullptr) {
            // An array owns its elements, so deleting it deletes the whole tree below. One element
            // must not sit in two owning arrays.
            for (size_t i = 0; i < m_iLength; ++i) delete m_vData[i];
            deleteSlots(m_vData, m_iLength);
        }
        break;
    case METATYPE:
        delete get_metatype_classname();
        break;
    default:
        break;
    }
}

// ---- Scalars ----

Variable* Variable::new_none() { return new Variable(NONE); }
Variable* Variable::new_bool(bool value) { return newScalar(BOOL, value ? 1 : 0); }
// The native number and enum overloads all store an INT64, so 5 made from an int equals 5 made
// from a long long.
Variable* Variable::new_integer(int value) { return newScalar(INT64, value); }
Variable* Variable::new_integer(long value) { return newScalar(INT64, value); }
Variable* Variable::new_integer(long long value) { return newScalar(INT64, value); }
Variable* Variable::new_integer(size_t value) { return newScalar(INT64, static_cast<int64_t>(value)); }
Variable* Variable::new_integer(MetaType value) { return newScalar(INT64, value); }
Variable* Variable::new_integer(TAVOLocale value) { return newScalar(INT64, value); }
Variable* Variable::new_integer(CollectionType value) { return newScalar(INT64, static_cast<int32_t>(value)); }

// Keeps the number as text, neither parsed nor checked, so it may exceed 64 bits. It has a type of
// its own: the text "5" does not equal the INT64 5. Null gives empty text.
Variable* Variable::new_integer(const char* value) {
    return newBuffer(INTEGER_CCHARS, value, textLength(value), COPY_DATA);
}

Variable* Variable::new_decimal(int i, int scale) { return new_decimal(static_cast<long long>(i), scale); }
Variable* Variable::new_decimal(long i, int scale) { return new_decimal(static_cast<long long>(i), scale); }

// Stores the digits and the power of ten separately: 125 with scale -2 is shown as
// decimal(125E-2). equals compares both parts, so 10 with scale 0 and 1 with scale 1 differ
// although they stand for the same amount.
Variable* Variable::new_decimal(long long i, int scale) {
    Variable* v = newScalar(DECIMAL, i);
    v->m_iScale = scale;
    return v;
}

Variable* Variable::new_decimal(const char* p, int scale) {
    Variable* v = newBuffer(DECIMAL_CCHARS, p, textLength(p), COPY_DATA);
    v->m_iScale = scale;
    return v;
}

Variable* Variable::new_double(double d) {
    auto* v = new Variable(DOUBLE);
    v->m_dData = d;
    return v;
}

// ---- Bytes ----

Variable* Variable::new_bytes(const unsigned char* p, size_t len, Mode mode) { return newBuffer(BYTES, p, len, mode); }
Variable* Variable::new_bytes_COPY(const unsigned char* p, size_t len) { return newBuffer(BYTES, p, len, COPY_DATA); }
Variable* Variable::new_bytes_BORROW(const unsigned char* p, size_t len) { return newBuffer(BYTES, p, len, BORROW_DATA); }

Variable* Variable::new_bytes_TRANSFER(const unsigned char* p, size_t len) {
    return newBuffer(BYTES, p, len, TRANSFER_OWNERSHIP);
}

// The locale is added once the buffer has been taken over; if that step throws, newBuffer has
// already freed p.
Variable* Variable::new_rawbytes_TRANSFER(const unsigned char* p, size_t len, TAVOLocale locale) {
    Variable* v = newBuffer(RAWBYTES, p, len, TRANSFER_OWNERSHIP);
    v->m_locale = locale;
    return v;
}

Variable* Variable::new_rawbytes_BORROW(const unsigned char* p, size_t len, TAVOLocale locale) {
    Variable* v = newBuffer(RAWBYTES, p, len, BORROW_DATA);
    v->m_locale = locale;
    return v;
}

// ---- 8-bit text ----

Variable* Variable::new_string(bool isOref, const char* p, size_t len, Mode mode) {
    // The flag changes the kind, not the characters. equals and toString treat the two kinds
    // differently: reference text does not equal plain text with the same characters.
    return newBuffer(isOref ? CCHARS_OREF : CCHARS, p, len, mode);
}
Variable* Variable::new_string(const char* p, size_t len, Mode mode) { return newBuffer(CCHARS, p, len, mode); }
// The stored length leaves out the terminator and the copy has none, so readers must go by
// m_iLength.
Variable* Variable::new_string(const char* p) { return newBuffer(CCHARS, p, textLength(p), COPY_DATA); }
Variable* Variable::new_string(const char* p, size_t len) { return newBuffer(CCHARS, p, len, COPY_DATA); }
Variable* Variable::new_string(const std::string& s) { return newBuffer(CCHARS, s.data(), s.size(), COPY_DATA); }
// Nothing is copied: p must stay valid and unchanged until the value is destroyed or persist has
// made a private copy.
Variable* Variable::new_string_BORROW(const char* p, size_t len) { return newBuffer(CCHARS, p, len, BORROW_DATA); }

Variable* Variable::new_string_TRANSFER(const char* p, size_t len) {
    return newBuffer(CCHARS, p, len, TRANSFER_OWNERSHIP);
}

// ---- Wide text ----

Variable* Variable::new_string(bool isOref, const wchar_t* p, size_t len, Mode mode) {
    return newBuffer(isOref ? WCHARS_OREF : WCHARS, p, len, mode);
}
Variable* Variable::new_string(const wchar_t* p, size_t len, Mode mode) { return newBuffer(WCHARS, p, len, mode); }

// Null gives an empty text; the test is needed because wcslen cannot take a null pointer.
Variable* Variable::new_string(const wchar_t* p) {
    return newBuffer(WCHARS, p, p != nullptr ? std::wcslen(p) : 0, COPY_DATA);
}

Variable* Variable::new_string(const wchar_t* p, size_t len) { return newBuffer(WCHARS, p, len, COPY_DATA); }
Variable* Variable::new_string(const std::wstring& s) { return newBuffer(WCHARS, s.data(), s.size(), COPY_DATA); }
Variable* Variable::new_string_BORROW(const wchar_t* p, size_t len) { return newBuffer(WCHARS, p, len, BORROW_DATA); }

Variable* Variable::new_string_TRANSFER(const wchar_t* p, size_t len) {
    // As with the 8-bit form, p must come from new wchar_t[] and belongs to the value from this
    // call on, even if it throws.
    return newBuffer(WCHARS, p, len, TRANSFER_OWNERSHIP);
}

Variable* Variable::new_string_TRANSFER(bool isOref, const wchar_t* p, size_t len) {
    return newBuffer(isOref ? WCHARS_OREF : WCHARS, p, len, TRANSFER_OWNERSHIP);
}

// ---- UTF-16 text ----

Variable* Variable::new_string(bool isOref, const char16_t* p, size_t len, Mode mode) {
    return newBuffer(isOref ? UCHARS_OREF : UCHARS, p, len, mode);
}
Variable* Variable::new_string(const char16_t* p, size_t len, Mode mode) { return newBuffer(UCHARS, p, len, mode); }

Variable* Variable::new_string(const char16_t* p) {
    // The length counts 16-bit units up to the terminator, so a surrogate pair counts as two.
    return newBuffer(UCHARS, p, p != nullptr ? std::char_traits<char16_t>::length(p) : 0, COPY_DATA);
}

Variable* Variable::new_string(const char16_t* p, size_t len) { return newBuffer(UCHARS, p, len, COPY_DATA); }
Variable* Variable::new_string(const std::u16string& s) { return newBuffer(UCHARS, s.data(), s.size(), COPY_DATA); }

Variable* Variable::new_string_BORROW(const char16_t* p, size_t len) {
    return newBuffer(UCHARS, p, len, BORROW_DATA);
}

Variable* Variable::new_string_TRANSFER(const char16_t* p, size_t len) {
    return newBuffer(UCHARS, p, len, TRANSFER_OWNERSHIP);
}

Variable* Variable::new_string_TRANSFER(bool isOref, const char16_t* p, size_t len) {
    return newBuffer(isOref ? UCHARS_OREF : UCHARS, p, len, TRANSFER_OWNERSHIP);
}

// ---- Arrays ----

Variable* Variable::new_array(size_t len) {
    auto v = std::make_unique<Variable>(ARRAY);
    // If this throws, the unique_ptr deletes a value that does not own anything yet. Length and
    // ownership are set after the slots exist.
    v->m_vData = newSlots(len);
    v->m_iLength = len;
    v->m_bOwnsBuffer = true;
    return v.release();
}

// Takes over len elements, first included. The caller must pass exactly that many, each typed as
// Variable*: a bare 0 or NULL may be read wrongly as a variadic argument. With len 0 no argument
// is read or taken over.
Variable* Variable::new_array(size_t len, Variable* first, ...) {
    va_list args;
    va_start(args, first);
    Variable* v = nullptr;
    try {
        v = new_array(len);
    } catch (...) {
        // The elements were handed over: do not leak them.
        if (len != 0) {
            // va_arg has not been used yet at this point, so the loop can still walk the whole
            // argument list from the second element.
            delete first;
            for (size_t i = 1; i < len; ++i) delete va_arg(args, Variable*);
        }
        va_end(args);
        throw;
    }
    if (len != 0) {
        v->m_vData[0] = first;
        for (size_t i = 1; i < len; ++i) v->m_vData[i] = va_arg(args, Variable*);
    }
    va_end(args);
    return v;
}

// ---- Objects ----

Variable* Variable::new_core_object(CoreObject* p, Mode mode) { return newCounted(CORE_OBJECT, p, mode); }
// The overloads without a mode add a reference and leave the caller's alone; the TRANSFER ones
// take the caller's over, so it must not release it again.
Variable* Variable::new_core_object(CoreObject* p) { return newCounted(CORE_OBJECT, p, COPY_DATA); }
Variable* Variable::new_core_object_TRANSFER(CoreObject* p) { return newCounted(CORE_OBJECT, p, TRANSFER_OWNERSHIP); }
Variable* Variable::new_tavolist(CoreObject* pList, Mode mode) { return newCounted(TAVOLIST, pList, mode); }
Variable* Variable::new_tavolist(CoreObject* pList) { return newCounted(TAVOLIST, pList, COPY_DATA); }
Variable* Variable::new_tavolist_TRANSFER(CoreObject* pList) { return newCounted(TAVOLIST, pList, TRANSFER_OWNERSHIP); }

Variable* Variable::new_tavoreference(CoreObject* pReference, Mode mode) {
    return newCounted(TAVOREFERENCE, pReference, mode);
}

Variable* Variable::new_tavoreference(CoreObject* pReference) {
    return newCounted(TAVOREFERENCE, pReference, COPY_DATA);
}

Variable* Variable::new_tavoreference_TRANSFER(CoreObject* pReference) {
    return newCounted(TAVOREFERENCE, pReference, TRANSFER_OWNERSHIP);
}

// Holds a bare pointer without owning it: the object is neither counted nor freed here, and clones
// share the same pointer.
Variable* Variable::new_extension_object(void* p) {
    auto* v = new Variable(EXT_OBJECT);
    v->m_pData = p;
    return v;
}

// ---- Dates and times ----

Variable* Variable::new_datetime_common(const char* p, size_t length, Type type, Mode mode) {
    return newBuffer(type, p, length, mode);
}

Variable* Variable::new_date(const char* p, Mode mode) { return new_datetime_common(p, textLength(p), DATE, mode); }
Variable* Variable::new_date_COPY(const char* p) { return new_date(p, COPY_DATA); }
Variable* Variable::new_date_BORROW(const char* p) { return new_date(p, BORROW_DATA); }
Variable* Variable::new_date_TRANSFER(const char* p) { return new_date(p, TRANSFER_OWNERSHIP); }
Variable* Variable::new_time(const char* p, Mode mode) { return new_datetime_common(p, textLength(p), TIME, mode); }
Variable* Variable::new_time_COPY(const char* p) { return new_time(p, COPY_DATA); }
Variable* Variable::new_time_BORROW(const char* p) { return new_time(p, BORROW_DATA); }
Variable* Variable::new_time_TRANSFER(const char* p) { return new_time(p, TRANSFER_OWNERSHIP); }

Variable* Variable::new_datetime(const char* p, Mode mode) {
    return new_datetime_common(p, textLength(p), DATETIME, mode);
}

Variable* Variable::new_datetime_COPY(const char* p) { return new_datetime(p, COPY_DATA); }
Variable* Variable::new_datetime_BORROW(const char* p) { return new_datetime(p, BORROW_DATA); }
Variable* Variable::new_datetime_TRANSFER(const char* p) { return new_datetime(p, TRANSFER_OWNERSHIP); }

// ---- Metatypes ----

Variable* Variable::new_metatype(MetaType metatype, Variable* classname) {
    // Takes charge of classname before the allocation, so it is deleted if new throws. On success
    // release() hands it to the new value, whose destructor deletes it.
    std::unique_ptr<Variable> owned(classname);
    auto* v = new Variable(METATYPE);
    v->m_MetaType = metatype;
    v->m_pData = owned.release();
    v->m_bOwnsBuffer = true;
    return v;
}

Variable* Variable::new_metatype(MetaType metatype) { return new_metatype(metatype, nullptr); }

// ---- Operations ----

bool Variable::is_empty() const {
    if (m_iType == NONE) return true;
    // Zero and false count as values, not as empty. An array with slots is not empty even if all
    // of them are null.
    return (isBufferKind(m_iType) || m_iType == ARRAY) && m_iLength == 0;
}

// The new value passes to the array and the previous one to the caller, who must delete it. Null
// comes back both for an empty slot and for a refused call; after a refusal new_value still
// belongs to the caller, so check type and index beforehand where it matters.
Variable* Variable::set_array_item(size_t index, Variable* new_value) {
    if (m_iType != ARRAY || index >= m_iLength) return nullptr;
    Variable* previous = m_vData[index];
    m_vData[index] = new_value;
    return previous;
}

// A shallow view for short use: it shares the source's buffer, slots or object, adds no reference
// and owns nothing. The source must outlive it unless persist is called first.
Variable* Variable::make_clone_BORROW() const {
    auto* v = new Variable(m_iType);
    v->m_iLength = m_iLength;
    v->m_iScale = m_iScale;
    // Copies whatever the data member holds, pointer or number. This relies on the data members
    // sharing their storage, as persist does too.
    v->m_iData = m_iData;
    return v;
}

Variable* Variable::make_clone_COPY() const {
    if (m_iType == ARRAY) {
        // The slots start as null, so if cloning an element throws, the unique_ptr can delete the
        // half-filled array. Null slots stay null in the copy.
        std::unique_ptr<Variable> v(new_array(m_iLength));
        for (size_t i = 0; i < m_iLength; ++i)
            if (m_vData[i] != nullptr) v->m_vData[i] = m_vData[i]->make_clone_COPY();
        return v.release();
    }
    auto v = std::make_unique<Variable>(m_iType);
    v->m_iLength = m_iLength;
    v->m_iScale = m_iScale;
    if (isBufferKind(m_iType)) {
        copyBufferInto(*v, *this);
    } else if (m_iType == METATYPE) {
        Variable* classname = get_metatype_classname();
        v->m_pData = classname != nullptr ? classname->make_clone_COPY() : nullptr;
    } else {
        v->m_iData = m_iData;
        // The pointer is shared, so the clone needs a reference of its own to give back when it is
        // destroyed.
        if (isCountedKind(m_iType) && m_pData != nullptr) get_core_object()->increment_reference_count();
    }
    // Set last: had copying the buffer thrown before this, the unfinished clone would own nothing.
    // For scalars the flag has no effect, as the destructor has no case for them.
    v->m_bOwnsBuffer = true;
    return v.release();
}

// Makes the value independent of borrowed memory. Data it owns already is kept, so a second call
// does no further copying, though owned arrays and metatypes still pass the call on to what they
// hold.
void Variable::persist() {
    if (m_iType == ARRAY) {
        if (!m_bOwnsBuffer) {
            // A borrowed view of another array: take deep copies of its elements.
            std::unique_ptr<Variable> copy(make_clone_COPY());
            m_vData = copy->m_vData;
            // Clearing the pointer stops the temporary from deleting the elements just taken over.
            // The clone is complete before this value changes, so an exception leaves it as it
            // was.
            copy->m_vData = nullptr;
            m_bOwnsBuffer = true;
        } else {
            // An array can own its slots while an element in them only borrows its data, so each
            // one is asked in turn.
            for (size_t i = 0; i < m_iLength; ++i)
                if (m_vData[i] != nullptr) m_vData[i]->persist();
        }
        return;
    }
    if (m_iType == METATYPE) {
        Variable* classname = get_metatype_classname();
        if (!m_bOwnsBuffer) {
            // A borrowed metatype shares the class name with its source. It gets its own copy
            // before ownership is set, as the destructor will delete it.
            m_pData = classname != nullptr ? classname->make_clone_COPY() : nullptr;
            m_bOwnsBuffer = true;
        } else if (classname != nullptr) {
            classname->persist();
        }
        return;
    }
    if (m_bOwnsBuffer) return;
    if (isBufferKind(m_iType)) {
        // The temporary does not own its buffer, so its destructor leaves it alone and the pointer
        // can be moved over. If the copy throws, this value still has its borrowed data.
        Variable copy(m_iType);
        copyBufferInto(copy, *this);
        m_iData = copy.m_iData;
        m_bOwnsBuffer = true;
    } else if (isCountedKind(m_iType)) {
        if (m_pData != nullptr) get_core_object()->increment_reference_count();
        m_bOwnsBuffer = true;
    }
}

// Text is compared by content across widths; other values must agree in type first, so the BOOL
// true and the INT64 1 differ. Who owns the data plays no part.
bool Variable::equals(const Variable* variable) const {
    if (variable == nullptr) return false;
    const Variable& other = *variable;
    // Text is settled before the type check, since a CCHARS and a WCHARS value with the same
    // characters should match. If either side is text, both must be in the same group.
    const int group = textGroup(m_iType);
    if (group != 0 || textGroup(other.m_iType) != 0)
        return group == textGroup(other.m_iType) && sameText(*this, other);
    if (m_iType != other.m_iType || m_iLength != other.m_iLength) return false;
    switch (m_iType) {
    case NONE:
        return true;
    case BOOL:
    case INT64:
    case EXT_OBJECT:
    case CORE_OBJECT:
    case TAVOLIST:
    case TAVOREFERENCE:
        // Objects are equal when they are the same object; their contents are not looked at.
        return m_iData == other.m_iData;
    case INTEGER_CCHARS:
    case DATE:
    case TIME:
    case DATETIME:
        return sameBytes(m_cData, other.m_cData, m_iLength);
    case DOUBLE:
        return m_dData == other.m_dData;  // false for NaN, true for 0.0 and -0.0
    case DECIMAL:
        return m_iScale == other.m_iScale && m_iData == other.m_iData;
    case DECIMAL_CCHARS:
    case BYTES:
    case RAWBYTES:
        // Scale and digits must both match, so the decimal texts "1.0" and "1.00" differ even with
        // the same scale.
        return m_iScale == other.m_iScale && sameBytes(m_bData, other.m_bData, m_iLength);
    case ARRAY:
        // Order counts, and nested arrays are compared recursively. The lengths were found equal
        // above, so one index fits both.
        for (size_t i = 0; i < m_iLength; ++i)
            if (!sameValue(m_vData[i], other.m_vData[i])) return false;
        return true;
    case METATYPE:
        return m_MetaType == other.m_MetaType &&
               sameValue(get_metatype_classname(), other.get_metatype_classname());
    default:
        return false;
    }
}

// Compares without building a Variable. The length ends at the first NUL, so a value that contains
// a NUL unit does not match.
bool Variable::equals(const char* string_to_be_compared) const {
    if (string_to_be_compared == nullptr || !is_string()) return false;
    const size_t length = std::strlen(string_to_be_compared);
    if (length != m_iLength) return false;
    for (size_t i = 0; i < length; ++i) {
        const signed char byte = static_cast<signed char>(string_to_be_compared[i]);
        switch (m_iType) {
        case CCHARS:
            if (m_cData[i] != string_to_be_compared[i]) return false;
            break;
        case WCHARS:
            // The byte is sign-extended as in unitAt, so both forms of equals agree on wide text.
            if (static_cast<int32_t>(m_wData[i]) != static_cast<int32_t>(byte)) return false;
            break;
        default:  // UCHARS: the byte sign-extended to 16 bits
            if (static_cast<uint16_t>(m_uData[i]) != static_cast<uint16_t>(static_cast<int16_t>(byte))) return false;
            break;
        }
    }
    return true;
}

// Text for display, not for reading back: strings are neither quoted nor escaped, byte contents
// are left out, and kinds without a case, such as METATYPE, give "unknown".
std::wstring Variable::toString() const {
    switch (m_iType) {
    case NONE:
        return L"void";
    case BOOL:
        return m_iData != 0 ? L"true" : L"false";
    case INT64:
        return formatNumber(m_iData);
    case INTEGER_CCHARS:
    case CCHARS:
    case WCHARS:
    case UCHARS:
        return widenText(*this);
    case DOUBLE:
        return formatDouble(m_dData);
    case DECIMAL:
        return L"decimal(" + formatNumber(m_iData) + L"E" + formatNumber(m_iScale) + L")";
    case DECIMAL_CCHARS:
        return L"decimal(" + widenText(*this) + L"E" + formatNumber(m_iScale) + L")";
    case BYTES:
        return L"bytes(...)";
    case CCHARS_OREF:
    case WCHARS_OREF:
    case UCHARS_OREF:
        return L"oref(" + widenText(*this) + L")";
    case EXT_OBJECT:
        return formatPointer(L"ext_object", m_pData);
    case CORE_OBJECT:
        return formatPointer(L"core_object", m_pData);
    case TAVOLIST:
        return formatPointer(L"tavolist", m_pData);
    case TAVOREFERENCE:
        return formatPointer(L"tavoreference", m_pData);
    case ARRAY: {
        std::wstring text;
        // Elements are joined by commas without brackets, so nesting is lost: 1 followed by an
        // array of 2 and 3 gives "1,2,3". An empty array gives an empty text and a null slot
        // "null".
        for (size_t i = 0; i < m_iLength; ++i) {
            if (i != 0) text += L',';
            text += m_vData[i] != nullptr ? m_vData[i]->toString() : L"null";
        }
        return text;
    }
    case DATE:
        return L"date(" + widenText(*this) + L")";
    case TIME:
        return L"time(" + widenText(*this) + L")";
    case DATETIME:
        return L"datetime(" + widenText(*this) + L")";
    case RAWBYTES:
        return L"rawbytes(...)";
    default:
        return L"unknown";
    }
}

}  // namespace zorvo
