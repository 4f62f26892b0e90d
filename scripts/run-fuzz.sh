#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a fixed number of
# inputs (the whole step well under a minute). FUZZ_SCALE multiplies the numbers (FUZZ_SCALE=50
# for a longer campaign), FUZZ_ONLY=<target> runs one target; a finding fails the script and
# leaves its input in build-fuzz/.
# Each target starts from its seeds in fuzz/seeds/<target> and keeps what it learns in
# build-fuzz/corpus/<target>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
scale=${FUZZ_SCALE:-1}
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4 >/dev/null
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
# target, runs and longest input; the slower targets write a file per input. The configuration
# takes long inputs: its seeds nest tens of thousands of elements deep.
targets=(
  "intr_in 200000 4096"
  "telnet 200000 4096"
  "console 12000 4096"
  "lists 5000 4096"
  "userdata 20000 4096"
  "config 4000 131072"
  "devcmd_output 40000 4096"
)
only=${FUZZ_ONLY:-}
for entry in "${targets[@]}"; do
  read -r t runs maxlen <<<"$entry"
  [ -n "$only" ] && [ "$only" != "$t" ] && continue
  runs=$((runs * scale))
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  log="$build/fuzz_$t.log"
  args=(-runs="$runs" -max_len="$maxlen" -seed=1 "$corpus")
  [ -f "$root/fuzz/$t.dict" ] && args=(-dict="$root/fuzz/$t.dict" "${args[@]}")
  [ -d "$root/fuzz/seeds/$t" ] && args+=("$root/fuzz/seeds/$t")
  start=$(date +%s)
  if (cd "$build" && "./fuzz_$t" "${args[@]}" >"$log" 2>&1); then
    echo "fuzz_$t: $(grep -E '^Done' "$log") ($(( $(date +%s) - start )) s)"
  else
    cat "$log"
    echo "fuzz_$t: FAILED (input saved in $build)"
    exit 1
  fi
done
