#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a fixed number of
# inputs (a few seconds in all). FUZZ_RUNS changes the number; a finding fails the script and
# leaves its input in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
runs=${FUZZ_RUNS:-200000}
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4 >/dev/null
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
for t in intr_in telnet; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  log="$build/fuzz_$t.log"
  if (cd "$build" && "./fuzz_$t" -runs="$runs" -max_len=4096 -seed=1 -dict="$root/fuzz/$t.dict" "$corpus" >"$log" 2>&1); then
    echo "fuzz_$t: $(grep -E '^Done' "$log")"
  else
    cat "$log"
    echo "fuzz_$t: FAILED (input saved in $build)"
    exit 1
  fi
done
