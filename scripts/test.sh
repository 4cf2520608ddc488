#!/usr/bin/env bash
# Runs the whole suite in the normal build and again under
# AddressSanitizer+UndefinedBehaviorSanitizer, after fixed-time runs of the
# list codec fuzzers and the list operations fuzzer. Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
status=0
# The libFuzzer targets, built with clang in their own tree and run for a
# fixed time each from a seed corpus made of a seed table.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DZORVO_BUILD_FUZZ=ON -DZORVO_SANITIZE=ON -DZORVO_BUILD_TESTS=ON -DZORVO_BUILD_BENCH=OFF >/dev/null

# fuzz <label> <target> <seed table> <seconds> <max_len> <artifact prefix>
fuzz() {
  local label=$1 target=$2 seeds=$3 seconds=$4 max_len=$5 prefix=$6
  echo "== $label (clang, $seconds s)"
  cmake --build build-fuzz -j "$JOBS" --target "${target}_fuzz"
  rm -rf "build-fuzz/corpus-$target"
  python3 tests/fuzz/make_corpus.py "$seeds" "build-fuzz/corpus-$target"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/bin/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$prefix" "build-fuzz/corpus-$target" || status=1
}

# The list codec: items, and the list reader over whole bodies; then the
# exported list operations.
fuzz "list item fuzzer" listitems tests/data/listitems/writers.tsv 60 4096 build-fuzz/
fuzz "list reader fuzzer" listreader tests/data/listitems/writers.tsv 60 1024 build-fuzz/listreader-
fuzz "list operations fuzzer" listops tests/data/listops/seeds.tsv 30 4096 build-fuzz/listops-

for tree in build build-asan; do
  echo "== ctest in $tree"
  cmake --build "$tree" -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$tree" -j "$JOBS" --output-on-failure --timeout 300 || status=1
done

exit $status
