#!/usr/bin/env bash
# Runs the whole suite in the normal build and again under
# AddressSanitizer+UndefinedBehaviorSanitizer, after fixed-time runs of the
# list codec fuzzers. Run scripts/setup.sh first.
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

echo "== reply stream fuzzer (clang, 30 s)"
cmake --build build-fuzz -j "$JOBS" --target streams_fuzz
rm -rf build-fuzz/corpus-streams
mkdir -p build-fuzz/corpus-streams
python3 tests/fuzz/make_corpus.py tests/data/replies/replies.tsv build-fuzz/corpus-streams
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/bin/streams_fuzz -max_total_time=30 -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/streams- build-fuzz/corpus-streams || status=1

echo "== connection reply fuzzer (clang, 30 s)"
cmake --build build-fuzz -j "$JOBS" --target connection_fuzz
rm -rf build-fuzz/corpus-connection
python3 tests/fuzz/make_corpus.py tests/data/connection/reply_seeds.tsv build-fuzz/corpus-connection
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/bin/connection_fuzz -max_total_time=30 -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/connection- build-fuzz/corpus-connection || status=1

for tree in build build-asan; do
  echo "== ctest in $tree"
  cmake --build "$tree" -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$tree" -j "$JOBS" --output-on-failure --timeout 300 || status=1
done

exit $status
