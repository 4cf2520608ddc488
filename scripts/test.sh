#!/usr/bin/env bash
# Runs the whole suite in the normal build and again under
# AddressSanitizer+UndefinedBehaviorSanitizer, after fixed-time runs of the
# list codec and SQL pre-parser fuzzers. Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
status=0
# The libFuzzer targets (list items, the list reader over whole bodies, the
# SQL tokenizer and the whole SQL pre-parse), built with clang in their own
# tree and run for a fixed time each from a seed corpus made of known-answer
# items or seed statements.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DZORVO_BUILD_FUZZ=ON -DZORVO_SANITIZE=ON -DZORVO_BUILD_TESTS=ON -DZORVO_BUILD_BENCH=OFF >/dev/null

# run_fuzzer <title> <name> <seed table> <seconds> <max_len> <artifact prefix>
run_fuzzer() {
  echo "== $1 (clang, $4 s)"
  cmake --build build-fuzz -j "$JOBS" --target "$2_fuzz"
  rm -rf "build-fuzz/corpus-$2"
  python3 tests/fuzz/make_corpus.py "$3" "build-fuzz/corpus-$2"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/bin/$2_fuzz" -max_total_time="$4" -max_len="$5" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$6" "build-fuzz/corpus-$2" || status=1
}

run_fuzzer "list item fuzzer" listitems tests/data/listitems/writers.tsv 60 4096 build-fuzz/
run_fuzzer "list reader fuzzer" listreader tests/data/listitems/writers.tsv 60 1024 build-fuzz/listreader-
run_fuzzer "SQL tokenizer fuzzer" tokenize tests/data/preparser/sql_seeds.tsv 30 2048 build-fuzz/tokenize-
run_fuzzer "SQL pre-parse fuzzer" preparse tests/data/preparser/sql_seeds.tsv 30 2048 build-fuzz/preparse-

for tree in build build-asan; do
  echo "== ctest in $tree"
  cmake --build "$tree" -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$tree" -j "$JOBS" --output-on-failure --timeout 300 || status=1
done

exit $status
