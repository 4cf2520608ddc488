// Decoding speed of 20-byte 8-bit items into wide text, in the allocating
// and the buffer form. Each is measured beside its floor in the same run:
// ASCII items against a plain widening loop doing the same allocation (or
// none), Latin-2 items against one iconv call that converts all the items'
// bytes in one piece.

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <memory>
#include <string>
#include <vector>

#include "TypeConversions.h"

using namespace zorvo;

namespace {

constexpr size_t s_ITEM = 20;
constexpr size_t s_ITEMS = 1000;

std::string makeItems(bool latin2) {
    std::string bytes;
    const char* word = latin2 ? "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1 " : "Lorem ipsum dolor sit amet ";
    while (bytes.size() < s_ITEM * s_ITEMS) bytes += word;
    bytes.resize(s_ITEM * s_ITEMS);
    return bytes;
}

const std::string& asciiItems() {
    static const std::string items = makeItems(false);
    return items;
}

const std::string& latin2Items() {
    static const std::string items = makeItems(true);
    return items;
}

void BM_PlainWideningLoop(benchmark::State& state) {
    const std::string& items = asciiItems();
    for (auto _ : state) {
        for (size_t off = 0; off < items.size(); off += s_ITEM) {
            std::unique_ptr<wchar_t[]> out(new wchar_t[s_ITEM + 1]);
            for (size_t i = 0; i < s_ITEM; ++i) out[i] = static_cast<unsigned char>(items[off + i]);
            out[s_ITEM] = 0;
            benchmark::DoNotOptimize(out.get());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * items.size()));
}

void decodeItems(benchmark::State& state, const std::string& items, TAVOLocale locale) {
    for (auto _ : state) {
        for (size_t off = 0; off < items.size(); off += s_ITEM) {
            const wchar_t* out = nullptr;
            TypeConversions::toString(items.data() + off, s_ITEM, locale, &out);
            benchmark::DoNotOptimize(out);
            delete[] out;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * items.size()));
}

// The buffer form, as the list reader and the value conversions use it:
// each item decoded into the caller's array, nothing allocated.
void translateItems(benchmark::State& state, const std::string& items, TAVOLocale locale) {
    wchar_t out[s_ITEM];
    for (auto _ : state) {
        for (size_t off = 0; off < items.size(); off += s_ITEM) {
            benchmark::DoNotOptimize(TypeConversions::translateToWstring(items.data() + off, s_ITEM, locale, out, s_ITEM));
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * items.size()));
}

void BM_PlainWideningLoopIntoBuffer(benchmark::State& state) {
    const std::string& items = asciiItems();
    wchar_t out[s_ITEM];
    for (auto _ : state) {
        for (size_t off = 0; off < items.size(); off += s_ITEM) {
            for (size_t i = 0; i < s_ITEM; ++i) out[i] = static_cast<unsigned char>(items[off + i]);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * items.size()));
}

void BM_TranslateAsciiItems(benchmark::State& state) { translateItems(state, asciiItems(), Latin2); }

void BM_TranslateLatin2Items(benchmark::State& state) { translateItems(state, latin2Items(), Latin2); }

void BM_DecodeAsciiItems(benchmark::State& state) { decodeItems(state, asciiItems(), Latin2); }

void BM_DecodeLatin2Items(benchmark::State& state) { decodeItems(state, latin2Items(), Latin2); }

void BM_IconvLatin2OneCall(benchmark::State& state) {
    std::string items = latin2Items();
    iconv_t cd = iconv_open("WCHAR_T", "ISO-8859-2");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv cannot open ISO-8859-2");
        return;
    }
    std::vector<wchar_t> out(items.size() + 1);
    for (auto _ : state) {
        char* in = items.data();
        size_t inLeft = items.size();
        char* dst = reinterpret_cast<char*>(out.data());
        size_t outLeft = out.size() * sizeof(wchar_t);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &dst, &outLeft));
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * items.size()));
}

}  // namespace

// Allocating form (a new array per item) against the same loop allocating.
BENCHMARK(BM_PlainWideningLoop);
BENCHMARK(BM_DecodeAsciiItems);
BENCHMARK(BM_DecodeLatin2Items);
// Buffer form against the loop into a buffer.
BENCHMARK(BM_PlainWideningLoopIntoBuffer);
BENCHMARK(BM_TranslateAsciiItems);
BENCHMARK(BM_TranslateLatin2Items);
// The peer for Latin-2: all the items' bytes in one iconv call.
BENCHMARK(BM_IconvLatin2OneCall);
