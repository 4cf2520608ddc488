// Replays the fuzz entry point over the known-answer items: each item alone,
// every cut-off prefix of it, and all of them back to back. Run by ctest in
// every build, so the entry point stays sound without libFuzzer.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void run(const std::vector<uint8_t>& bytes) {
    // An exact-size heap copy, so a sanitizer sees any read past the end.
    std::vector<uint8_t> copy(bytes);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s writers.tsv\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<uint8_t> all;
    std::string line;
    size_t items = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string hex = line.substr(line.rfind('\t') + 1);
        if (hex.empty() || hex[0] == '!') continue;
        std::vector<uint8_t> item;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            item.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        for (size_t cut = 0; cut <= item.size(); ++cut) {
            run(std::vector<uint8_t>(item.begin(), item.begin() + static_cast<long>(cut)));
        }
        all.insert(all.end(), item.begin(), item.end());
        ++items;
    }
    run(all);
    std::printf("replayed %zu items\n", items);
    return items > 0 ? 0 : 1;
}
