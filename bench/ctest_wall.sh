#!/usr/bin/env bash
# Wall time (and the CPU of ctest with all its children) of the whole test suite of a preset,
# built beforehand: every run must pass.
#
#   bash bench/ctest_wall.sh [PRESET] [JOBS] [RUNS]      (defaults: linux, 1, 3)
#
# Prints each run and the median wall time. The machine's other load moves these figures a lot:
# compare builds run one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-linux}"
jobs="${2:-1}"
runs="${3:-3}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
TIMEFORMAT='%R %U %S'

walls=()
for ((run = 1; run <= runs; run++)); do
  measured="$( { time ctest --preset "$preset" -j "$jobs" >"$log" 2>&1 || { echo failed >&2; tail -n 30 "$log" >&2; exit 1; }; } 2>&1 )"
  read -r wall user sys <<<"$measured"
  echo "run $run: wall ${wall}s, cpu ${user}s user + ${sys}s sys ($(grep -o '[0-9]*% tests passed.*' "$log" | head -1))"
  walls+=("$wall")
done
median="$(printf '%s\n' "${walls[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
echo "median wall time of ctest --preset $preset -j $jobs: ${median}s over $runs runs"
