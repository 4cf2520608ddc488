#!/usr/bin/env bash
# Runs the whole suite in the normal build and again under
# AddressSanitizer+UndefinedBehaviorSanitizer, after fixed-time runs of the
# list codec and SQL pre-parser fuzzers. Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
status=0
# The list codec's libFuzzer targets (items, and the list reader over whole
# bodies), built with clang in their own tree and run for a fixed time each
# from a seed corpus made of the known-answer items.
echo "== list item fuzzer (clang, 60 s)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DZORVO_BUILD_FUZZ=ON -DZORVO_SANITIZE=ON -DZORVO_BUILD_TESTS=ON -DZORVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS" --target listitems_fuzz
rm -rf build-fuzz/corpus-listitems
python3 tests/fuzz/make_corpus.py tests/data/listitems/writers.tsv build-fuzz/corpus-listitems
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/bin/listitems_fuzz -max_total_time=60 -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/ build-fuzz/corpus-listitems || status=1

echo "== list reader fuzzer (clang, 60 s)"
cmake --build build-fuzz -j "$JOBS" --target listreader_fuzz
rm -rf build-fuzz/corpus-listreader
python3 tests/fuzz/make_corpus.py tests/data/listitems/writers.tsv build-fuzz/corpus-listreader
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/bin/listreader_fuzz -max_total_time=60 -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/listreader- build-fuzz/corpus-listreader || status=1

echo "== SQL tokenizer fuzzer (clang, 30 s)"
cmake --build build-fuzz -j "$JOBS" --target tokenize_fuzz
rm -rf build-fuzz/corpus-tokenize
python3 tests/fuzz/make_corpus.py tests/data/preparser/sql_seeds.tsv build-fuzz/corpus-tokenize
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/bin/tokenize_fuzz -max_total_time=30 -max_len=2048 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/tokenize- build-fuzz/corpus-tokenize || status=1

echo "== SQL pre-parse fuzzer (clang, 30 s)"
cmake --build build-fuzz -j "$JOBS" --target preparse_fuzz
rm -rf build-fuzz/corpus-preparse
python3 tests/fuzz/make_corpus.py tests/data/preparser/sql_seeds.tsv build-fuzz/corpus-preparse
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/bin/preparse_fuzz -max_total_time=30 -max_len=2048 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/preparse- build-fuzz/corpus-preparse || status=1

for tree in build build-asan; do
  echo "== ctest in $tree"
  cmake --build "$tree" -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$tree" -j "$JOBS" --output-on-failure --timeout 300 || status=1
done

exit $status
