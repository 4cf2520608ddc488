// Conversions per second of the number text routines, each next to
// std::from_chars / std::to_chars on the same inputs in the same run, so
// the result reads as a ratio. parseInt reads a mixed text to its end (a
// point or an exponent included), so its peer there is from_chars for
// doubles; on texts that are integers only, from_chars for int64_t.
// toString(double) cuts its text from 25 significant digits, so its peer is
// to_chars at 25 digits, with the shortest form beside it.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TypeConversions.h"

using zorvo::TypeConversions;

namespace {

constexpr size_t kCount = 1000000;

// 10^6 number texts: short and long integers, decimals with a point and
// with an exponent, negative and positive, as both parsers accept them.
const std::vector<std::string>& mixedTexts() {
    static const std::vector<std::string> texts = [] {
        std::mt19937_64 rng(42);
        std::vector<std::string> out;
        out.reserve(kCount);
        for (size_t i = 0; i < kCount; ++i) {
            std::string t = (rng() % 3 == 0) ? "-" : "";
            switch (rng() % 4) {
                case 0: t += std::to_string(rng() % 100000); break;
                case 1: t += std::to_string(rng() % 1000000000000000000ULL); break;
                case 2: t += std::to_string(rng() % 1000000) + "." + std::to_string(rng() % 10000); break;
                default:
                    t += std::to_string(rng() % 1000) + "." + std::to_string(rng() % 1000000) + "E" +
                         std::to_string(static_cast<int>(rng() % 61) - 30);
            }
            out.push_back(std::move(t));
        }
        return out;
    }();
    return texts;
}

const std::vector<double>& mixedDoubles() {
    static const std::vector<double> values = [] {
        std::vector<double> out;
        out.reserve(kCount);
        for (const std::string& t : mixedTexts()) out.push_back(std::stod(t));
        return out;
    }();
    return values;
}

// The same texts without a point or an exponent, where std::from_chars
// for integers reads as much as parseInt does.
const std::vector<std::string>& integerTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (const std::string& t : mixedTexts())
            if (t.find_first_of(".E") == std::string::npos) out.push_back(t);
        return out;
    }();
    return texts;
}

template <class Fn>
void overTexts(benchmark::State& state, Fn fn, const std::vector<std::string>& texts = mixedTexts()) {
    for (auto _ : state)
        for (const std::string& t : texts) fn(t);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

void BM_ParseInt(benchmark::State& state) {
    std::string bigint;
    overTexts(state, [&](const std::string& t) {
        benchmark::DoNotOptimize(TypeConversions::parseInt(bigint, t.data(), t.size()));
    });
}

void BM_ParseIntIntegersOnly(benchmark::State& state) {
    std::string bigint;
    overTexts(
        state, [&](const std::string& t) { benchmark::DoNotOptimize(TypeConversions::parseInt(bigint, t.data(), t.size())); },
        integerTexts());
}

void BM_FromCharsIntIntegersOnly(benchmark::State& state) {
    overTexts(
        state,
        [](const std::string& t) {
            int64_t value = 0;
            std::from_chars(t.data(), t.data() + t.size(), value);
            benchmark::DoNotOptimize(value);
        },
        integerTexts());
}

void BM_ParseDecimal(benchmark::State& state) {
    std::string notFinite;
    overTexts(state, [&](const std::string& t) {
        int exp = 0;
        benchmark::DoNotOptimize(TypeConversions::parseDecimal(exp, notFinite, t.data(), t.size()));
        benchmark::DoNotOptimize(exp);
    });
}

void BM_ParseDouble(benchmark::State& state) {
    overTexts(state, [](const std::string& t) {
        benchmark::DoNotOptimize(TypeConversions::parseDouble(t.data(), t.size()));
    });
}

void BM_FromCharsDouble(benchmark::State& state) {
    overTexts(state, [](const std::string& t) {
        double value = 0;
        std::from_chars(t.data(), t.data() + t.size(), value);
        benchmark::DoNotOptimize(value);
    });
}

// Wide input pays for narrowing the numeric run.
void BM_ParseDoubleUtf16(benchmark::State& state) {
    std::vector<std::u16string> wide;
    for (const std::string& t : mixedTexts()) wide.emplace_back(t.begin(), t.end());
    for (auto _ : state)
        for (const std::u16string& t : wide) benchmark::DoNotOptimize(TypeConversions::parseDouble(t.data(), t.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * wide.size()));
}

void BM_DoubleToText(benchmark::State& state) {
    const auto& values = mixedDoubles();
    for (auto _ : state) {
        for (double v : values) {
            const char* text = nullptr;
            benchmark::DoNotOptimize(TypeConversions::toString(v, &text));
            delete[] text;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

// The peer: shortest round-trip text, and the 25-digit text the canonical
// form is cut from.
void BM_ToChars(benchmark::State& state) {
    const auto& values = mixedDoubles();
    char buffer[64];
    for (auto _ : state)
        for (double v : values) benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

void BM_ToChars25(benchmark::State& state) {
    const auto& values = mixedDoubles();
    char buffer[64];
    for (auto _ : state)
        for (double v : values)
            benchmark::DoNotOptimize(
                std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 25).ptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

}  // namespace

// Mixed texts: parseInt, parseDecimal and parseDouble against from_chars<double>.
BENCHMARK(BM_ParseInt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDecimal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDoubleUtf16)->Unit(benchmark::kMillisecond);
// Integer texts: parseInt against from_chars<int64_t>.
BENCHMARK(BM_ParseIntIntegersOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsIntIntegersOnly)->Unit(benchmark::kMillisecond);
// toString(double) against to_chars at 25 digits and shortest.
BENCHMARK(BM_DoubleToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToChars25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToChars)->Unit(benchmark::kMillisecond);
