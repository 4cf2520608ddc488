#!/usr/bin/env bash
# Runs the whole suite in the normal build and again under
# AddressSanitizer+UndefinedBehaviorSanitizer, after fixed-time runs of the
# fuzzers. Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
status=0
# The libFuzzer targets (list items, the list reader over whole bodies, the
# reply stream over wire bytes, the connection's reply readers, the TLS
# export file reader), built with clang in their own tree and run for a
# fixed time each from a seed corpus made of known answers.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DZORVO_BUILD_FUZZ=ON -DZORVO_SANITIZE=ON -DZORVO_BUILD_TESTS=ON -DZORVO_BUILD_BENCH=OFF >/dev/null

# run_fuzzer TARGET SEEDS_TSV SECONDS MAX_LEN ARTIFACT_PREFIX
run_fuzzer() {
  local target=$1 seeds=$2 seconds=$3 max_len=$4 prefix=$5
  echo "== $target (clang, $seconds s)"
  cmake --build build-fuzz -j "$JOBS" --target "$target"
  rm -rf "build-fuzz/corpus-$target"
  python3 tests/fuzz/make_corpus.py "$seeds" "build-fuzz/corpus-$target"
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/bin/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$prefix" "build-fuzz/corpus-$target" || status=1
}

run_fuzzer listitems_fuzz tests/data/listitems/writers.tsv 60 4096 build-fuzz/
run_fuzzer listreader_fuzz tests/data/listitems/writers.tsv 60 1024 build-fuzz/listreader-
run_fuzzer streams_fuzz tests/data/replies/replies.tsv 30 8192 build-fuzz/streams-
run_fuzzer connection_fuzz tests/data/connection/reply_seeds.tsv 30 1024 build-fuzz/connection-
run_fuzzer sslconfig_fuzz tests/data/sslconfig/seeds.tsv 30 4096 build-fuzz/sslconfig-

for tree in build build-asan; do
  echo "== ctest in $tree"
  cmake --build "$tree" -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$tree" -j "$JOBS" --output-on-failure --timeout 300 || status=1
done

exit $status
