#!/usr/bin/env bash
# Runs the CTest suite of one build tree offscreen; with a second argument, only the tests whose
# names match that regular expression (ctest -R), and with a third, not those matching it (-E).
set -euo pipefail
dir=${1:?build dir}
only=${2:-}
skip=${3:-}
root=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:verify_asan_link_order=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
cd "$dir"
args=(--output-on-failure -j "$(nproc)" --timeout 600)
[ -n "$only" ] && args+=(-R "$only")
[ -n "$skip" ] && args+=(-E "$skip")
ctest "${args[@]}"
