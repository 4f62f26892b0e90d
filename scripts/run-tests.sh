#!/usr/bin/env bash
# Runs the CTest suite of one build tree offscreen; with a second argument, only the tests whose
# names match that regular expression (ctest -R), and with a third, not those matching it (-E).
set -euo pipefail
dir=${1:?build dir}
only=${2:-}
skip=${3:-}
root=$(cd "$(dirname "$0")/.." && pwd)
# A home and a temporary folder of the run's own, removed after it: nothing an earlier run or the
# user's desktop left there (file-dialog history, Qt settings, adb keys, sockets) reaches the
# suite, and what the suite leaves goes with them. Open to all: some tests run a program as
# nobody. Nor does the suite talk to the user's desktop (display, session bus).
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestra-tests.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/tmp"
chmod 755 "$scratch"
chmod 1777 "$scratch/tmp"
export HOME="$scratch/home" TMPDIR="$scratch/tmp"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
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
