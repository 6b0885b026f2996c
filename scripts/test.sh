#!/usr/bin/env bash
# Installs, builds and runs every test: the plain and sanitizer builds, the fuzz smoke runs, and
# the Windows build with its release zip, a check that it builds the same elsewhere, and its
# scenarios under wine against both worlds.
#
# At its end, also when a phase failed, it prints how long each phase took (wall and CPU seconds,
# CPU being user + system of everything the phase ran), so that a change that slows the loop
# shows. The last line stays a test runner's closing line: after the table the last line of the
# last phase (on success the scenarios' "N passed, M failed") is printed again. Each phase's
# whole output is also kept in build/test-phases/<phase>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

phase_dir="$root/build/test-phases"
rm -rf "$phase_dir"
mkdir -p "$phase_dir"
phase_names=()
phase_walls=()
phase_cpus=()
last_log=""
clock_ticks="$(getconf CLK_TCK)"
started=$SECONDS

# CPU ticks (user + system) of this shell's waited-for children so far, from /proc.
children_ticks() {
  local stat fields
  stat="$(</proc/$$/stat)"
  stat="${stat##*) }"
  read -r -a fields <<<"$stat"
  # After the name: field 3 is the state, so cutime (16) and cstime (17) are at 13 and 14 here.
  echo $((fields[13] + fields[14]))
}

# phase NAME COMMAND...: runs COMMAND, its output shown and kept, and notes its times.
phase() {
  local name="$1"
  shift
  local log="$phase_dir/$name.log"
  local wall_before=$SECONDS ticks_before status=0
  ticks_before="$(children_ticks)"
  last_log="$log"
  phase_names+=("$name")
  phase_walls+=("running")
  phase_cpus+=("")
  "$@" 2>&1 | tee "$log" || status=$?
  local ticks_after
  ticks_after="$(children_ticks)"
  phase_walls[-1]=$((SECONDS - wall_before))
  phase_cpus[-1]="$(awk -v t=$((ticks_after - ticks_before)) -v hz="$clock_ticks" 'BEGIN { printf "%.0f", t / hz }')"
  return "$status"
}

print_phases() {
  local status=$? i
  echo
  printf '%-22s %8s %8s\n' "phase" "wall s" "cpu s"
  for i in "${!phase_names[@]}"; do
    printf '%-22s %8s %8s\n' "${phase_names[$i]}" "${phase_walls[$i]}" "${phase_cpus[$i]:-?}"
  done
  printf '%-22s %8s\n' "total" $((SECONDS - started))
  # The closing line of the last phase once more, so that it stays the last line.
  if [[ -n "$last_log" && -s "$last_log" ]]; then
    tail -n 1 "$last_log"
  fi
  exit "$status"
}
trap print_phases EXIT

configure() {
  cmake --preset "$1" >/dev/null
}

phase setup bash scripts/setup.sh
phase format bash scripts/check_format.sh

for preset in linux linux-asan; do
  phase "$preset-configure" configure "$preset"
  phase "$preset-build" cmake --build --preset "$preset" -j2
  phase "$preset-ctest" ctest --preset "$preset" -j2
done
phase fuzz bash tests/fuzz/run.sh

phase windows-configure configure windows
phase windows-build cmake --build --preset windows -j2
# The release: the zip unsigned and signed with a throwaway certificate (the signing test leaves
# the signed zip in dist/ and its output in build/package.log), the same exe built from scratch
# in a second folder, and the signed zip's exe under wine with the scenarios.
phase signing bash tests/release/signing_test.sh
# The fresh build in another folder keeps the processors busy while the scenarios mostly wait on
# wine, so it runs beside them; its output, status and times follow the scenarios' (its row in
# the table: its own wall time, and its CPU time).
reproducible_log="$phase_dir/reproducible.log"
reproducible_status="$phase_dir/reproducible.status"
(
  began=$SECONDS
  status=0
  bash scripts/reproducible.sh --once >"$reproducible_log" 2>&1 </dev/null || status=$?
  echo "$status $((SECONDS - began))" >"$reproducible_status"
) &
reproducible_job=$!
scenarios_status=0
phase scenarios env SCENARIO_RELEASE_ZIP="$root/$(tail -n 1 build/package.log)" \
  SCENARIO_RELEASE_CA="$root/build/signing/test-signer.pem" bash tests/windows/run.sh || scenarios_status=$?
scenarios_log="$last_log"

ticks_before_wait="$(children_ticks)"
wait "$reproducible_job" || true
ticks_after_wait="$(children_ticks)"
# reproducible_result: what the build beside the scenarios printed, and how it ended.
reproducible_result() {
  local status=1 wall="?"
  read -r status wall <"$reproducible_status" || true
  echo "reproducible: ran beside the scenarios for $wall s"
  cat "$reproducible_log"
  return "$status"
}
reproducible_failed=0
phase reproducible reproducible_result || reproducible_failed=$?
read -r _ reproducible_wall <"$reproducible_status" || reproducible_wall="?"
phase_names[-1]="reproducible (beside)"
phase_walls[-1]="$reproducible_wall"
phase_cpus[-1]="$(awk -v t=$((ticks_after_wait - ticks_before_wait)) -v hz="$clock_ticks" 'BEGIN { printf "%.0f", t / hz }')"
# The scenarios' closing line stays the last one unless the build beside them failed.
[[ $reproducible_failed -ne 0 ]] || last_log="$scenarios_log"
[[ $scenarios_status -eq 0 ]] || exit "$scenarios_status"
exit "$reproducible_failed"
