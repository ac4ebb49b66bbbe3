#!/bin/bash
# Runs every fuzz target for longer than CI's short pass.
#   scripts/fuzz.sh [seconds]     seconds per target (default 600)
# Builds the targets with clang + libFuzzer under ASan + UBSan in build/fuzz
# (FLUMEN_FUZZ_BUILD_DIR), runs them in parallel (FLUMEN_FUZZ_JOBS at a time,
# default the number of cores) and prints one summary line per target. New
# inputs go to <build>/found/<target>, crashes to <build>/crashes/<target>;
# the exit status is 1 when any target crashed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build=${FLUMEN_FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${FLUMEN_FUZZ_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DFLUMEN_BUILD_FUZZ=ON -DFLUMEN_SANITIZE=ON -DFLUMEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_all

targets=$(cd "$root/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
logs="$build/fuzz-logs"
mkdir -p "$logs"

run_one() {
  local target=$1 found="$build/found/$1" crashes="$build/crashes/$1/"
  rm -rf "$crashes"; mkdir -p "$found" "$crashes"
  local seeds="$root/tests/fuzz/corpus/$target"
  [ -d "$seeds" ] || seeds=""
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes" "$found" $seeds >"$logs/$target.log" 2>&1
}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export -f run_one
export build root seconds logs

status=0
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {} || true'
for target in $targets; do
  log="$logs/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  artifact=$(ls "$build/crashes/$target/" 2>/dev/null | head -1)
  if [ -n "$artifact" ] || grep -q "ERROR: \(libFuzzer\|AddressSanitizer\|UndefinedBehaviorSanitizer\)\|runtime error:" "$log"; then
    echo "$target: CRASH ${artifact:+($build/crashes/$target/$artifact) }see $log"
    status=1
  else
    echo "$target: ok, ${runs:-0} runs in ${seconds} s, corpus $(ls "$build/found/$target" | wc -l) new inputs"
  fi
done
exit $status
