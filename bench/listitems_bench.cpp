// Throughput of the list item codec. Each group measures the codec, msgpack-c
// on the same values, and memcpy of the encoded bytes as the floor, so the
// results read as ratios: mixed lists of 10, 1,000 and 100,000 items in
// items/s (a flat rate across the three shows linear growth), a 1 MB text
// item in bytes/s. Lists are written through ListWriter into a reused buffer,
// as msgpack-c packs into a reused sbuffer; msgpack-c's unpacking is measured
// both with a zone per object and with one zone reused, and the faster is the
// peer. The natural decoding into Variables is measured beside the raw
// reading it builds on.

#include <benchmark/benchmark.h>
#include <msgpack.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CoreOption.h"
#include "DBList.h"
#include "ListWriter.h"
#include "zorvocore/Variable.h"

using namespace zorvo;

namespace {

struct Value {
    enum Kind { SMALL, INT64, DOUBLE, TEXT, DECIMAL } kind;
    int64_t i = 0;
    int scale = 0;
    double d = 0;
    std::string s;
};

// 30% small integers, 20% int64s, 20% doubles, 25% 10-byte texts, 5% decimals,
// `count` of them; the first 1,000 are the same whatever the count.
std::vector<Value> makeMixedValues(size_t count) {
        std::mt19937_64 rng(42);
        std::vector<Value> v(count);
        for (size_t n = 0; n < v.size(); ++n) {
            const unsigned pick = n % 20;
            Value& x = v[n];
            if (pick < 6) {
                x.kind = Value::SMALL;
                x.i = static_cast<int64_t>(rng() % 100);
            } else if (pick < 10) {
                x.kind = Value::INT64;
                x.i = static_cast<int64_t>(rng());
            } else if (pick < 14) {
                x.kind = Value::DOUBLE;
                x.d = static_cast<double>(rng() % 1000000) / 7.0;
            } else if (pick < 19) {
                x.kind = Value::TEXT;
                x.s = "name" + std::to_string(100000 + rng() % 900000);
            } else {
                x.kind = Value::DECIMAL;
                x.i = static_cast<int64_t>(rng() % 10000000);
                x.scale = -2;
            }
        }
        return v;
}

constexpr size_t s_ITEMS = 1000;

const std::vector<Value>& mixedValues(size_t count = s_ITEMS) {
    static std::map<size_t, std::vector<Value>> cache;
    auto it = cache.find(count);
    if (it == cache.end()) it = cache.emplace(count, makeMixedValues(count)).first;
    return it->second;
}

// The list through ListWriter, as messages and lists are built.
void writeList(const std::vector<Value>& values, ListWriter& w) {
    for (const Value& v : values) {
        switch (v.kind) {
        case Value::SMALL:
        case Value::INT64:
            w.set(static_cast<long>(v.i));
            break;
        case Value::DOUBLE:
            w.set(v.d);
            break;
        case Value::TEXT:
            w.set(v.s.data(), v.s.size());
            break;
        case Value::DECIMAL:
            w.set(v.i, v.scale);
            break;
        }
    }
}

// The same list through the unchecked item writers, into room known to fit.
size_t writeList(const std::vector<Value>& values, byte* out) {
    size_t off = 0;
    for (const Value& v : values) {
        switch (v.kind) {
        case Value::SMALL:
        case Value::INT64:
            DBList::set(v.i, out, off);
            break;
        case Value::DOUBLE:
            DBList::set(v.d, out, off, false);
            break;
        case Value::TEXT:
            DBList::set(v.s.data(), v.s.size(), out, off, false, Unicode);
            break;
        case Value::DECIMAL:
            DBList::set(v.i, v.scale, out, off);
            break;
        }
    }
    return off;
}

void packList(const std::vector<Value>& values, msgpack_packer* pk) {
    for (const Value& v : values) {
        switch (v.kind) {
        case Value::SMALL:
        case Value::INT64:
            msgpack_pack_int64(pk, v.i);
            break;
        case Value::DOUBLE:
            msgpack_pack_double(pk, v.d);
            break;
        case Value::TEXT:
            msgpack_pack_str(pk, v.s.size());
            msgpack_pack_str_body(pk, v.s.data(), v.s.size());
            break;
        case Value::DECIMAL:  // no decimal kind: mantissa and exponent as a pair
            msgpack_pack_array(pk, 2);
            msgpack_pack_int64(pk, v.i);
            msgpack_pack_int(pk, v.scale);
            break;
        }
    }
}

std::vector<byte> encodedList(size_t count = s_ITEMS) {
    std::vector<byte> buf(64 + 32 * count);
    buf.resize(writeList(mixedValues(count), buf.data()));
    return buf;
}

size_t countOf(const benchmark::State& state) { return static_cast<size_t>(state.range(0)); }

// Walks the list and reads every item through its typed getter into a plain
// value; texts are taken in place (the borrowing option), as msgpack-c's
// unpacker does.
int64_t readList(const byte* data, size_t size) {
    int64_t sum = 0;
    std::string bigint;
    ListItem it(data, size);
    while (it.hasNext()) {
        DBList::getListElement(&it);
        switch (it.m_type) {
        case ListType::ITEM_POSINT:
        case ListType::ITEM_NEGINT: {
            int64_t v;
            DBList::get(v, bigint, &it);
            sum += v;
            break;
        }
        case ListType::ITEM_DOUBLE:
        case ListType::ITEM_COMPACT_DOUBLE: {
            double d;
            DBList::get(d, &it);
            sum += static_cast<int64_t>(d);
            break;
        }
        case ListType::ITEM_POSNUM:
        case ListType::ITEM_NEGNUM: {
            int64_t m;
            int e;
            DBList::get(m, e, bigint, &it);
            sum += m + e;
            break;
        }
        default: {
            const char* s;
            size_t len;
            bool owned;
            DBList::get(&s, len, &it, Unicode, &owned);
            sum += static_cast<int64_t>(len) + s[0];
            if (owned) delete[] s;
            break;
        }
        }
    }
    return sum;
}

void BM_ListWrite(benchmark::State& state) {
    const auto& values = mixedValues(countOf(state));
    ListWriter w(Unicode, false);
    writeList(values, w);  // grow the buffer once, outside the loop
    for (auto _ : state) {
        w.clear();
        writeList(values, w);
        benchmark::DoNotOptimize(w.getOffset());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

// The floor under ListWriter: the bare item writers, no room reserved.
void BM_ItemWritersFloor(benchmark::State& state) {
    const auto& values = mixedValues(countOf(state));
    std::vector<byte> out(64 + 32 * values.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(writeList(values, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void BM_MsgpackPack(benchmark::State& state) {
    const auto& values = mixedValues(countOf(state));
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
    packList(values, &pk);  // grow the buffer once, outside the loop
    for (auto _ : state) {
        sbuf.size = 0;
        packList(values, &pk);
        benchmark::ClobberMemory();
    }
    msgpack_sbuffer_destroy(&sbuf);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void BM_ListReadRaw(benchmark::State& state) {
    const auto buf = encodedList(countOf(state));
    CoreOption::set_BORROW_BUFFER_ELEMENTS(true);
    for (auto _ : state) benchmark::DoNotOptimize(readList(buf.data(), buf.size()));
    CoreOption::set_BORROW_BUFFER_ELEMENTS(false);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * countOf(state)));
}

// The natural decoding of every item into a Variable; texts borrow the list
// (second range 1) as in the raw reading, or are copied (0, the default).
void BM_ListDecodeNatural(benchmark::State& state) {
    const auto buf = encodedList(countOf(state));
    CoreOption::set_BORROW_BUFFER_ELEMENTS(state.range(1) == 1);
    for (auto _ : state) {
        ListItem it(buf.data(), buf.size());
        while (it.hasNext()) {
            DBList::getListElement(&it);
            Variable* v = DBList::get(&it, Unicode, false);
            benchmark::DoNotOptimize(v);
            delete v;
        }
    }
    CoreOption::set_BORROW_BUFFER_ELEMENTS(false);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * countOf(state)));
}

// Takes one unpacked value into the same plain values readList gives.
void take(const msgpack_object& o, int64_t& sum) {
            switch (o.type) {
            case MSGPACK_OBJECT_POSITIVE_INTEGER:
                sum += static_cast<int64_t>(o.via.u64);
                break;
            case MSGPACK_OBJECT_NEGATIVE_INTEGER:
                sum += o.via.i64;
                break;
            case MSGPACK_OBJECT_FLOAT64:
                sum += static_cast<int64_t>(o.via.f64);
                break;
            case MSGPACK_OBJECT_STR:
                sum += static_cast<int64_t>(o.via.str.size) + o.via.str.ptr[0];
                break;
            case MSGPACK_OBJECT_ARRAY:
                sum += o.via.array.ptr[0].via.i64 + o.via.array.ptr[1].via.i64;
                break;
            default:
                break;
            }
}

// The mixed list packed by msgpack-c, for the unpacking peers.
struct PackedList {
    explicit PackedList(size_t count) {
        msgpack_sbuffer_init(&sbuf);
        msgpack_packer pk;
        msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
        packList(mixedValues(count), &pk);
    }
    ~PackedList() { msgpack_sbuffer_destroy(&sbuf); }
    PackedList(const PackedList&) = delete;
    PackedList& operator=(const PackedList&) = delete;
    msgpack_sbuffer sbuf;
};

// msgpack_unpack_next: a zone made and freed for every object.
void BM_MsgpackUnpack(benchmark::State& state) {
    const PackedList packed(countOf(state));
    const msgpack_sbuffer& sbuf = packed.sbuf;
    msgpack_unpacked result;
    msgpack_unpacked_init(&result);
    for (auto _ : state) {
        int64_t sum = 0;
        size_t off = 0;
        while (msgpack_unpack_next(&result, sbuf.data, sbuf.size, &off) == MSGPACK_UNPACK_SUCCESS)
            take(result.data, sum);
        benchmark::DoNotOptimize(sum);
    }
    msgpack_unpacked_destroy(&result);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * countOf(state)));
}

// msgpack_unpack into one zone, cleared after each object: nothing is
// allocated once the zone has its first chunk.
void BM_MsgpackUnpackZoneReuse(benchmark::State& state) {
    const PackedList packed(countOf(state));
    const msgpack_sbuffer& sbuf = packed.sbuf;
    msgpack_zone zone;
    msgpack_zone_init(&zone, MSGPACK_ZONE_CHUNK_SIZE);
    for (auto _ : state) {
        int64_t sum = 0;
        size_t off = 0;
        msgpack_object o;
        // Every object but the last reports the bytes after it as extra.
        while (off < sbuf.size) {
            const msgpack_unpack_return r = msgpack_unpack(sbuf.data, sbuf.size, &off, &zone, &o);
            if (r != MSGPACK_UNPACK_SUCCESS && r != MSGPACK_UNPACK_EXTRA_BYTES) break;
            take(o, sum);
            msgpack_zone_clear(&zone);
        }
        benchmark::DoNotOptimize(sum);
    }
    msgpack_zone_destroy(&zone);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * countOf(state)));
}

void BM_ListMemcpyFloor(benchmark::State& state) {
    const auto buf = encodedList();
    std::vector<byte> out(buf.size());
    for (auto _ : state) {
        std::memcpy(out.data(), buf.data(), buf.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s_ITEMS));
}

constexpr size_t kBigText = 1 << 20;

const std::string& bigText() {
    static const std::string text = [] {
        std::string s(kBigText, ' ');
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
        return s;
    }();
    return text;
}

void BM_BigTextWrite(benchmark::State& state) {
    const std::string& text = bigText();
    std::vector<byte> out(kBigText + 16);
    for (auto _ : state) {
        size_t off = 0;
        DBList::set(text.data(), text.size(), out.data(), off, false, Unicode);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigText));
}

void BM_BigTextRead(benchmark::State& state) {
    const std::string& text = bigText();
    std::vector<byte> buf(kBigText + 16);
    size_t size = 0;
    DBList::set(text.data(), text.size(), buf.data(), size, false, Unicode);
    std::string out;
    for (auto _ : state) {
        ListItem it(buf.data(), size);
        DBList::getListElement(&it);
        DBList::read(out, buf.data() + it.m_dataOffset, static_cast<size_t>(it.m_dataLength), it.m_type);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigText));
}

void BM_MsgpackBigTextPack(benchmark::State& state) {
    const std::string& text = bigText();
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
    for (auto _ : state) {
        sbuf.size = 0;
        msgpack_pack_str(&pk, text.size());
        msgpack_pack_str_body(&pk, text.data(), text.size());
        benchmark::ClobberMemory();
    }
    msgpack_sbuffer_destroy(&sbuf);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigText));
}

void BM_MsgpackBigTextUnpack(benchmark::State& state) {
    const std::string& text = bigText();
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
    msgpack_pack_str(&pk, text.size());
    msgpack_pack_str_body(&pk, text.data(), text.size());
    msgpack_unpacked result;
    msgpack_unpacked_init(&result);
    std::string out;
    for (auto _ : state) {
        size_t off = 0;
        msgpack_unpack_next(&result, sbuf.data, sbuf.size, &off);
        out.assign(result.data.via.str.ptr, result.data.via.str.size);  // the same copy as ours
        benchmark::DoNotOptimize(out.data());
    }
    msgpack_unpacked_destroy(&result);
    msgpack_sbuffer_destroy(&sbuf);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigText));
}

// Text through ListWriter into a reused buffer, `range(0)` characters, in
// payload bytes per second: 8-bit text against wide (wchar_t) and UTF-16
// text with Greek letters in it, which must go out as UTF-16 items. The rate
// stays flat with the length.
template <typename Char>
std::basic_string<Char> greekText(size_t len) {
    std::basic_string<Char> text(len, Char('a'));
    for (size_t i = 0; i < len; ++i) text[i] = static_cast<Char>(i % 4 == 0 ? 0x3B1 + i % 24 : 'a' + i % 26);
    return text;
}

template <typename Text>
void writeText(benchmark::State& state, const Text& text, size_t payload) {
    ListWriter w(Unicode, false);
    w.set(text.data(), text.size());
    for (auto _ : state) {
        w.clear();
        w.set(text.data(), text.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload));
}

void BM_NarrowTextWrite(benchmark::State& state) {
    const std::string text = bigText().substr(0, countOf(state));
    writeText(state, text, text.size());
}

void BM_WideTextWrite(benchmark::State& state) {
    const std::wstring text = greekText<wchar_t>(countOf(state));
    writeText(state, text, 2 * text.size());
}

void BM_Utf16TextWrite(benchmark::State& state) {
    const std::u16string text = greekText<char16_t>(countOf(state));
    writeText(state, text, 2 * text.size());
}

void BM_BigTextMemcpyFloor(benchmark::State& state) {
    const std::string& text = bigText();
    std::vector<char> out(kBigText);
    for (auto _ : state) {
        std::memcpy(out.data(), text.data(), kBigText);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigText));
}

}  // namespace

// Items per list: the rate per item stays flat from 10 to 100,000.
BENCHMARK(BM_ListWrite)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ItemWritersFloor)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MsgpackPack)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ListReadRaw)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ListDecodeNatural)->ArgsProduct({{10, 1000, 100000}, {1, 0}});
BENCHMARK(BM_MsgpackUnpack)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MsgpackUnpackZoneReuse)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ListMemcpyFloor);
BENCHMARK(BM_BigTextWrite);
BENCHMARK(BM_MsgpackBigTextPack);
BENCHMARK(BM_BigTextRead);
BENCHMARK(BM_MsgpackBigTextUnpack);
BENCHMARK(BM_BigTextMemcpyFloor);
BENCHMARK(BM_NarrowTextWrite)->Arg(1000)->Arg(1 << 20);
BENCHMARK(BM_WideTextWrite)->Arg(1000)->Arg(1 << 20);
BENCHMARK(BM_Utf16TextWrite)->Arg(1000)->Arg(1 << 20);
