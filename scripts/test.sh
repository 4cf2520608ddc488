#!/usr/bin/env bash
# Runs the whole suite in the normal build and again under
# AddressSanitizer+UndefinedBehaviorSanitizer. Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
status=0
for tree in build build-asan; do
  echo "== ctest in $tree"
  cmake --build "$tree" -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$tree" -j "$JOBS" --output-on-failure --timeout 300 || status=1
done
exit $status
