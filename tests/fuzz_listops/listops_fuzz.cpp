// Fuzz entry point of the exported list operations: the bytes choose a run
// of zorvocore_executeTAVOList calls on up to three lists (creation from
// bytes or empty, with a locale and the compact-double flag; adding and
// replacing values of every Variable kind; reading with every MetaType;
// removing, clearing, counting, comparing, printing, copying out). After
// every call each list's bytes must still walk as whole items, its count
// must match the items walked, an edit must have kept every item it did not
// touch, and a call that failed must have left the list as it was and
// recorded a known error.
//
// The input, byte by byte: the two output options, then steps until the
// input ends (at most kMaxSteps). A step is an operation byte (low nibble:
// the operation, the bits above: the list slot) followed by what the
// operation needs; every reader below takes what it needs in order and
// reads 0 past the end. tests/data/listops/make_seeds.py writes seeds in
// this form.

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CoreOption.h"
#include "DBList.h"
#include "TAVOList.h"
#include "zorvocore/zorvocore.h"
#include "FuzzCheck.h"

using namespace zorvo;

namespace {

// A broken invariant stops the fuzzer at once, with the input.
using Owned = std::unique_ptr<Variable>;

// The operation codes as plain numbers: fuzz bytes choose them, and the
// checks compare and switch on them.
enum Op : int {
    NEW = static_cast<int>(TAVOListCode::NEW),
    GET = static_cast<int>(TAVOListCode::GET),
    ADD = static_cast<int>(TAVOListCode::ADD),
    SET = static_cast<int>(TAVOListCode::SET),
    REMOVE = static_cast<int>(TAVOListCode::REMOVE),
    CLEAR = static_cast<int>(TAVOListCode::CLEAR),
    COUNT = static_cast<int>(TAVOListCode::COUNT),
    SIZE = static_cast<int>(TAVOListCode::SIZE),
    EQUALS = static_cast<int>(TAVOListCode::EQUALS),
    TO_STRING = static_cast<int>(TAVOListCode::TO_STRING),
    GET_BUFFER = static_cast<int>(TAVOListCode::GET_BUFFER),
    COMPACT_DOUBLE = static_cast<int>(TAVOListCode::COMPACT_DOUBLE),
    LOCALE = static_cast<int>(TAVOListCode::LOCALE),
};

constexpr int kMaxSteps = 48;
constexpr int kMaxDepth = 3;
// A list beyond this is cleared, so that long texts cannot pile up.
constexpr size_t kMaxListBytes = 1u << 20;

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_size == 0; }
    uint8_t byte() {
        if (m_size == 0) return 0;
        --m_size;
        return *m_data++;
    }
    uint64_t word(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
        return v;
    }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n && !empty(); ++i) out.push_back(byte());
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// A CoreObject that is no list, for the kinds that carry one.
struct Stranger : CoreObject {};
int g_hostObject;

const TAVOLocale kLocales[] = {Unicode, ASCII, UTF_8,  iso8859_2, iso8859_7, iso8859_12,
                               LatinT,  CP874, CP1251, CP1252,    CP1255,    Latin10};

// A locale from the table, or now and then any 32-bit value at all.
int64_t localeOf(Input& in) {
    const uint8_t b = in.byte();
    if (b < 240) return kLocales[b % (sizeof kLocales / sizeof kLocales[0])];
    return static_cast<int32_t>(in.word(4));
}

// Lengths near the item header boundaries (in bytes, UTF-16 units and
// four-byte characters) as well as short ones.
size_t lengthOf(Input& in) {
    static const size_t boundaries[] = {63,   64,    126,   127,   128,   252,   253,   254,
                                        255,  4096,  16383, 16384, 32767, 32768, 65534, 65535};
    const uint8_t b = in.byte();
    if (b < 224) return b % 32;
    return boundaries[b % 16];
}

int scaleOf(Input& in) {
    static const int wide[] = {127, 128, -128, -129, 4095, 4096, -4096, -5000, INT_MAX, INT_MIN};
    const uint8_t b = in.byte();
    if (b < 128) return b - 64;
    return wide[b % 10];
}

// One character of a class the writers treat differently.
uint32_t characterOf(Input& in) {
    static const uint32_t codePage[] = {0x141, 0x3B1, 0x5D0, 0xE01, 0x20AC, 0x410, 0x2018, 0xFFFD};
    const uint8_t kind = in.byte(), b = in.byte();
    switch (kind % 10) {
    case 0: return 0x20 + b % 95;                  // ASCII
    case 1: return 0x80 + b % 128;                 // Latin-1 beyond ASCII
    case 2: return codePage[b % 8];                // in some code pages only
    case 3: return 0x10000 + (b << 12) % 0x100000; // above U+FFFF
    case 4: return 0xD800 + b;                     // high surrogate
    case 5: return 0xDC00 + b;                     // low surrogate
    case 6: return b % 32;                         // controls and NUL
    case 7: return 0x100 + b * 0xFF;               // elsewhere in the BMP
    case 8: return b & 1 ? 0x110000 + b : 0xFFFFFFFFu;  // beyond Unicode
    default: return 0xFFFE + (b & 1);
    }
}

// A pattern of a few characters repeated to the chosen length, so that a
// few input bytes can make a long text.
std::vector<uint32_t> charactersOf(Input& in) {
    const size_t length = lengthOf(in);
    std::vector<uint32_t> pattern(1 + in.byte() % 6);
    for (uint32_t& c : pattern) c = characterOf(in);
    std::vector<uint32_t> out(length);
    for (size_t i = 0; i < length; ++i) out[i] = pattern[i % pattern.size()];
    return out;
}

std::wstring wideOf(Input& in) {
    std::wstring out;
    for (uint32_t c : charactersOf(in)) out += static_cast<wchar_t>(c);
    return out;
}

// UTF-16 units: characters above U+FFFF as pairs, beyond Unicode as U+FFFF.
std::u16string utf16Of(Input& in) {
    std::u16string out;
    for (uint32_t c : charactersOf(in)) {
        if (c > 0x10FFFF) {
            out += u'\uFFFF';
        } else if (c > 0xFFFF) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// 8-bit text from a byte pattern; `alphabet` narrows it to number text.
std::string narrowOf(Input& in, const char* alphabet = nullptr) {
    const size_t length = lengthOf(in);
    std::string pattern(1 + in.byte() % 6, '\0');
    for (char& c : pattern) {
        const uint8_t b = in.byte();
        c = alphabet != nullptr ? alphabet[b % std::strlen(alphabet)] : static_cast<char>(b);
    }
    std::string out(length, '\0');
    for (size_t i = 0; i < length; ++i) out[i] = pattern[i % pattern.size()];
    return out;
}

struct Lists {
    Owned slot[3];  // TAVOLIST values made by NEW or GET, or null
    CoreObject* handle(int i) const { return slot[i] != nullptr ? slot[i]->get_core_object() : nullptr; }
};

Variable* makeValue(Input& in, const Lists& lists, int depth) {
    static const char digits[] = "0123456789000000-+.E";
    const uint8_t kind = in.byte();
    switch (kind % 26) {
    case 0: return nullptr;
    case 1: return Variable::new_none();
    case 2: return Variable::new_bool(kind & 0x80);
    case 3: return Variable::new_integer(static_cast<long long>(in.word(8)));
    case 4: return Variable::new_integer(narrowOf(in, digits).c_str());
    case 5: {
        const uint64_t bits = in.word(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return Variable::new_double(d);
    }
    case 6: {
        const auto mantissa = static_cast<long long>(in.word(8) >> (in.byte() % 64));
        return Variable::new_decimal(mantissa, scaleOf(in));
    }
    case 7: {
        const std::string text = narrowOf(in, digits);
        return Variable::new_decimal(text.c_str(), scaleOf(in));
    }
    case 8: {
        const std::string b = narrowOf(in);
        return Variable::new_bytes_COPY(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    }
    case 9:
    case 10: {
        const std::string text = narrowOf(in);
        return Variable::new_string(kind % 26 == 10, text.data(), text.size(), Variable::COPY_DATA);
    }
    case 11:
    case 12:
    case 25: {
        const std::wstring text = wideOf(in);
        return Variable::new_string(kind % 26 == 12, text.data(), text.size(), Variable::COPY_DATA);
    }
    case 13:
    case 14: {
        const std::u16string text = utf16Of(in);
        return Variable::new_string(kind % 26 == 14, text.data(), text.size(), Variable::COPY_DATA);
    }
    case 15: return Variable::new_extension_object(&g_hostObject);
    case 16: return Variable::new_core_object_TRANSFER(new Stranger);
    case 17: {
        const size_t n = depth < kMaxDepth ? in.byte() % 5 : 0;
        Owned array(Variable::new_array(n));
        for (size_t i = 0; i < n; ++i) array->set_array_item(i, makeValue(in, lists, depth + 1));
        return array.release();
    }
    case 18: {
        // One of the lists (this one too), or a value whose object is no list.
        const int which = in.byte() % 4;
        if (which == 3 || lists.slot[which] == nullptr) return Variable::new_tavolist_TRANSFER(new Stranger);
        return lists.slot[which]->make_clone_COPY();
    }
    case 19: return Variable::new_tavoreference_TRANSFER(new Stranger);
    case 20:
    case 21:
    case 22: {
        static const Variable::Type kinds[] = {Variable::DATE, Variable::TIME, Variable::DATETIME};
        const std::string text = narrowOf(in);
        return Variable::new_datetime_common(text.data(), text.size(), kinds[kind % 26 - 20], Variable::COPY_DATA);
    }
    case 23: {
        const std::string b = narrowOf(in);
        auto* copy = new unsigned char[b.size()];
        std::memcpy(copy, b.data(), b.size());
        return Variable::new_rawbytes_TRANSFER(copy, b.size(), static_cast<TAVOLocale>(localeOf(in)));
    }
    default: return Variable::new_metatype(static_cast<MetaType>(in.byte() % 22));
    }
}

// An index: mostly near the list's positions, now and then one far outside
// the int range, of another kind, or none at all.
Owned indexOf(Input& in, const TAVOList& list) {
    const size_t count = list.count();
    // Each fails at once. INT_MAX does so only when padding up to it cannot
    // fit: a list of one-byte items padded to INT_MAX is a legal 2 GB list,
    // which a fuzzer run must not allocate, so INT_MAX + 1 then takes its place.
    const int64_t intMax = list.size() >= count + 2 ? int64_t{INT_MAX} : int64_t{INT_MAX} + 1;
    const int64_t far[] = {-1,        intMax, int64_t{INT_MAX} + 1, (int64_t{1} << 32) + 1,
                           -(int64_t{1} << 32) + 1, INT64_MAX, INT64_MIN, int64_t{INT_MAX} + 8};
    const uint8_t b = in.byte();
    if (b < 200) return Owned(Variable::new_integer(static_cast<long long>(b % (count + 4))));
    if (b < 248) return Owned(Variable::new_integer(static_cast<long long>(far[b % 8])));
    if (b < 252) return Owned(Variable::new_string("2"));
    return nullptr;
}

Owned newArguments(Input& in, const Lists& lists) {
    const uint8_t f = in.byte();
    switch (f % 4) {
    case 0: return nullptr;
    case 1: {
        // Initial bytes: another list's, cut short or not, or from the input.
        std::vector<uint8_t> bytes;
        const uint8_t source = in.byte();
        const CoreObject* other = lists.handle((source >> 1) % 3);
        if ((source & 1) && other != nullptr) {
            const auto* list = static_cast<const TAVOList*>(other);
            if (list->data() != nullptr) bytes.assign(list->data(), list->data() + list->size());
            bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), (source >> 3) & 3));
        } else {
            bytes = in.bytes(in.byte());
        }
        Variable* initial = (f & 4) && bytes.empty() ? Variable::new_none()
                                                     : Variable::new_bytes_COPY(bytes.data(), bytes.size());
        Variable* locale = (f & 8) ? nullptr : Variable::new_integer(static_cast<long long>(localeOf(in)));
        Variable* compact = (f & 16) ? Variable::new_none() : Variable::new_bool(in.byte() & 1);
        return Owned(Variable::new_array(3, initial, locale, compact));
    }
    case 2: {
        const int which = (f >> 2) % 3;
        Variable* source = lists.slot[which] != nullptr ? lists.slot[which]->make_clone_COPY() : nullptr;
        return Owned(Variable::new_array(3, source, nullptr, (f & 32) ? Variable::new_none() : nullptr));
    }
    default:
        // Malformed creation arguments of several shapes.
        switch ((f >> 2) % 5) {
        case 0: return Owned(Variable::new_array(2, Variable::new_none(), Variable::new_none()));
        case 1: return Owned(Variable::new_integer(1));
        case 2: return Owned(Variable::new_array(3, Variable::new_string("0304"), nullptr, nullptr));
        case 3: return Owned(Variable::new_array(3, nullptr, Variable::new_bool(true), nullptr));
        default: return Owned(Variable::new_array(3, nullptr, nullptr, Variable::new_integer(1)));
        }
    }
}

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const TAVOList& list) {
    if (list.data() == nullptr) return {};
    return Bytes(list.data(), list.data() + list.size());
}

// The items of whole-item bytes, each as its own bytes.
std::vector<Bytes> itemsOf(const Bytes& bytes) {
    std::vector<Bytes> items;
    for (int offset = 0; static_cast<size_t>(offset) < bytes.size();) {
        const int next = DBList::next(bytes.data(), offset, bytes.size());
        check(next > offset);
        items.emplace_back(bytes.begin() + offset, bytes.begin() + next);
        offset = next;
    }
    return items;
}

// What a successful edit did to the items around it: ADD appends, REMOVE
// takes out exactly the item at `position`, SET replaces it by the new
// items (or pads with undefined items up to it) and keeps every other item.
void checkEdit(int code, int64_t position, const Bytes& beforeBytes, const Bytes& afterBytes) {
    const std::vector<Bytes> before = itemsOf(beforeBytes), after = itemsOf(afterBytes);
    const size_t p = static_cast<size_t>(position - 1);
    auto same = [&](size_t from, size_t to, size_t count) {
        for (size_t i = 0; i < count; ++i) check(before[from + i] == after[to + i]);
    };
    if (code == ADD) {
        check(after.size() >= before.size());
        same(0, 0, before.size());
    } else if (code == REMOVE) {
        check(position >= 1 && p < before.size() && after.size() + 1 == before.size());
        same(0, 0, p);
        same(p + 1, p, before.size() - p - 1);
    } else if (p < before.size()) {  // SET in place
        check(after.size() + 1 >= before.size());
        const size_t added = after.size() + 1 - before.size();
        same(0, 0, p);
        same(p + 1, p + added, before.size() - p - 1);
    } else {  // SET beyond the count
        check(after.size() >= p);
        same(0, 0, before.size());
        for (size_t i = before.size(); i < p; ++i) check(after[i] == Bytes{1});
    }
}

// The list's bytes walk as whole items, as many as it counts, and (when
// `copy` is set) the exported copy of them is the same.
void checkWhole(CoreObject* handle, bool copyToo) {
    const auto& list = *static_cast<const TAVOList*>(handle);
    const byte* bytes = list.data();
    const size_t size = list.size();
    check(bytes != nullptr || size == 0);
    size_t items = 0;
    for (int offset = 0; static_cast<size_t>(offset) < size; ++items) {
        const int next = DBList::next(bytes, offset, size);
        check(next > offset);
        offset = next;
    }
    check(items == list.count());
    check(DBList::isList(bytes, size));
    if (!copyToo) return;
    Owned copy(zorvocore_executeTAVOList(TAVOListCode::GET_BUFFER, handle, NONE, nullptr, nullptr));
    check(copy != nullptr && copy->get_type() == Variable::BYTES && copy->get_length() == size);
    check(size == 0 || std::memcmp(copy->get_bytes(), bytes, size) == 0);
}

// A failed call returns null with a code of the library's table recorded.
void checkFailure(const Variable* result) {
    if (result != nullptr) return;
    const int code = zorvocore_getLastError()->errorCode;
    check(code >= 1000 && code <= 1047);
}

// One operation on the list in one slot; returns that slot.
int step(Input& in, Lists& lists) {
    const uint8_t op = in.byte();
    const int slot = (op >> 4) % 3;
    CoreObject* handle = lists.handle(slot);
    const int code = op & 15;
    if (code != NEW && code != 13 && code != 14 && handle == nullptr) return slot;
    const Bytes before = handle != nullptr ? bytesOf(*static_cast<TAVOList*>(handle)) : Bytes();
    bool mutating = false;
    int edit = -1;
    int64_t position = 0;
    Owned result;
    switch (code) {
    case NEW: {
        Owned args = newArguments(in, lists);
        result.reset(zorvocore_executeTAVOList(TAVOListCode::NEW, nullptr, NONE, nullptr, args.get()));
        checkFailure(result.get());
        if (result != nullptr) {
            check(result->get_type() == Variable::TAVOLIST);
            lists.slot[slot] = std::move(result);
        }
        return slot;
    }
    case GET: {
        Owned index = indexOf(in, *static_cast<TAVOList*>(handle));
        const auto meta = static_cast<MetaType>(static_cast<int>(in.byte() % 24) - 1);
        result.reset(zorvocore_executeTAVOList(TAVOListCode::GET, handle, meta, index.get(), nullptr));
        checkFailure(result.get());
        // A list read out of a list may take a free slot.
        if (result != nullptr && result->get_type() == Variable::TAVOLIST) {
            const int free = (slot + 1) % 3;
            if (lists.slot[free] == nullptr) lists.slot[free] = std::move(result);
        }
        return slot;
    }
    case ADD:
    case 15: {
        Owned value(makeValue(in, lists, 0));
        result.reset(zorvocore_executeTAVOList(TAVOListCode::ADD, handle, NONE, nullptr, value.get()));
        mutating = true;
        edit = ADD;
        break;
    }
    case SET: {
        Owned index = indexOf(in, *static_cast<TAVOList*>(handle));
        Owned value(makeValue(in, lists, 0));
        result.reset(zorvocore_executeTAVOList(TAVOListCode::SET, handle, NONE, index.get(), value.get()));
        mutating = true;
        edit = SET;
        position = index != nullptr ? index->get_int64() : 0;
        break;
    }
    case REMOVE: {
        Owned index = indexOf(in, *static_cast<TAVOList*>(handle));
        result.reset(zorvocore_executeTAVOList(TAVOListCode::REMOVE, handle, NONE, index.get(), nullptr));
        mutating = true;
        edit = REMOVE;
        position = index != nullptr ? index->get_int64() : 0;
        break;
    }
    case EQUALS: {
        const uint8_t b = in.byte();
        Owned other(b % 5 < 3 && lists.slot[b % 5] != nullptr ? lists.slot[b % 5]->make_clone_COPY()
                    : b % 5 == 3                              ? Variable::new_string(L"abc")
                                                              : nullptr);
        result.reset(zorvocore_executeTAVOList(TAVOListCode::EQUALS, handle, NONE, nullptr, other.get()));
        if (result != nullptr) check(result->get_type() == Variable::BOOL);
        break;
    }
    case 13: {
        // Codes outside the family.
        const int unknown = in.byte() & 1 ? -1 : 13 + in.byte();
        result.reset(zorvocore_executeTAVOList(static_cast<TAVOListCode>(unknown), handle, NONE, nullptr, nullptr));
        check(result == nullptr && zorvocore_getLastError()->errorCode == ERROR_UNSUPPORTED);
        return slot;
    }
    case 14: {
        const uint8_t b = in.byte();
        CoreOption::set_BORROW_BUFFER_ELEMENTS(b & 1);
        CoreOption::set_CHAR16_OUT(b & 2);
        return slot;
    }
    default:  // CLEAR, COUNT, SIZE, TO_STRING, GET_BUFFER, COMPACT_DOUBLE, LOCALE
        result.reset(zorvocore_executeTAVOList(static_cast<TAVOListCode>(code), handle, NONE, nullptr, nullptr));
        check(result != nullptr || code == TO_STRING);
        if (code == COUNT) check(result->get_int64() == static_cast<int64_t>(static_cast<TAVOList*>(handle)->count()));
        if (code == SIZE) check(result->get_int64() == static_cast<int64_t>(static_cast<TAVOList*>(handle)->size()));
        if (code == CLEAR) check(static_cast<TAVOList*>(handle)->count() == 0);
        break;
    }
    checkFailure(result.get());
    // A call that failed leaves the list exactly as it was.
    if (mutating && result == nullptr) check(bytesOf(*static_cast<TAVOList*>(handle)) == before);
    if (result != nullptr && edit >= 0) checkEdit(edit, position, before, bytesOf(*static_cast<TAVOList*>(handle)));
    return slot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t options = in.byte();
    CoreOption::set_BORROW_BUFFER_ELEMENTS(options & 1);
    CoreOption::set_CHAR16_OUT(options & 2);
    Lists lists;
    for (int i = 0; i < kMaxSteps && !in.empty(); ++i) {
        const int touched = step(in, lists);
        for (int s = 0; s < 3; ++s) {
            CoreObject* handle = lists.handle(s);
            if (handle == nullptr) continue;
            checkWhole(handle, s == touched);
            if (static_cast<TAVOList*>(handle)->size() > kMaxListBytes)
                Owned(zorvocore_executeTAVOList(TAVOListCode::CLEAR, handle, NONE, nullptr, nullptr));
        }
    }
    CoreOption::set_BORROW_BUFFER_ELEMENTS(false);
    CoreOption::set_CHAR16_OUT(false);
    return 0;
}
