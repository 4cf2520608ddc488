#!/usr/bin/env bash
# Runs the whole suite in the normal build and again under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer,
# after fixed-time runs of the fuzzers. Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
status=0
failures=()
# fail <what>: records a failure; the run goes on and the summary at the end
# lists every one, so that a long log still ends with what went wrong.
fail() {
  failures+=("$1")
  status=1
}
# The libFuzzer targets of the parsers of outside input, built with clang in
# their own tree and run for a fixed time each from a seed corpus made of
# their known answers.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DZORVO_BUILD_FUZZ=ON -DZORVO_SANITIZE=ON -DZORVO_BUILD_TESTS=ON -DZORVO_BUILD_BENCH=OFF >/dev/null

# run_fuzzer <target> <seed table> <seconds> <max input length> <label>
run_fuzzer() {
  local target=$1 seeds=$2 seconds=$3 max_len=$4 label=$5
  echo "== $label fuzzer (clang, $seconds s)"
  cmake --build build-fuzz -j "$JOBS" --target "${target}_fuzz"
  rm -rf "build-fuzz/corpus-$target"
  python3 tests/fuzz/make_corpus.py "$seeds" "build-fuzz/corpus-$target"
  # libFuzzer's progress lines go to a log; the last one (or, on a finding,
  # the report) is printed.
  local log="build-fuzz/$target.log"
  if UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/bin/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="build-fuzz/$target-" "build-fuzz/corpus-$target" >"$log" 2>&1; then
    grep -E '^Done|^#[0-9]+.*DONE' "$log" | tail -1
  else
    tail -n 80 "$log"
    fail "$label fuzzer"
  fi
}

run_fuzzer listitems tests/data/listitems/writers.tsv 30 4096 "list item"
run_fuzzer listreader tests/data/listitems/writers.tsv 30 1024 "list reader"
run_fuzzer rows tests/data/rows/blocks.tsv 20 1024 "result rows"
run_fuzzer sslconfig tests/data/sslconfig/seeds.tsv 20 4096 "TLS export file"
run_fuzzer streams tests/data/replies/replies.tsv 20 8192 "reply stream"
run_fuzzer connection tests/data/connection/reply_seeds.tsv 20 1024 "connection reply"
run_fuzzer transportconfig tests/data/transportconfig/seeds.tsv 20 4096 "transport configuration file"
run_fuzzer listops tests/data/listops/seeds.tsv 20 4096 "list operations"
run_fuzzer tokenize tests/data/preparser/sql_seeds.tsv 20 2048 "SQL tokenizer"
run_fuzzer preparse tests/data/preparser/sql_seeds.tsv 20 2048 "SQL pre-parse"
run_fuzzer cursor tests/data/cursor/descriptions.tsv 20 2048 "cursor description"
run_fuzzer native tests/data/native/reply_seeds.tsv 20 1024 "native reply"
run_fuzzer gateway tests/data/gateway/request_seeds.tsv 20 1024 "gateway request"
run_fuzzer batch tests/data/cursor/batch_rows.tsv 20 1024 "batch row results"
run_fuzzer procedure tests/data/cursor/procedure_seeds.tsv 20 2048 "procedure reply"
run_fuzzer fetch tests/data/rows/blocks.tsv 20 1024 "cursor fetch"

for tree in build build-asan build-tsan; do
  echo "== ctest in $tree"
  cmake --build "$tree" -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1 \
    ctest --test-dir "$tree" -j "$JOBS" --output-on-failure --timeout 300 || fail "ctest in $tree"
  # ctest runs each test in a process of its own; running every program whole
  # once shows tests that depend on what an earlier one left behind. The
  # Kerberos programs get the realm ctest would start for them.
  echo "== each test program whole in $tree"
  kdc="$tree/tests/kerberos/kdc"
  tests/support/kdc/start_kdc.sh "$kdc" >/dev/null 2>&1 || echo "(no KDC: the Kerberos tests skip)"
  for program in "$tree"/bin/*_tests; do
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/support/kdc/lsan.supp \
      timeout 900 "$program" --gtest_brief=1 || { echo "FAILED as a whole: $program"; fail "$program as a whole"; }
  done
  tests/support/kdc/stop_kdc.sh "$kdc" >/dev/null 2>&1
done

echo "== summary ($SECONDS s)"
if ((${#failures[@]})); then
  printf 'FAILED: %s\n' "${failures[@]}"
else
  echo "all passed"
fi
exit $status
