#!/usr/bin/env bash
# Builds the fuzz targets (preset linux-asan, clang: the sanitizer tests' build, so after the test
# command's sanitizer phase there is nothing left to build) and gives each a short, bounded run
# over its seed corpus. Any crash, sanitizer report, broken invariant or leak fails that target;
# the script exits non-zero when one failed. More runs: FUZZ_RUNS=1000000 bash tests/fuzz/run.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

targets=(fuzz_ti_txt_walk fuzz_image_check fuzz_bsl_response fuzz_pe_version fuzz_replay_log)
runs=${FUZZ_RUNS:-20000}

cmake --preset linux-asan >/dev/null || exit 1
cmake --build --preset linux-asan -j2 --target "${targets[@]}" || exit 1

# New inputs and crash files go below the build tree, never into the committed seeds. The
# logger's default file is opened before the fuzzer starts, so run from there as well.
work=$root/build/linux-asan/fuzz-run
rm -rf "$work"
mkdir -p "$work/artifacts"
cd "$work" || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# FUZZ_JOBS (default 2) targets run at a time, each in a process of its own; the limits above
# hold for each, and the results are told in the targets' order.
jobs=${FUZZ_JOBS:-2}
# Each in a folder of its own, where its logger's default file goes.
run_target() {
  local target=$1
  mkdir -p "$work/corpus/$target" "$work/in/$target"
  cd "$work/in/$target" || return
  "$root/build/linux-asan/tests/fuzz/$target" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -max_total_time=50 -artifact_prefix="$work/artifacts/$target-" -print_final_stats=1 \
    "$work/corpus/$target" "$root/tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1
  echo $? >"$work/$target.status"
}
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_target "$target" &
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
  log=$work/$target.log
  if [ "$(cat "$work/$target.status" 2>/dev/null)" = 0 ]; then
    echo "PASS $target: $(grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1)"
    passed=$((passed + 1))
  else
    echo "FAIL $target (log: $log)"
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" | head -n 20
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
