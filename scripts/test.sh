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

echo "== transport configuration file fuzzer (clang, 30 s)"
cmake --build build-fuzz -j "$JOBS" --target transportconfig_fuzz
rm -rf build-fuzz/corpus-transportconfig
python3 tests/fuzz/make_corpus.py tests/data/transportconfig/seeds.tsv build-fuzz/corpus-transportconfig
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/bin/transportconfig_fuzz -max_total_time=30 -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/transportconfig- build-fuzz/corpus-transportconfig || status=1

for tree in build build-asan; do
  echo "== ctest in $tree"
  cmake --build "$tree" -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$tree" -j "$JOBS" --output-on-failure --timeout 300 || status=1
  # ctest runs each test in a process of its own; running every program whole
  # once shows tests that depend on what an earlier one left behind. The
  # Kerberos programs get the realm ctest would start for them.
  echo "== each test program whole in $tree"
  kdc="$tree/tests/kerberos/kdc"
  tests/support/kdc/start_kdc.sh "$kdc" >/dev/null 2>&1 || echo "(no KDC: the Kerberos tests skip)"
  for program in "$tree"/bin/*_tests; do
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/support/kdc/lsan.supp \
      timeout 900 "$program" --gtest_brief=1 || { echo "FAILED as a whole: $program"; status=1; }
  done
  tests/support/kdc/stop_kdc.sh "$kdc" >/dev/null 2>&1
done

exit $status
