#!/usr/bin/env bash
# The Windows test world: runs every scenario in both worlds (tests/windows/scenarios.sh) in
# private wine prefixes that are set up on the first run and whose processes are ended again
# afterwards. The simulated EC driver and its test tools are targets of the windows preset.
# Needs the presets linux and windows built (scripts/test.sh builds them first).
#
# The scenarios run SCENARIO_JOBS (default 2) at a time: each job takes every Nth scenario and has
# a work dir of its own (SCENARIO_WORK/job-I) with its own prefix, wineserver and driver, since
# the driver holds one machine and the prefix one driver file and record of disabled devices. A
# new prefix is made once and copied for the other jobs. Each job's output is printed when all
# have ended, then the failed scenarios of all and "N passed, M failed".
# Usage: tests/windows/run.sh [NAME_PATTERN]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${SCENARIO_WORK:-$root/build/wine-scenarios}"
export SCENARIO_TOOLS="${SCENARIO_TOOLS:-$root/build/windows/sim/windriver}"
jobs="${SCENARIO_JOBS:-2}"
if ! [[ "$jobs" =~ ^[1-9][0-9]?$ ]]; then
  echo "run.sh: SCENARIO_JOBS must be a number from 1 to 99, not $jobs"
  echo "0 passed, 1 failed"
  exit 1
fi
if [[ $jobs -eq 1 ]]; then
  SCENARIO_WORK="$work" exec bash "$here/scenarios.sh" "$@"
fi

# shellcheck source=tests/windows/wine_env.sh
source "$here/wine_env.sh"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
if ! wine_env_create "$work/job-0"; then
  echo "run.sh: the wine prefix $work/job-0/prefix could not be made; see $work/job-0/wine.log"
  echo "0 passed, 1 failed"
  exit 1
fi
for ((i = 1; i < jobs; i++)); do
  if [[ ! -f "$work/job-$i/prefix/system.reg" ]]; then
    rm -rf "$work/job-$i/prefix"
    mkdir -p "$work/job-$i"
    cp -a "$work/job-0/prefix" "$work/job-$i/prefix"
  fi
done

pids=()
for ((i = 0; i < jobs; i++)); do
  SCENARIO_WORK="$work/job-$i" SCENARIO_SHARD="$i/$jobs" bash "$here/scenarios.sh" "$@" \
    </dev/null >"$work/job-$i.out" 2>&1 &
  pids+=($!)
done
passed=0
failed=0
failed_names=()
for ((i = 0; i < jobs; i++)); do
  wait "${pids[$i]}" || true
  out="$work/job-$i.out"
  last="$(tail -n 1 "$out")"
  # Everything but the job's own summary lines, which are summed up below.
  grep -v -E '^(failed: .*|[0-9]+ passed, [0-9]+ failed)$' "$out" || true
  if [[ "$last" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
    names="$(sed -n 's/^failed: //p' "$out")"
    [[ -z "$names" ]] || failed_names+=("$names")
  else
    echo "run.sh: job $i ended without its summary line (output in $out)"
    failed=$((failed + 1))
    failed_names+=("job-$i")
  fi
done
if [[ ${#failed_names[@]} -gt 0 ]]; then
  echo "failed: ${failed_names[*]}"
fi
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
