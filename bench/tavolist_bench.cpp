// TAVOList and Variable conversions. Each group sets the list or conversion
// beside its floor in the same run, so the results read as ratios: building
// a 10,000-item list against the bare item writer into a preallocated
// buffer, random typed reads against decoding an already located item,
// printing against formatting the same numbers, and column conversions
// against the parser or numeric conversion they call.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBList.h"
#include "TAVOList.h"
#include "TypeConversions.h"
#include "zorvocore/Variable.h"

using namespace zorvo;

namespace {

constexpr int kItems = 10000;

using Owned = std::unique_ptr<Variable>;

// Alternating integers and short texts.
const std::vector<Owned>& values() {
    static const std::vector<Owned> v = [] {
        std::vector<Owned> out;
        std::mt19937_64 rng(7);
        for (int i = 0; i < kItems; ++i) {
            if (i % 2 == 0)
                out.emplace_back(Variable::new_integer(static_cast<long long>(rng() % 1000000)));
            else
                out.emplace_back(Variable::new_string("item" + std::to_string(rng() % 100000)));
        }
        return out;
    }();
    return v;
}

struct ListDeleter {
    void operator()(TAVOList* list) const { list->decrement_reference_count(); }
};
using List = std::unique_ptr<TAVOList, ListDeleter>;

List builtList() {
    List list(new TAVOList(Unicode, false));
    for (const auto& v : values()) list->add(v.get());
    return list;
}

void BM_ListAdd(benchmark::State& state) {
    for (auto _ : state) {
        List list = builtList();
        benchmark::DoNotOptimize(list->size());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ListAdd);

// Floor: the same items through the bare writer, room reserved up front.
void BM_ItemWriterFloor(benchmark::State& state) {
    std::vector<byte> buffer(static_cast<size_t>(kItems) * 16);
    for (auto _ : state) {
        size_t offset = 0;
        for (const auto& v : values()) DBList::set(v.get(), buffer.data(), offset, Unicode, false);
        benchmark::DoNotOptimize(offset);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ItemWriterFloor);

std::vector<int> randomPositions() {
    std::mt19937 rng(11);
    std::vector<int> positions(4096);
    for (auto& p : positions) p = 1 + static_cast<int>(rng() % kItems);
    return positions;
}

void BM_ListGetRandom(benchmark::State& state) {
    List list = builtList();
    const auto positions = randomPositions();
    size_t n = 0;
    for (auto _ : state) {
        Owned v(list->get(positions[n++ & 4095], NULLABLE_VARIANT));
        benchmark::DoNotOptimize(v.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListGetRandom);

// Floor: decoding an item whose cursor is already in place.
void BM_DecodeLocatedFloor(benchmark::State& state) {
    List list = builtList();
    std::unique_ptr<byte[]> bytes(list->getBuffer());
    ListItem it(bytes.get(), list->size());
    DBList::getListElement(&it);
    for (auto _ : state) {
        Owned v(DBList::get(NULLABLE_VARIANT, &it, Unicode, false));
        benchmark::DoNotOptimize(v.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeLocatedFloor);

void BM_ListToString(benchmark::State& state) {
    List list = builtList();
    for (auto _ : state) {
        std::wstring text = list->toString();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ListToString);

// Floor: the display text of the same values, joined.
void BM_ValuesToStringFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::wstring text = L"$lb(";
        for (const auto& v : values()) {
            text += v->toString();
            text += L',';
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ValuesToStringFloor);

// A column of 1,000 numbers as text and as decimals.
const std::vector<Owned>& textColumn() {
    static const std::vector<Owned> v = [] {
        std::vector<Owned> out;
        std::mt19937_64 rng(3);
        for (int i = 0; i < 1000; ++i) out.emplace_back(Variable::new_string(std::to_string(rng() % 100000000) + ".25"));
        return out;
    }();
    return v;
}

const std::vector<Owned>& decimalColumn() {
    static const std::vector<Owned> v = [] {
        std::vector<Owned> out;
        std::mt19937_64 rng(5);
        for (int i = 0; i < 1000; ++i)
            out.emplace_back(Variable::new_decimal(static_cast<long long>(rng() % 10000000000ull), -2));
        return out;
    }();
    return v;
}

void BM_TextColumnToInteger(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& v : textColumn()) benchmark::DoNotOptimize(v->convert_to_int64());
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TextColumnToInteger);

void BM_TextColumnParseFloor(benchmark::State& state) {
    std::string bigint;
    for (auto _ : state)
        for (const auto& v : textColumn())
            benchmark::DoNotOptimize(TypeConversions::parseInt(bigint, v->get_char_buffer(), v->get_length()));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TextColumnParseFloor);

void BM_DecimalColumnToInteger(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& v : decimalColumn()) benchmark::DoNotOptimize(v->convert_to_int64());
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DecimalColumnToInteger);

void BM_DecimalColumnFloor(benchmark::State& state) {
    std::string bigint;
    for (auto _ : state)
        for (const auto& v : decimalColumn())
            benchmark::DoNotOptimize(TypeConversions::toInteger(v->get_int64(), v->get_scale(), bigint));
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DecimalColumnFloor);

}  // namespace
