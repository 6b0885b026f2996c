#!/usr/bin/env bash
# Installs, builds and runs every test: the plain and sanitizer builds, the fuzz smoke runs, and
# the Windows build with its release zip, a check that it builds the same elsewhere, and its
# scenarios under wine against both worlds.
#
# The wine scenarios leave a processor idle while they wait on wine, so the fresh Windows build in
# another folder runs beside them and shows its output when it is joined. (The other phases keep
# both processors busy: a build beside the plain or sanitizer tests made the whole run slower.)
#
# At its end, also when a phase failed, it prints how long each phase took (wall and CPU seconds,
# CPU being user + system of everything the phase ran), so that a change that slows the loop
# shows. The last line stays a test runner's closing line: after the table the last line of the
# last phase (on success the scenarios' "N passed, M failed") is printed again. Each phase's
# whole output is also kept in build/test-phases/<phase>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
# The programs scripts/setup.sh installs, Debian's, come first: a python3 that a version manager
# puts ahead of them starts through a shim that costs a third of a second a run, and the scenarios
# run their checker hundreds of times.
export PATH="/usr/bin:$PATH"

phase_dir="$root/build/test-phases"
rm -rf "$phase_dir"
mkdir -p "$phase_dir"
phase_names=()
phase_walls=()
phase_cpus=()
last_log=""
clock_ticks="$(getconf CLK_TCK)"
started=$SECONDS

# CPU ticks (user + system) of a shell's waited-for children so far, from /proc: this shell's, or
# that of the process given.
children_ticks() {
  local stat fields
  stat="$(</proc/"${1:-$$}"/stat)"
  stat="${stat##*) }"
  read -r -a fields <<<"$stat"
  # After the name: field 3 is the state, so cutime (16) and cstime (17) are at 13 and 14 here.
  echo $((fields[13] + fields[14]))
}

seconds_of() {
  awk -v t="$1" -v hz="$clock_ticks" 'BEGIN { printf "%.0f", t / hz }'
}

# The phases running beside: their background process by name, and which have ended (their
# .done file holds status, wall seconds and CPU ticks).
declare -A beside_pids=()
done_files() {
  local name
  for name in "${!beside_pids[@]}"; do
    [[ -f "$phase_dir/$name.done" ]] && echo "$name"
  done
  return 0
}

# phase NAME COMMAND...: runs COMMAND, its output shown and kept, and notes its times. A phase
# beside that ended meanwhile was counted by this shell's clock: its CPU is taken off again.
phase() {
  local name="$1"
  shift
  local log="$phase_dir/$name.log"
  local wall_before=$SECONDS ticks_before status=0 ended_before
  ticks_before="$(children_ticks)"
  ended_before=" $(done_files | tr '\n' ' ')"
  last_log="$log"
  phase_names+=("$name")
  phase_walls+=("running")
  phase_cpus+=("")
  "$@" 2>&1 | tee "$log" || status=$?
  local ticks_after other _status _wall other_ticks
  ticks_after="$(children_ticks)"
  for other in $(done_files); do
    [[ "$ended_before" == *" $other "* ]] && continue
    read -r _status _wall other_ticks <"$phase_dir/$other.done" || other_ticks=0
    ticks_after=$((ticks_after - other_ticks))
  done
  phase_walls[-1]=$((SECONDS - wall_before))
  phase_cpus[-1]="$(seconds_of $((ticks_after - ticks_before)))"
  return "$status"
}

# beside NAME COMMAND...: starts COMMAND as a phase in the background, its output kept.
beside() {
  local name="$1"
  shift
  local log="$phase_dir/$name.log"
  rm -f "$phase_dir/$name.done"
  (
    began=$SECONDS
    status=0
    me=$BASHPID
    "$@" >"$log" 2>&1 </dev/null || status=$?
    echo "$status $((SECONDS - began)) $(children_ticks "$me")" >"$phase_dir/$name.done"
  ) &
  beside_pids[$name]=$!
}

# join_beside NAME: waits for the phase started beside, shows its output and notes its times.
join_beside() {
  local name="$1" status=1 wall="?" ticks=""
  wait "${beside_pids[$name]}" || true
  unset "beside_pids[$name]"
  read -r status wall ticks <"$phase_dir/$name.done" || true
  cat "$phase_dir/$name.log"
  last_log="$phase_dir/$name.log"
  phase_names+=("$name (beside)")
  phase_walls+=("$wall")
  phase_cpus+=("$([[ -n "$ticks" ]] && seconds_of "$ticks")")
  return "$status"
}

print_phases() {
  local status=$? i
  # A phase still running beside one that failed is let finish, so that nothing is left running.
  wait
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
beside reproducible bash scripts/reproducible.sh --once
scenarios_status=0
phase scenarios env SCENARIO_RELEASE_ZIP="$root/$(tail -n 1 build/package.log)" \
  SCENARIO_RELEASE_CA="$root/build/signing/test-signer.pem" bash tests/windows/run.sh || scenarios_status=$?
scenarios_log="$last_log"
reproducible_status=0
join_beside reproducible || reproducible_status=$?
# The scenarios' closing line stays the last one unless the build beside them failed.
[[ $reproducible_status -ne 0 ]] || last_log="$scenarios_log"
[[ $scenarios_status -eq 0 ]] || exit "$scenarios_status"
exit "$reproducible_status"
