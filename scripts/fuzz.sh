#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each of them for the
# given number of seconds, one after the other:
#   fuzz.sh [SECONDS] [TARGET...]
# SECONDS defaults to 60; without TARGET every target runs. A crash, a
# sanitizer report, a failed check of a target, an input that runs longer
# than 30 seconds or needs more than 2 GB of memory fails that target; the
# other targets still run, and the script then exits with status 1.
#
# Each target starts from its seed inputs in fuzz/corpus/TARGET and keeps
# what it finds in build-fuzz/runs/TARGET/corpus (the seeds are never
# changed). A failing input is written to build-fuzz/runs/TARGET/ as
# crash-*, leak-*, timeout-* or oom-*; the target's output is in
# build-fuzz/runs/TARGET/log.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
all=(switches config pos_answer orders inventory_answer requests settings_blob cube_writer)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all[@]}"); fi

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRA_FUZZ=ON -DTOVRA_TESTS=OFF \
  --target "${targets[@]/%/_fuzz}"

dict_for() {
  case $1 in
    config | pos_answer | orders | settings_blob) echo "-dict=$root/fuzz/dict/xml.dict" ;;
    inventory_answer | requests) echo "-dict=$root/fuzz/dict/json.dict" ;;
  esac
}

failed=()
for target in "${targets[@]}"; do
  run="$root/build-fuzz/runs/$target"
  mkdir -p "$run/corpus" "$run/tmp"
  dict=$(dict_for "$target")
  status=0
  # The targets make their temporary work folders under TMPDIR.
  TMPDIR="$run/tmp" "$root/build-fuzz/fuzz/${target}_fuzz" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$run/" ${dict:+"$dict"} "$run/corpus" "$root/fuzz/corpus/$target" \
    >"$run/log.txt" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log.txt" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "$target: ${executions:-0} executions in ${seconds} s, no failure"
  else
    failed+=("$target")
    echo "$target: FAILED after ${executions:-?} executions (exit status $status)"
    grep -a -E "ERROR:|FUZZ CHECK FAILED|runtime error|Test unit written" "$run/log.txt" | head -n 5 || true
    echo "  full output: $run/log.txt"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
