// A signature-cache hit, keyed by the exact class and member names and the
// argument count, against its floor in the same run: nested maps keyed by the
// names' CRC-32 values and the count alone, which is as fast as a lookup can
// be but lets two names with equal CRCs share an entry. Both compute the two
// CRCs per lookup, as a request's names arrive fresh each time.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "MetaCache.h"
#include "zorvocore/Variable.h"

using namespace zorvo;

namespace {

constexpr int s_CLASSES = 20;
constexpr int s_METHODS = 10;

// Scopes [class, no instance, method] with realistic names.
std::vector<std::unique_ptr<Variable>> scopes() {
    std::vector<std::unique_ptr<Variable>> out;
    for (int c = 0; c < s_CLASSES; ++c)
        for (int m = 0; m < s_METHODS; ++m)
            out.emplace_back(Variable::new_array(3, Variable::new_string(L"Sample.Package.Class" + std::to_wstring(c)),
                                                 Variable::new_extension_object(nullptr),
                                                 Variable::new_string(L"computeSomething" + std::to_wstring(m))));
    return out;
}

std::unique_ptr<MetaData> signature() {
    return std::make_unique<MetaData>(NULLABLE_VARIANT, nullptr, std::vector<MetaType>{NULLABLE_INTEGER});
}

void BM_ExactNameHit(benchmark::State& state) {
    const auto all = scopes();
    MetaCache cache;
    for (const auto& s : all) cache.insert_method_meta(s.get(), 1, signature());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.find_method_meta(all[i].get(), 1));
        i = (i + 1) % all.size();
    }
}
BENCHMARK(BM_ExactNameHit);

// The floor: class CRC -> (member CRC -> (count -> signature)).
void BM_CrcOnlyHitFloor(benchmark::State& state) {
    const auto all = scopes();
    std::unordered_map<uint32_t, std::unordered_map<uint32_t, std::map<uint64_t, std::shared_ptr<const MetaData>>>>
        maps;
    for (const auto& s : all)
        maps[MetaCache::crc32(s->get_array_item(0))][MetaCache::crc32(s->get_array_item(2))][1] = signature();
    size_t i = 0;
    for (auto _ : state) {
        const Variable* s = all[i].get();
        benchmark::DoNotOptimize(maps.find(MetaCache::crc32(s->get_array_item(0)))
                                     ->second.find(MetaCache::crc32(s->get_array_item(2)))
                                     ->second.find(1)
                                     ->second);
        i = (i + 1) % all.size();
    }
}
BENCHMARK(BM_CrcOnlyHitFloor);

}  // namespace
