#!/usr/bin/env bash
# Black-box scenarios, each run in both worlds and judged the same way:
# - linux: a fresh ULPMC_SIM_DIR prepared with ulpmc-sim, build/linux/src/ulpmcflash in a work dir,
#   the stand-in PnpSwitch.exe on PATH;
# - wine: the same preparation in a second dir, loaded into the simulated EC driver (ulpmcsim.sys)
#   with simctl.exe, that dir's driver file copied into the prefix as kmdfulpmc.sys,
#   build/windows/src/ulpmcflash.exe run under wine in a work dir holding the Windows
#   PnpSwitch.exe, and the driver's machine saved back into the dir.
# Both runs must end with the expected exit code and the same output (timestamps normalised,
# CR LF as LF), also in the log file; the machines left behind must pass the scenario's check and
# agree with each other.
#
# Usage: tests/windows/scenarios.sh [NAME_PATTERN]   (a bash glob on scenario names; default all)
# Environment: SCENARIO_WORK (default build/wine-scenarios), SCENARIO_TOOLS (where
# the windows preset built ulpmcsim.sys, simctl.exe, PnpSwitch.exe, driver_probe.exe; default
# SCENARIO_WORK/bin), SCENARIO_RELEASE_ZIP (a release zip whose exe runs in scenarios of its
# own), SCENARIO_RELEASE_CA (the certificate that zip's exe must be signed by), SCENARIO_SHARD
# ("I/N": of the scenarios that match, only the I-th of every N, counted from 0, so that N runs
# with a work dir each share them out; default 0/1, all). Prints "N passed, M failed" last; exit
# status 1 on any failure.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${SCENARIO_WORK:-$root/build/wine-scenarios}"
mkdir -p "$work" && work="$(cd "$work" && pwd)"
tools="${SCENARIO_TOOLS:-$work/bin}"
pattern="${1:-*}"
shard="${SCENARIO_SHARD:-0/1}"
shard_index="${shard%/*}"
shard_count="${shard#*/}"
if ! [[ "$shard_index" =~ ^[0-9]+$ && "$shard_count" =~ ^[1-9][0-9]*$ ]] || ((shard_index >= shard_count)); then
  echo "scenarios: SCENARIO_SHARD must be I/N with 0 <= I < N, not $shard"
  echo "0 passed, 1 failed"
  exit 1
fi
matched=0

linux_flash="$root/build/linux/src/ulpmcflash"
linux_sim_tool="$root/build/linux/sim/ulpmc-sim"
linux_pnp_dir="$root/build/linux/sim"
wine_flash="$root/build/windows/src/ulpmcflash.exe"
export ULPMC_SIM="$linux_sim_tool"
check_tool=(python3 "$here/scenario_check.py")

# shellcheck source=tests/windows/wine_env.sh
source "$here/wine_env.sh"
# shellcheck source=tests/windows/expect_messages.sh
source "$here/expect_messages.sh"
if ! messages_load "$root/include/ulpmc_messages.h" "$work"; then
  echo "0 passed, 1 failed"
  exit 1
fi

passed=0
failed=0
failed_names=()

linux_hold="$root/build/linux/sim/hold_mutex"
for needed in "$linux_flash" "$linux_sim_tool" "$linux_pnp_dir/PnpSwitch.exe" "$linux_hold" "$wine_flash" \
  "$tools/ulpmcsim.sys" "$tools/simctl.exe" "$tools/PnpSwitch.exe" "$tools/driver_probe.exe" \
  "$tools/hold_mutex.exe" "$tools/run_restricted.exe"; do
  if [[ ! -f "$needed" ]]; then
    echo "scenarios: $needed is missing (build the presets linux and windows)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done

# The prefix's server and driver hosts are ours alone; they are ended on every way out.
trap 'wine_env_stop "$work"' EXIT
if ! wine_env_start "$work" "$tools/ulpmcsim.sys" ulpmcsim; then
  echo "scenarios: the wine prefix with ulpmcsim.sys did not start; see $work/wine.log"
  echo "0 passed, 1 failed"
  exit 1
fi
prefix_drivers="$work/prefix/drive_c/windows/system32/drivers"
# The tool's record of the devices a run is about to disable, in either world.
record_folder="drive_c/ProgramData/ulpmcflash"
record_file="$record_folder/disabled-devices.txt"

# True when the scenario NAME matches the pattern and falls to this shard; every shard calls it for
# every scenario in the same order, so that each matching one runs in exactly one shard.
selected() {
  # shellcheck disable=SC2053  # the pattern is a glob on purpose
  [[ "$1" == $pattern ]] || return 1
  matched=$((matched + 1))
  (((matched - 1) % shard_count == shard_index))
}

# Checks that belong to no scenario are made and reported by the first shard alone.
first_shard() {
  ((shard_index == 0))
}

pass() {
  passed=$((passed + 1))
  printf 'PASS %s\n' "$1"
}

fail() {
  failed=$((failed + 1))
  failed_names+=("$1")
  printf 'FAIL %s\n' "$1"
  shift
  local line
  for line in "$@"; do printf '     %s\n' "$line"; done
}

# A guard against a hung run, far above what any scenario needs; not a timing assertion.
run_limit=300

# Runs a wine program in DIR with the output in files (never a pipe: a wine process may outlive
# its parent). Returns the program's exit status (124 when it hung).
wine_in() {
  local dir="$1" out="$2" err="$3"
  shift 3
  (
    cd "$dir" || exit 1
    wine_env_vars "$work"
    timeout -k 10 "$run_limit" wine "$@" </dev/null >"$out" 2>"$err"
  )
}

# Prepares a machine dir with ulpmc-sim. PREP is a list of ulpmc-sim commands separated by ';';
# the word "none" alone leaves a directory without a machine (no EC at all).
prepare() {
  local dir="$1" prep="$2" command
  mkdir -p "$dir"
  [[ "$prep" == none ]] && return 0
  local IFS=';'
  for command in $prep; do
    IFS=' ' read -r -a words <<<"$command"
    [[ ${#words[@]} -gt 0 ]] || continue
    if ! "$linux_sim_tool" --dir "$dir" "${words[@]}" >>"$dir/prepare.log" 2>&1; then
      echo "ulpmc-sim ${words[*]} failed: $(tail -n 1 "$dir/prepare.log")"
      return 1
    fi
  done
}

# The driver file of a prepared machine directory goes into the prefix; none when it has none.
install_driver_file() {
  local driver_file="$1/drive_c/windows/system32/drivers/kmdfulpmc.sys"
  if [[ -f "$driver_file" ]]; then
    cp "$driver_file" "$prefix_drivers/kmdfulpmc.sys"
  else
    rm -f "$prefix_drivers/kmdfulpmc.sys"
  fi
}

# The record of disabled devices of a prepared machine directory goes into the prefix, in place of
# what an earlier scenario left there; none when it has none.
install_record() {
  rm -rf "$work/prefix/$record_folder"
  if [[ -L "$1/$record_folder" ]]; then
    ln -s "$(readlink "$1/$record_folder")" "$work/prefix/$record_folder"  # a link where the folder belongs
  elif [[ -d "$1/$record_folder" ]]; then
    mkdir -p "$work/prefix/$record_folder" && cp -r "$1/$record_folder/." "$work/prefix/$record_folder/"
  elif [[ -e "$1/$record_folder" ]]; then
    cp "$1/$record_folder" "$work/prefix/$record_folder"  # a file where the folder should be
  fi
}

# ...and the prefix's record comes back into the machine directory after the run.
take_record_back() {
  rm -rf "${1:?}/$record_folder"
  if [[ -L "$work/prefix/$record_folder" ]]; then
    ln -s "$(readlink "$work/prefix/$record_folder")" "$1/$record_folder"
  elif [[ -d "$work/prefix/$record_folder" ]]; then
    mkdir -p "$1/$record_folder" && cp -r "$work/prefix/$record_folder/." "$1/$record_folder/"
  elif [[ -e "$work/prefix/$record_folder" ]]; then
    cp "$work/prefix/$record_folder" "$1/$record_folder"
  fi
}

# Waits until hold_mutex, started in the background, says in its output file that it holds the
# tool's mutex; false after a minute.
wait_until_held() {
  local out="$1" tries=0
  while ! grep -q '^held' "$out" 2>/dev/null; do
    tries=$((tries + 1))
    [[ $tries -lt 600 ]] || return 1
    sleep 0.1
  done
}

# scenario NAME EXIT CHECK FIRMWARE PREP EXPECT ARGS...
#   EXIT      expected exit code of ulpmcflash in both worlds
#   CHECK     flashed | unchanged | devices | none (see scenario_check.py); flashed uses FIRMWARE
#   FIRMWARE  a file copied into both work dirs as fw.txt, or - for none
#   PREP      ulpmc-sim commands separated by ';', or none
#   EXPECT    lines the output must hold, separated by '|' ("LEVEL message" for log lines); a
#             message of the tool is written as its constant and values, "ERROR $(msg kMsgX 8)"
# Set for one call (VAR=value scenario ...):
#   SCENARIO_FW_NAME     the firmware's file name in both work dirs (default fw.txt)
#   SCENARIO_LOG_CONF    a file copied into both work dirs as log.conf
#   SCENARIO_LOG_FILE    the log file (as a log.conf names it) both worlds must write and agree on;
#                        default myeasylog.log, compared when either world wrote it
#   SCENARIO_QUIET       1: standard output holds no TRACE line, and the log file holds some
#   SCENARIO_DIRS        names of directories made in both work dirs, separated by '|'
#   SCENARIO_OWN_FOLDER  a folder name: the tool and PnpSwitch.exe are run from such a folder of
#                        their own (none in the work dir or on PATH); in the output its path in
#                        either world reads <tools>
#   SCENARIO_FIRST_FLASH a firmware file the Linux tool flashes into both prepared machines, so
#                        that the scenario's run is a second update
#   SCENARIO_RESTRICTED  1: under wine the tool runs from its work dir with the Administrators
#                        group for deny only (run_restricted.exe), as from a console that is not
#                        elevated; prepare the Linux world with "set elevated=0"
#   SCENARIO_WINE_EXE    the ulpmcflash.exe run under wine instead of the windows preset's build
#   SCENARIO_RECORD      devices separated by '|': a record of disabled devices, as an interrupted
#                        run leaves it, put into both machines (the prefix's under wine)
#   SCENARIO_RECORD_FOLDER_FILE  1: a file stands where the record's folder belongs, in both
#                        machines (the prefix's under wine)
#   SCENARIO_RECORD_FOLDER_LINK  1: a symbolic link stands where the record's folder belongs, in
#                        both machines (the prefix's under wine), pointing at a folder of each
#                        world that holds a record naming battery 1; nothing in it may change
#   SCENARIO_HOLD_MUTEX  1: in each world hold_mutex holds the tool's mutex while the tool runs,
#                        as another run of the tool would
#   SCENARIO_NO_PNPSWITCH 1: no PnpSwitch.exe in the work dir, beside the tool or on PATH
scenario() {
  local name="$1" expected="$2" check="$3" firmware="$4" prep="$5" expect="$6"
  shift 6
  selected "$name" || return 0
  local dir="$work/scenarios/$name"
  rm -rf "$dir"
  mkdir -p "$dir/linux-work" "$dir/wine-work"
  local linux_sim="$dir/linux-sim" wine_sim="$dir/wine-sim" problems=() why

  if ! why="$(prepare "$linux_sim" "$prep")" || ! why="$(prepare "$wine_sim" "$prep")"; then
    fail "$name" "preparation: $why"
    return
  fi
  if [[ -n "${SCENARIO_FIRST_FLASH:-}" ]]; then
    local first_sim
    for first_sim in "$linux_sim" "$wine_sim"; do
      mkdir -p "$first_sim-first"
      cp "$SCENARIO_FIRST_FLASH" "$first_sim-first/first.txt"
      if ! (cd "$first_sim-first" && ULPMC_SIM_DIR="$first_sim" PATH="$linux_pnp_dir:$PATH" \
        timeout -k 10 "$run_limit" "$linux_flash" /f first.txt </dev/null >first.out 2>&1); then
        fail "$name" "preparation: the first flash failed: $(tail -n 1 "$first_sim-first/first.out")"
        return
      fi
    done
  fi
  if [[ -n "${SCENARIO_RECORD:-}" ]]; then
    local sim_dir
    for sim_dir in "$linux_sim" "$wine_sim"; do
      mkdir -p "$sim_dir/$record_folder"
      chmod 755 "$sim_dir/$record_folder"  # closed to others, as the tool makes it, whatever the umask
      printf '%s\n' "${SCENARIO_RECORD//|/$'\n'}" >"$sim_dir/$record_file"
    done
  fi
  if [[ -n "${SCENARIO_RECORD_FOLDER_FILE:-}" ]]; then
    local sim_dir
    for sim_dir in "$linux_sim" "$wine_sim"; do
      mkdir -p "$(dirname "$sim_dir/$record_folder")"
      printf 'battery 1\n' >"$sim_dir/$record_folder"
    done
  fi
  if [[ "${SCENARIO_RECORD_FOLDER_LINK:-}" == 1 ]]; then
    local world
    for world in linux wine; do
      mkdir -p "$dir/$world-elsewhere" "$(dirname "$dir/$world-sim/$record_folder")"
      printf 'battery 1\n' >"$dir/$world-elsewhere/disabled-devices.txt"
      ln -s "$dir/$world-elsewhere" "$dir/$world-sim/$record_folder"
    done
  fi
  # The machine as prepared, for judging what the run changed.
  mkdir -p "$dir/before-sim"
  [[ -f "$linux_sim/machine.bin" ]] && cp "$linux_sim/machine.bin" "$dir/before-sim/machine.bin"
  local fw_name="${SCENARIO_FW_NAME:-fw.txt}" made
  local made_dirs=()
  [[ -n "${SCENARIO_DIRS:-}" ]] && IFS='|' read -r -a made_dirs <<<"$SCENARIO_DIRS"
  for made in "${made_dirs[@]}"; do mkdir -p "$dir/linux-work/$made" "$dir/wine-work/$made"; done
  if [[ "$firmware" != - ]]; then
    cp "$firmware" "$dir/linux-work/$fw_name"
    cp "$firmware" "$dir/wine-work/$fw_name"
  fi
  if [[ -n "${SCENARIO_LOG_CONF:-}" ]]; then
    cp "$SCENARIO_LOG_CONF" "$dir/linux-work/log.conf"
    cp "$SCENARIO_LOG_CONF" "$dir/wine-work/log.conf"
  fi
  local linux_program="$linux_flash" linux_path="$linux_pnp_dir:$PATH"
  local wine_program="${SCENARIO_WINE_EXE:-$wine_flash}"
  local linux_tools="" wine_tools=""
  if [[ -n "${SCENARIO_OWN_FOLDER:-}" ]]; then
    linux_tools="$dir/linux-tools/$SCENARIO_OWN_FOLDER"
    wine_tools="$dir/wine-tools/$SCENARIO_OWN_FOLDER"
    mkdir -p "$linux_tools" "$wine_tools"
    cp "$linux_flash" "$linux_pnp_dir/PnpSwitch.exe" "$linux_tools/"
    cp "$wine_program" "$tools/PnpSwitch.exe" "$wine_tools/"
    linux_program="$linux_tools/$(basename "$linux_flash")"
    linux_path="$PATH"
    wine_program="$wine_tools/$(basename "$wine_program")"
  fi
  [[ "${SCENARIO_NO_PNPSWITCH:-}" == 1 ]] && linux_path="$PATH"

  # Linux world.
  local holder=""
  if [[ "${SCENARIO_HOLD_MUTEX:-}" == 1 ]]; then
    (cd "$dir/linux-work" && ULPMC_SIM_DIR="$linux_sim" timeout -k 10 "$run_limit" "$linux_hold" release \
      </dev/null >"$dir/linux-hold.out" 2>&1) &
    holder=$!
    if ! wait_until_held "$dir/linux-hold.out"; then
      problems+=("linux: hold_mutex did not take the mutex: $(cat "$dir/linux-hold.out")")
    fi
  fi
  local linux_status=0
  (cd "$dir/linux-work" && ULPMC_SIM_DIR="$linux_sim" PATH="$linux_path" \
    timeout -k 10 "$run_limit" "$linux_program" "$@" </dev/null >"$dir/linux.out" \
    2>"$dir/linux.err") || linux_status=$?
  if [[ -n "$holder" ]]; then
    touch "$dir/linux-work/release"
    wait "$holder" || problems+=("linux: hold_mutex ended with $?")
  fi

  # Wine world: the machine into the driver, the driver file into the prefix.
  [[ -z "$wine_tools" && "${SCENARIO_NO_PNPSWITCH:-}" != 1 ]] && cp "$tools/PnpSwitch.exe" "$dir/wine-work/PnpSwitch.exe"
  local loaded=0
  if [[ "$prep" == none ]]; then
    wine_in "$dir" "$dir/simctl.out" "$dir/simctl.err" "$tools/simctl.exe" none || loaded=$?
  else
    wine_in "$wine_sim" "$dir/simctl.out" "$dir/simctl.err" "$tools/simctl.exe" load machine.bin ||
      loaded=$?
  fi
  if [[ $loaded -ne 0 ]]; then
    fail "$name" "simctl.exe could not load the machine: $(cat "$dir/simctl.err")"
    return
  fi
  install_driver_file "$wine_sim"
  install_record "$wine_sim"
  holder=""
  if [[ "${SCENARIO_HOLD_MUTEX:-}" == 1 ]]; then
    wine_in "$dir/wine-work" "$dir/wine-hold.out" "$dir/wine-hold.err" "$tools/hold_mutex.exe" release &
    holder=$!
    if ! wait_until_held "$dir/wine-hold.out"; then
      problems+=("wine: hold_mutex.exe did not take the mutex: $(cat "$dir/wine-hold.out" "$dir/wine-hold.err")")
    fi
  fi
  local wine_status=0
  if [[ "${SCENARIO_RESTRICTED:-0}" == 1 ]]; then
    cp "$wine_program" "$dir/wine-work/"
    wine_in "$dir/wine-work" "$dir/wine.out" "$dir/wine.err" "$tools/run_restricted.exe" \
      "$(basename "$wine_program")" "$@" || wine_status=$?
  else
    wine_in "$dir/wine-work" "$dir/wine.out" "$dir/wine.err" "$wine_program" "$@" || wine_status=$?
  fi
  if [[ -n "$holder" ]]; then
    touch "$dir/wine-work/release"
    wait "$holder" || problems+=("wine: hold_mutex.exe ended with $?")
  fi
  mkdir -p "$wine_sim"
  take_record_back "$wine_sim"
  if ! wine_in "$wine_sim" "$dir/simctl.out" "$dir/simctl.err" "$tools/simctl.exe" save machine.bin; then
    problems+=("simctl.exe could not save the machine: $(cat "$dir/simctl.err")")
  fi

  if [[ -n "$linux_tools" ]]; then
    local output
    for output in "$dir/linux.out" "$dir/wine.out" "$dir/linux-work/myeasylog.log" "$dir/wine-work/myeasylog.log"; do
      [[ -f "$output" ]] && "${check_tool[@]}" tools-folder "$output" "$linux_tools" "$wine_tools"
    done
  fi

  [[ $linux_status -eq $expected ]] || problems+=("linux: exit code $linux_status, expected $expected")
  [[ $wine_status -eq $expected ]] || problems+=("wine: exit code $wine_status, expected $expected")
  local text
  if ! text="$("${check_tool[@]}" output "$dir/linux.out" "$dir/wine.out")"; then
    problems+=("standard output:" "$text")
  fi
  local log_file="${SCENARIO_LOG_FILE:-myeasylog.log}"
  if [[ -n "${SCENARIO_LOG_FILE:-}" || -f "$dir/linux-work/$log_file" || -f "$dir/wine-work/$log_file" ]]; then
    if [[ ! -f "$dir/linux-work/$log_file" || ! -f "$dir/wine-work/$log_file" ]]; then
      problems+=("$log_file was not written in both worlds: linux $(cd "$dir/linux-work" && echo *), wine $(cd "$dir/wine-work" && echo *)")
    elif ! text="$("${check_tool[@]}" output "$dir/linux-work/$log_file" "$dir/wine-work/$log_file")"; then
      problems+=("log file:" "$text")
    fi
  fi
  if [[ "${SCENARIO_QUIET:-0}" == 1 ]] &&
    ! text="$("${check_tool[@]}" trace-in-file-only "$dir/linux.out" "$dir/linux-work/$log_file")"; then
    problems+=("$text")
  fi
  local expected_lines=()
  IFS='|' read -r -a expected_lines <<<"$expect"
  if ! text="$("${check_tool[@]}" expect "$dir/linux.out" "${expected_lines[@]}")"; then
    problems+=("$text")
  fi
  # The record of disabled devices left behind: the same in both worlds, or none in either.
  if [[ -f "$linux_sim/$record_file" || -f "$wine_sim/$record_file" ]] &&
    ! cmp -s "$linux_sim/$record_file" "$wine_sim/$record_file"; then
    problems+=("the record of disabled devices differs between the worlds (or is in one only)")
  fi
  if [[ "${SCENARIO_RECORD_FOLDER_LINK:-}" == 1 ]]; then
    local world
    for world in linux wine; do
      if [[ "$(ls -A "$dir/$world-elsewhere")" != disabled-devices.txt ||
        "$(cat "$dir/$world-elsewhere/disabled-devices.txt")" != "battery 1" ]]; then
        problems+=("$world: the folder behind the link changed: $(ls -A "$dir/$world-elsewhere")")
      fi
    done
  fi
  local reference="$dir/linux-work/$fw_name"
  [[ "$check" == unchanged ]] && reference="$dir/before-sim"
  if ! text="$("${check_tool[@]}" machines "$check" "$linux_sim" "$wine_sim" "$reference")"; then
    problems+=("$text")
  fi

  if [[ ${#problems[@]} -eq 0 ]]; then
    pass "$name"
  else
    fail "$name" "${problems[@]}" "(files in $dir)"
  fi
}

# replay_scenario NAME RECORDING
#   A recording of tests/recordings replayed in both worlds: `ulpmc-sim replay` in each machine dir,
#   and under wine that dir's script loaded into the driver with simctl.exe. The recorded command
#   line (recordings.tsv, its files copied into both work dirs) must end with the recorded exit
#   code and write the recorded log (timestamps normalised) in both worlds, with the same output,
#   and both replays must be complete (`ulpmc-sim replay --status`, on the wine side on the state
#   simctl.exe saved from the driver). The driver is given back to the machine afterwards.
replay_scenario() {
  local name="$1" recording="$2"
  selected "$name" || return 0
  local dir="$work/scenarios/$name" recordings="$root/tests/recordings"
  local log="$recordings/$recording.log" linux_sim="$dir/linux-sim" wine_sim="$dir/wine-sim"
  rm -rf "$dir"
  mkdir -p "$dir/linux-work" "$dir/wine-work"
  local problems=() text entry expected files arguments file sim_dir world
  entry="$(awk -F'\t' -v wanted="$recording" '$1 == wanted' "$recordings/recordings.tsv")"
  if [[ -z "$entry" || ! -f "$log" ]]; then
    fail "$name" "$recording: no such recording in $recordings"
    return
  fi
  IFS=$'\t' read -r _ expected files arguments <<<"$entry"
  local args=()
  read -r -a args <<<"$arguments"
  for file in $files; do
    cp "$root/$file" "$dir/linux-work/" && cp "$root/$file" "$dir/wine-work/" || {
      fail "$name" "cannot copy $file"
      return
    }
  done
  for sim_dir in "$linux_sim" "$wine_sim"; do
    if ! "$linux_sim_tool" --dir "$sim_dir" replay "$log" >"$dir/prepare.log" 2>&1; then
      fail "$name" "ulpmc-sim replay failed: $(tail -n 1 "$dir/prepare.log")"
      return
    fi
  done

  # Linux world.
  local linux_status=0
  (cd "$dir/linux-work" && ULPMC_SIM_DIR="$linux_sim" PATH="$linux_pnp_dir:$PATH" \
    timeout -k 10 "$run_limit" "$linux_flash" "${args[@]}" </dev/null >"$dir/linux.out" \
    2>"$dir/linux.err") || linux_status=$?

  # Wine world: the machine around the replay and the script into the driver, the driver file into
  # the prefix.
  cp "$tools/PnpSwitch.exe" "$dir/wine-work/PnpSwitch.exe"
  if ! wine_in "$wine_sim" "$dir/simctl.out" "$dir/simctl.err" "$tools/simctl.exe" load machine.bin ||
    ! wine_in "$wine_sim" "$dir/simctl.out" "$dir/simctl.err" "$tools/simctl.exe" replay replay.script; then
    fail "$name" "simctl.exe could not load the replay: $(cat "$dir/simctl.err")"
    wine_in "$wine_sim" "$dir/simctl.out" "$dir/simctl.err" "$tools/simctl.exe" replay-off
    return
  fi
  install_driver_file "$wine_sim"
  install_record "$wine_sim"
  local wine_status=0
  wine_in "$dir/wine-work" "$dir/wine.out" "$dir/wine.err" "$wine_flash" "${args[@]}" || wine_status=$?
  rm -f "$wine_sim/replay.state"
  if ! wine_in "$wine_sim" "$dir/simctl.out" "$dir/simctl.err" "$tools/simctl.exe" replay-state replay.state; then
    problems+=("simctl.exe could not save the replay's state: $(cat "$dir/simctl.err")")
  fi
  if ! wine_in "$wine_sim" "$dir/simctl.out" "$dir/simctl.err" "$tools/simctl.exe" replay-off; then
    problems+=("simctl.exe could not drop the replay: $(cat "$dir/simctl.err")")
  fi

  [[ $linux_status -eq $expected ]] || problems+=("linux: exit code $linux_status, recorded $expected")
  [[ $wine_status -eq $expected ]] || problems+=("wine: exit code $wine_status, recorded $expected")
  if ! text="$("${check_tool[@]}" output "$dir/linux.out" "$dir/wine.out")"; then
    problems+=("standard output:" "$text")
  fi
  for world in linux wine; do
    if [[ ! -f "$dir/$world-work/myeasylog.log" ]]; then
      problems+=("$world: no myeasylog.log")
    elif ! text="$("${check_tool[@]}" output "$log" "$dir/$world-work/myeasylog.log")"; then
      problems+=("$world: the log differs from the recording (\"linux\" is the recording):" "$text")
    fi
  done
  for world in linux wine; do
    if ! text="$("$linux_sim_tool" --dir "$dir/$world-sim" replay --status 2>&1)"; then
      problems+=("$world: $text")
    fi
  done

  if [[ ${#problems[@]} -eq 0 ]]; then
    pass "$name"
  else
    fail "$name" "${problems[@]}" "(files in $dir)"
  fi
}

# log_place_scenario NAME START LINUX_FILENAME WINE_FILENAME LINUX_LOG WINE_LOG
#   The tool and PnpSwitch.exe in a folder of their own ("ulpmc tools", with fw.txt), with a
#   log.conf beside them whose FILENAME is LINUX_FILENAME or WINE_FILENAME for each world ("" for a
#   log.conf without one, - for no log.conf at all), started by their full path as a management
#   tool starts them: from START (system32: the Windows folder's System32 of each world; other: an
#   empty folder) to flash the fw.txt beside them, named by its full path. Both runs must end with
#   0, flash the EC, give the same output (the tools folder read as <tools>, the Windows folder as
#   <windows>), and write the same log to LINUX_LOG / WINE_LOG (- for none: then no log file at all);
#   START must hold the same names afterwards as before. In the paths <tools> is the tools folder
#   and <dir> the scenario's folder; WINE_LOG is a path of the prefix's drive C.
log_place_scenario() {
  local name="$1" start="$2" linux_filename="$3" wine_filename="$4" linux_log="$5" wine_log="$6"
  selected "$name" || return 0
  local dir="$work/scenarios/$name" problems=() text world
  rm -rf "$dir"
  local linux_sim="$dir/linux-sim" wine_sim="$dir/wine-sim"
  local linux_tools="$dir/linux-tools/ulpmc tools" wine_tools="$dir/wine-tools/ulpmc tools"
  local prep="init --board tessel8; $driver; $virtual" why
  if ! why="$(prepare "$linux_sim" "$prep")" || ! why="$(prepare "$wine_sim" "$prep")"; then
    fail "$name" "preparation: $why"
    return
  fi
  mkdir -p "$linux_tools" "$wine_tools"
  cp "$linux_flash" "$linux_pnp_dir/PnpSwitch.exe" "$fw_single" "$linux_tools/"
  cp "$wine_flash" "$tools/PnpSwitch.exe" "$fw_single" "$wine_tools/"
  mv "$linux_tools/$(basename "$fw_single")" "$linux_tools/fw.txt"
  mv "$wine_tools/$(basename "$fw_single")" "$wine_tools/fw.txt"
  local wine_tools_dos="Z:${wine_tools//\//\\}"
  local conf_world conf_name conf_folder
  for world in linux wine; do
    conf_world="$linux_filename" conf_folder="$linux_tools"
    [[ $world == wine ]] && conf_world="$wine_filename" conf_folder="$wine_tools"
    [[ "$conf_world" == - ]] && continue
    conf_name="${conf_world//<dir>/$dir}"
    {
      printf '* GLOBAL:\n   ENABLED = true\n'
      [[ -n "$conf_name" ]] && printf '   FILENAME = "%s"\n' "$conf_name"
    } >"$conf_folder/log.conf"
  done
  local linux_start="$dir/linux-start" wine_start="$dir/wine-start"
  if [[ "$start" == system32 ]]; then
    linux_start="$linux_sim/drive_c/windows/system32"
    wine_start="$work/prefix/drive_c/windows/system32"
  fi
  mkdir -p "$linux_start" "$wine_start"
  local linux_before wine_before
  linux_before="$(ls -A "$linux_start")"
  wine_before="$(ls -A "$wine_start")"
  local wine_log_path="-"
  if [[ "$wine_log" == C:\\* ]]; then
    local on_drive="${wine_log#C:\\}"
    wine_log_path="$work/prefix/drive_c/${on_drive//\\//}"
    # Folders an earlier run of this scenario made in the prefix: the run must make them again.
    rm -rf "${work:?}/prefix/drive_c/${on_drive%%\\*}"
  elif [[ "$wine_log" != - ]]; then
    wine_log_path="${wine_log//<tools>/$wine_tools}"
  fi

  local linux_status=0 wine_status=0
  (cd "$linux_start" && ULPMC_SIM_DIR="$linux_sim" PATH="$PATH" timeout -k 10 "$run_limit" \
    "$linux_tools/ulpmcflash" /f "$linux_tools/fw.txt" </dev/null >"$dir/linux.out" 2>"$dir/linux.err") ||
    linux_status=$?
  if ! wine_in "$wine_sim" "$dir/simctl.out" "$dir/simctl.err" "$tools/simctl.exe" load machine.bin; then
    fail "$name" "simctl.exe could not load the machine: $(cat "$dir/simctl.err")"
    return
  fi
  install_driver_file "$wine_sim"
  install_record "$wine_sim"
  wine_in "$wine_start" "$dir/wine.out" "$dir/wine.err" "$wine_tools/ulpmcflash.exe" /f "$wine_tools_dos\\fw.txt" ||
    wine_status=$?
  take_record_back "$wine_sim"
  if ! wine_in "$wine_sim" "$dir/simctl.out" "$dir/simctl.err" "$tools/simctl.exe" save machine.bin; then
    problems+=("simctl.exe could not save the machine: $(cat "$dir/simctl.err")")
  fi

  [[ $linux_status -eq 0 ]] || problems+=("linux: exit code $linux_status, expected 0")
  [[ $wine_status -eq 0 ]] || problems+=("wine: exit code $wine_status, expected 0")
  # The Windows folder as either world names it, then the tools folder, read alike.
  local output
  for output in "$dir/linux.out" "$dir/wine.out"; do
    sed -i -e "s#$linux_sim/drive_c/windows#<windows>#g" -e 's#C:\\windows#<windows>#g' \
      -e 's#<windows>\\system32#<windows>/system32#g' "$output"
    "${check_tool[@]}" tools-folder "$output" "$linux_tools" "$wine_tools"
  done
  if ! text="$("${check_tool[@]}" output "$dir/linux.out" "$dir/wine.out")"; then
    problems+=("standard output:" "$text")
  fi
  if ! text="$("${check_tool[@]}" expect "$dir/linux.out" "$success")"; then
    problems+=("$text")
  fi
  local linux_log_path="${linux_log//<tools>/$linux_tools}"
  linux_log_path="${linux_log_path//<dir>/$dir}"
  if [[ "$linux_log" == - ]]; then
    if [[ -n "$(find "$dir" "$linux_start" -name '*.log' ! -name prepare.log)" ]]; then
      problems+=("linux: a log file was written: $(find "$dir" "$linux_start" -name '*.log' ! -name prepare.log)")
    fi
    [[ -z "$(find "$wine_tools" "$wine_start" -maxdepth 1 -name '*.log')" ]] ||
      problems+=("wine: a log file was written beside the tool or in the folder it started in")
  else
    if [[ ! -f "$linux_log_path" || ! -f "$wine_log_path" ]]; then
      problems+=("the log is not where log.conf says: linux $linux_log_path, wine $wine_log_path")
    else
      # The same log in both worlds, this run's from its first line to its last.
      cp "$linux_log_path" "$dir/linux.log"
      cp "$wine_log_path" "$dir/wine.log"
      for world in linux wine; do
        "${check_tool[@]}" tools-folder "$dir/$world.log" "$linux_tools" "$wine_tools"
      done
      if ! text="$("${check_tool[@]}" output "$dir/linux.log" "$dir/wine.log")"; then
        problems+=("log file:" "$text")
      fi
      if ! text="$("${check_tool[@]}" expect "$dir/linux.log" "$log_conf_found" "$success")"; then
        problems+=("log file: $text")
      fi
    fi
  fi
  [[ "$(ls -A "$linux_start")" == "$linux_before" ]] ||
    problems+=("linux: the folder it started in changed: $(ls -A "$linux_start" | tr '\n' ' ')")
  [[ "$(ls -A "$wine_start")" == "$wine_before" ]] ||
    problems+=("wine: the folder it started in changed")
  if ! text="$("${check_tool[@]}" machines flashed "$linux_sim" "$wine_sim" "$linux_tools/fw.txt")"; then
    problems+=("$text")
  fi

  if [[ ${#problems[@]} -eq 0 ]]; then
    pass "$name"
  else
    fail "$name" "${problems[@]}" "(files in $dir)"
  fi
}

# The expected lines' texts: the header as the compiler reads it, filled as the C++ tests fill
# them (test::fill), and refused where a line could not mean what it names.
if selected expect-messages; then
  if self_check="$(messages_self_check "$work/expect-messages")"; then
    pass expect-messages
  else
    mapfile -t lines <<<"$self_check"
    fail expect-messages "${lines[@]}"
  fi
fi

# The driver itself, through the calls the tool makes.
if selected driver-probe; then
  if wine_in "$work" "$work/probe.out" "$work/probe.err" "$tools/driver_probe.exe"; then
    pass driver-probe
  else
    mapfile -t lines < <(grep -v '^driver probe:' "$work/probe.out")
    fail driver-probe "${lines[@]}" "$(tail -n 1 "$work/probe.out")"
  fi
fi

samples="$root/samples"
fw_single="$samples/ulpmc_fw_2_5.txt"
fw_multi="$samples/ulpmc_fw_3_1_multi.txt"
# A firmware with a block the vendor's bootloader refuses: a section below main flash but above
# the device descriptor, which the whole-text check lets through (where main flash begins
# differs between parts).
fw_refused="$work/fw_refused.txt"
sed -E 's/^q(\r?)$/@4000\1\n11 22 33 44\1\nq\1/' "$fw_single" >"$fw_refused"
grep -q '^@4000' "$fw_refused" || ! first_shard || fail fw-refused "could not build $fw_refused from $fw_single"

# A copy made with Windows' `copy /a`: an end-of-file byte after the text.
fw_copy_a="$work/fw_copy_a.txt"
{ cat "$fw_single"; printf '\x1a'; } >"$fw_copy_a"
# A text that is no TI-TXT: an address beyond the address space, after a first section.
fw_bad_walk="$work/fw_bad_walk.txt"
printf '@8000\n00 11 22 33\n@123456789\n44 55\nq\n' >"$fw_bad_walk"
# Text after the end marker, as a user typed it.
fw_after_q="$work/fw_after_q.txt"
printf '@8000\n01 02 03 04\n@FFFE\n00 80\n@9000\n11 22\nq end\n' >"$fw_after_q"
# The sample with data in information segment C, then with other data there.
fw_info_c_first="$work/fw_info_c_first.txt"
fw_info_c_second="$work/fw_info_c_second.txt"
sed -E 's/^q(\r?)$/@1880\1\n11 22 33 44\1\nq\1/' "$fw_single" >"$fw_info_c_first"
sed -E 's/^q(\r?)$/@1880\1\n55 66 77 88\1\nq\1/' "$fw_single" >"$fw_info_c_second"
grep -q '^@1880' "$fw_info_c_second" || ! first_shard || fail fw-info-c "could not build $fw_info_c_second from $fw_single"
# Texts the EC could not start or that reach past its address space.
fw_no_vector="$work/fw_no_vector.txt"
printf '@8000\n@1800\n01 02 03 04\nq\n' >"$fw_no_vector"
fw_beyond="$work/fw_beyond.txt"
fw_reset_register="$work/fw_reset_register.txt"
fw_blank_first_line="$work/fw_blank_first_line.txt"
{ printf '\r\n'; cat "$fw_single"; } >"$fw_blank_first_line"
fw_blanks_first_line="$work/fw_blanks_first_line.txt"
{ printf ' \t \r\n'; cat "$fw_single"; } >"$fw_blanks_first_line"
# An address line with no bytes after it, below information memory where no part has flash.
fw_empty_section_no_flash="$work/fw_empty_section_no_flash.txt"
sed -E 's/^q(\r?)$/@0200\1\nq\1/' "$fw_single" >"$fw_empty_section_no_flash"
grep -q '^@0200' "$fw_empty_section_no_flash" || fail fw-empty-section "could not build $fw_empty_section_no_flash"
printf '@8000\n00 11\n@FFFE\n00 80\n@0120\n04 A5\nq\n' >"$fw_reset_register"
printf '@8000000\n00 11\n@FFFE\n00 80\nq\n' >"$fw_beyond"

driver="driver install --product 1.2.0.0"
virtual="set clock=virtual"  # the Linux world need not wait; under wine Sleep is Windows' own

# The lines many scenarios expect. A message's text is named, never spelt: msg (expect_messages.sh).
probe_corvo8="INFO $(msg kMsgProbeNext Corvo8 Tessel6)"
probes="$probe_corvo8|INFO $(msg kMsgProbeNext Tessel6 Tessel8/10)"
success="INFO $(msg kMsgFlashingSucceeded)"
printed_version="$(msg kPrintedVersion)"
factory_version="${printed_version}0001_0000"
log_conf_found="INFO $(msg kMsgLogConfigFound log.conf)"
driver_path='c:\windows\system32\drivers\kmdfulpmc.sys'  # as the tool names the driver file
record_folder_dos='C:\ProgramData\ulpmcflash'            # the record's folder as the tool names it

scenario no-ec 5 none - none \
  "$probes|ERROR $(msg kMsgProbeAllFailed Tessel8/10)|ERROR $(msg kMsgVersionReadFailed)" \
  /f fw.txt
# Every notice of src/app/LICENSES.txt, the logging library's first; the same text in both worlds.
licence_headings="Open Source Software licenses:|Easylogging++|mingw-w64 runtime|winpthreads|GCC runtime libraries"
scenario licence 0 unchanged - "init --board tessel8; $driver; $virtual" "$licence_headings" /l
scenario version-corvo8 0 unchanged - "init --board corvo8; $driver; $virtual" \
  "$factory_version|$(msg kPrintedVersionString)FACTORY" /v
scenario version-tessel6 0 unchanged - \
  "init --board tessel6 --factory-version 7.42 --factory-string TESSEL6; $driver; $virtual" \
  "$probe_corvo8|${printed_version}0007_0042" /v
scenario version-tessel8 0 unchanged - "init --board tessel8; $driver; $virtual" \
  "$probes|$factory_version" /v /f fw.txt
scenario flash-single-tessel8 0 flashed "$fw_single" "init --board tessel8; $driver; $virtual" \
  "$success" /f fw.txt
scenario flash-multi-corvo8 0 flashed "$fw_multi" \
  "init --board corvo8 --vendor 1; $driver; $virtual; set accessory-id=1 charging-status=0x200" \
  "$success" /f fw.txt
scenario flash-multi-tessel6-touch 0 flashed "$fw_multi" \
  "init --board tessel6 --vendor 2; $driver; $virtual" "$success" /t /f fw.txt
scenario driver-no-version 3 unchanged "$fw_single" \
  "init --board tessel8; driver install --no-version; $virtual" \
  "ERROR $(msg kMsgDriverVersionSizeUnread "$driver_path")" /f fw.txt
scenario driver-missing 3 unchanged "$fw_single" "init --board tessel6; $virtual" \
  "ERROR $(msg kMsgDriverVersionSizeUnread "$driver_path")" /f fw.txt
scenario driver-too-old 5 unchanged "$fw_single" \
  "init --board corvo8; driver install --product 0.9 --file 1.0; $virtual" \
  "ERROR $(msg kMsgDriverTooOld 1 0)" /f fw.txt
scenario pnpswitch-refuses 8 unchanged "$fw_single" \
  "init --board tessel6; $driver; $virtual; set device.battery2.disable-status=5" \
  "ERROR $(msg kMsgUnableToDisable "battery 2" 5)|ERROR $(msg kMsgFlashingFailed 8)" \
  /f fw.txt
for vendor in 0 1 2; do
  scenario "refused-firmware-vendor$vendor" 9 devices "$fw_refused" \
    "init --board tessel8 --vendor $vendor; $driver; $virtual; set reject-rule=on" \
    "INFO $(msg kMsgFirmwareRejected)|ERROR $(msg kMsgFlashingFailed 9)" \
    /f fw.txt
done
scenario channel-keeps-failing 7 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual; set fault.ioctl-failure=nth:3,times:100000" \
  "ERROR $(msg kMsgIoctlFailed)|ERROR $(msg kMsgFlashingFailed 7)" /f fw.txt
# Five packets of command 0x10 per run (four blocks and the reset word): the 6th is the second
# run's first block, refused at once by a vendor 2 bootloader.
scenario test-mode-one-run-fails 0 flashed "$fw_single" \
  "init --board tessel8 --vendor 2; $driver; $virtual; set fault.message-code=nth:6,value:9,command:0x10" \
  "INFO $(msg kMsgTestModeActivated 3)|INFO $(msg kMsgTestComplete 1)" \
  /n 3 /f fw.txt
# Random protocol faults from a fixed seed hit the same exchanges in both worlds (this seed and
# rate corrupt four response frames and the update still succeeds).
scenario random-crc-faults 0 flashed "$fw_single" \
  "init --board tessel8; $driver; $virtual; set seed=3 fault.bad-crc=rate:250000" \
  "ERROR $(msg kMsgInvalidChecksum)|$success" /f fw.txt

# Proved before anything is touched: no device switched, no bootloader entry, no erase.
scenario bad-walk-touches-nothing 10 unchanged "$fw_bad_walk" "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgNotTiTxt fw.txt "$(msg kWalkAddressBeyondSpace)" 3)|ERROR $(msg kMsgFlashingFailed 10)" \
  /f fw.txt
scenario text-after-q-touches-nothing 10 unchanged "$fw_after_q" "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgNotTiTxt fw.txt "$(msg kWalkTextAfterEnd)" 7)|ERROR $(msg kMsgFlashingFailed 10)" /f fw.txt
scenario no-reset-vector-touches-nothing 10 unchanged "$fw_no_vector" "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgNoResetVector fw.txt)|ERROR $(msg kMsgFlashingFailed 10)" \
  /f fw.txt
scenario beyond-address-space-touches-nothing 10 unchanged "$fw_beyond" "init --board tessel6; $driver; $virtual" \
  "ERROR $(msg kMsgNotTiTxt fw.txt "$(msg kWalkAddressBeyondSpace)" 1)|ERROR $(msg kMsgFlashingFailed 10)" \
  /f fw.txt
scenario reset-register-touches-nothing 10 unchanged "$fw_reset_register" "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgWritesWithoutFlash fw.txt 00120)|ERROR $(msg kMsgFlashingFailed 10)" \
  /f fw.txt
scenario blank-first-line-touches-nothing 10 unchanged "$fw_blank_first_line" "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgFormatBlankFirstLine fw.txt)" /f fw.txt
scenario blanks-first-line-touches-nothing 10 unchanged "$fw_blanks_first_line" \
  "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgFormatBlankFirstLine fw.txt)" /f fw.txt
scenario empty-section-no-flash-touches-nothing 10 unchanged "$fw_empty_section_no_flash" \
  "init --board tessel8 --vendor 2; $driver; $virtual" \
  "ERROR $(msg kMsgEmptySectionWithoutFlash fw.txt 00200)|ERROR $(msg kMsgFlashingFailed 10)" /f fw.txt
# A CRC check answered with a message is no CRC: the block fails, the next try flashes.
scenario crc-answered-with-message 0 flashed "$fw_single" \
  "init --board tessel8; $driver; $virtual; set fault.message-code=nth:1,value:0x00,command:0x16" \
  "ERROR $(msg kMsgErrorReceiving "$(msg kCmdCrcCheck)")|$success" /f fw.txt
# Every read after both resets fails at the channel (exchanges 29 on, after the reset, 28): the
# EC's state is unknown, not "did not start".
scenario no-answer-after-reset 7 devices "$fw_single" \
  "init --board tessel8; $driver; $virtual; set fault.ioctl-failure=nth:29,times:1000" \
  "ERROR $(msg kMsgStateUnknown)|ERROR $(msg kMsgFlashingFailed 7)" \
  /f fw.txt
# Without PnpSwitch.exe nothing is switched or recorded, in a flash and in a check.
pnpswitch_not_found="ERROR $(msg kMsgToolNotFound PnpSwitch.exe)"
SCENARIO_NO_PNPSWITCH=1 scenario pnpswitch-missing 8 unchanged "$fw_single" "init --board tessel8; $driver; $virtual" \
  "$pnpswitch_not_found|ERROR $(msg kMsgFlashingFailed 8)" /f fw.txt
SCENARIO_NO_PNPSWITCH=1 scenario check-only-pnpswitch-missing 8 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual" "$pnpswitch_not_found|ERROR $(msg kMsgCheckFailed 8)" /c /f fw.txt
# A folder named PnpSwitch.exe is no tool: the check fails as the flash would.
SCENARIO_NO_PNPSWITCH=1 SCENARIO_DIRS="PnpSwitch.exe" scenario check-only-pnpswitch-folder 8 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual" "$pnpswitch_not_found|ERROR $(msg kMsgCheckFailed 8)" /c /f fw.txt
# A second update with other data in information segment C: the segment is erased first.
SCENARIO_FIRST_FLASH="$fw_info_c_first" scenario second-update-info-c 0 flashed "$fw_info_c_second" \
  "init --board tessel8; $driver; $virtual" "INFO $(msg kMsgErasingInfoC)|$success" /f fw.txt
scenario copy-a-flashes 0 flashed "$fw_copy_a" "init --board tessel8; $driver; $virtual" "$success" /f fw.txt
# Four blocks, so the fifth data packet is the reset word: lost once, it is sent again; lost
# every time, the run fails though every block was verified.
scenario lost-reset-sent-again 0 flashed "$fw_single" \
  "init --board tessel8; $driver; $virtual; set fault.write-dropped=nth:5,command:0x10" \
  "WARNING $(msg kMsgNotStartedSendingAgain)|INFO $(msg kMsgVersionAfterUpdate 0002_0005)|$success" /f fw.txt
# Every reply after the reset (exchanges 29 on) cut to its first byte: no reply is the bootloader's
# NAK, nothing is known, and the new firmware runs: 7, never 1.
scenario reset-replies-cut 7 flashed "$fw_single" \
  "init --board tessel8; $driver; $virtual; set fault.short-reply=nth:29,times:1000,value:1" \
  "WARNING $(msg kMsgCutVersionRepliesBytes 02 55)|ERROR $(msg kMsgStateUnknown)|ERROR $(msg kMsgFlashingFailed 7)" \
  /f fw.txt
# The first reset lost (the bootloader answers 29 and 30), the second (31) starts the EC, every read
# after it fails: the verdict is the last reset's, 7.
scenario reset-lost-then-no-answer 7 flashed "$fw_single" \
  "init --board tessel8; $driver; $virtual; set fault.write-dropped=nth:5,command:0x10 fault.ioctl-failure=nth:32,times:1000" \
  "WARNING $(msg kMsgNotStartedSendingAgain)|ERROR $(msg kMsgStateUnknown)|ERROR $(msg kMsgFlashingFailed 7)" \
  /f fw.txt
scenario reset-always-lost 1 devices "$fw_single" \
  "init --board tessel8; $driver; $virtual; set fault.write-dropped=nth:5,times:1000,command:0x10" \
  "WARNING $(msg kMsgNotStartedSendingAgain)|ERROR $(msg kMsgNotStarted)|ERROR $(msg kMsgFlashingFailed 1)" \
  /f fw.txt

# Without administrator rights nothing is switched: the Linux world's machine answers the rights
# check, under wine the tool runs with a token whose Administrators group only denies.
SCENARIO_RESTRICTED=1 scenario not-elevated-touches-nothing 8 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual; set elevated=0" \
  "ERROR $(msg kMsgNotElevated)|ERROR $(msg kMsgFlashingFailed 8)" /f fw.txt
# An EC in its bootloader has no firmware version: /v says so and prints none.
scenario version-bootloader 1 unchanged - "init --board tessel8; $driver; $virtual; set mode=bootloader" \
  "ERROR $(msg kMsgBootloaderRuns)" /v
SCENARIO_RESTRICTED=1 scenario not-elevated-version 0 unchanged - \
  "init --board tessel8; $driver; $virtual; set elevated=0" "$factory_version" /v

# /c: everything up to the first device disabled, and nothing after it. (Under wine the tool holds
# the prefix's administrator token here, so the rights check passes in both worlds.)
scenario check-only-tessel8 0 unchanged "$fw_single" "init --board tessel8; $driver; $virtual" \
  "INFO $(msg kMsgCheckPassed fw.txt Tessel8/10)" /c /f fw.txt
scenario check-only-bad-walk 10 unchanged "$fw_bad_walk" "init --board corvo8; $driver; $virtual" \
  "ERROR $(msg kMsgNotTiTxt fw.txt "$(msg kWalkAddressBeyondSpace)" 3)|ERROR $(msg kMsgCheckFailed 10)" \
  /c /f fw.txt

# The ways Windows users meet the tool: file names in their own script, folders with spaces,
# the tool in a folder of its own, a log.conf saved by Notepad.
for named in "cyrillic:прошивка.txt" "latin:fw é.txt" "spaces:my firmware/fw 2.txt"; do
  SCENARIO_FW_NAME="${named#*:}" SCENARIO_DIRS="my firmware" scenario "file-name-${named%%:*}" 0 flashed \
    "$fw_single" "init --board tessel8; $driver; $virtual" "TRACE $(msg kMsgOpenFile "${named#*:}")|$success" \
    /f "${named#*:}"
done
SCENARIO_OWN_FOLDER="ulpmc tools é" scenario tools-in-own-folder 0 flashed "$fw_single" \
  "init --board tessel6; $driver; $virtual" \
  "TRACE $(msg kMsgExecutingCommand '"<tools>/PnpSwitch.exe" /c "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}" /d "ACPI\PNP0C0A\2" /e false')|$success" \
  /f fw.txt
notepad_conf="$work/log_notepad.conf"
printf '\xEF\xBB\xBF* GLOBAL:\r\n   FORMAT = "%%level: %%msg"\r\n   ENABLED = true\r\n* TRACE:\r\n   ENABLED = false\r\n' \
  >"$notepad_conf"
SCENARIO_LOG_CONF="$notepad_conf" scenario log-conf-notepad 0 flashed "$fw_single" \
  "init --board tessel8; $driver; $virtual" "INFO: $(msg kMsgFlashingSucceeded)" /f fw.txt
# A log file and a firmware file named in another language keep their letters: the tool opens its
# own files by their wide names, and the exe's process code page is UTF-8 for those the logging
# library opens by their narrow names.
cyrillic_conf="$work/log_cyrillic.conf"
printf '* GLOBAL:\n   ENABLED = true\n   FILENAME = "\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB.log"\n' \
  >"$cyrillic_conf"
SCENARIO_LOG_CONF="$cyrillic_conf" SCENARIO_LOG_FILE="журнал.log" SCENARIO_FW_NAME="прошивка 2.txt" \
  scenario log-file-cyrillic 0 flashed "$fw_single" "init --board tessel8; $driver; $virtual" \
  "$log_conf_found|TRACE $(msg kMsgOpenFile "прошивка 2.txt")|$success" \
  /f "прошивка 2.txt"
# The log.conf the release ships: steps, warnings and errors on the console, every line in
# ulpmcflash.log.
SCENARIO_LOG_CONF="$root/release/log.conf" SCENARIO_LOG_FILE=ulpmcflash.log SCENARIO_QUIET=1 \
  scenario shipped-log-conf-quiet 0 flashed "$fw_single" "init --board tessel6; $driver; $virtual" \
  "$log_conf_found|$factory_version|$success" \
  /t /f fw.txt
scenario pnpswitch-status-1223 8 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual; set device.battery1.disable-status=1223" \
  "ERROR $(msg kMsgUnableToDisable "battery 1" 1223)" /f fw.txt
SCENARIO_DIRS="fwdir" scenario firmware-is-a-directory 4 unchanged - "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgFileNotOpened fwdir)|ERROR $(msg kMsgFileNotInitialized fwdir 4)" /f fwdir

# Started by its full path as a management tool starts it (as SYSTEM, from System32, or from a
# folder of its own), the tool logs where the log.conf beside it says, and writes nothing into the
# folder it was started in.
log_place_scenario log-beside-tool-from-system32 system32 "logs/ulpmcflash.log" "logs\\ulpmcflash.log" \
  "<tools>/logs/ulpmcflash.log" "<tools>/logs/ulpmcflash.log"
log_place_scenario log-beside-tool-absolute other "<dir>/linux-logs/new folder/ulpmcflash.log" \
  "C:\\ulpmc scenario logs\\new folder\\ulpmcflash.log" "<dir>/linux-logs/new folder/ulpmcflash.log" \
  "C:\\ulpmc scenario logs\\new folder\\ulpmcflash.log"
# With no log.conf anywhere, no log file goes into the Windows folder: the console alone.
log_place_scenario log-none-in-system32 system32 - - - -
# A command line the tool cannot carry out ends with 2 before anything is touched; no arguments at
# all still print the version and the usage text, with 0.
scenario usage-typo 2 unchanged "$fw_single" "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgNoOption /F)|Usage:|ERROR $(msg kMsgCommandLineRefused 2)" /F fw.txt
scenario usage-file-name-missing 2 unchanged - "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgFileNameMissing)|Usage:|ERROR $(msg kMsgCommandLineRefused 2)" /f
scenario usage-no-arguments 0 unchanged - "init --board tessel8; $driver; $virtual" \
  "$factory_version|Usage:"
# Battery 1 refuses every enabling: the flash worked, but the run ends with 11 and the record keeps
# the battery for the next run.
SCENARIO_LEFT_DISABLED=battery1 scenario enable-refused-always 11 flashed "$fw_single" \
  "init --board tessel8; $driver; $virtual; set device.battery1.enable-status=1223" \
  "WARNING $(msg kMsgUnableToEnable "battery 1" 1223)|ERROR $(msg kMsgFlashedDevicesLeft "battery 1" 11)" /f fw.txt

# One flasher at a time: while another process holds the tool's mutex, a run is refused before
# it touches the EC or a device.
SCENARIO_HOLD_MUTEX=1 scenario second-instance-refused 8 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgAnotherFlasherRunning)" /f fw.txt
SCENARIO_HOLD_MUTEX=1 scenario check-only-refused-by-second-instance 8 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgAnotherFlasherRunning)|ERROR $(msg kMsgCheckFailed 8)" /c /f fw.txt
# Devices an interrupted run left disabled, as its record names them, are put back by the next run
# that talks to the EC, whatever it is asked to do.
SCENARIO_RECORD="battery 1|touch panel" scenario left-disabled-put-back 0 unchanged - \
  "init --board tessel6; $driver; $virtual; set device.battery1.enabled=0 device.touchpanel.enabled=0" \
  "WARNING $(msg kMsgLeftDisabled "battery 1, touch panel" "$(msg kMsgEnablingThemAgain)")|$factory_version" /v
# A file where the record's folder belongs is said in both worlds, and a flash, which needs the
# record, stops before it switches anything.
SCENARIO_RECORD_FOLDER_FILE=1 scenario record-folder-is-a-file 8 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual" \
  "WARNING $(msg kMsgFolderNotFolder "$record_folder_dos")|ERROR $(msg kMsgFolderNotFolder "$record_folder_dos")|\
ERROR $(msg kMsgNotDisabledWithoutRecord)|ERROR $(msg kMsgFlashingFailed 8)" /f fw.txt
SCENARIO_RECORD_FOLDER_FILE=1 scenario check-only-record-folder-is-a-file 8 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgFolderNotFolder "$record_folder_dos")|ERROR $(msg kMsgCheckFailed 8)" /c /f fw.txt
# A link where the record's folder belongs (under wine a Unix symbolic link in the prefix, which
# a handle opened on it shows as a plain directory) is refused in both worlds; nothing is read
# or written through it.
SCENARIO_RECORD_FOLDER_LINK=1 scenario record-folder-is-a-link 8 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual" \
  "WARNING $(msg kMsgFolderIsLink "$record_folder_dos")|ERROR $(msg kMsgFolderIsLink "$record_folder_dos")|\
ERROR $(msg kMsgNotDisabledWithoutRecord)|ERROR $(msg kMsgFlashingFailed 8)" /f fw.txt
SCENARIO_RECORD_FOLDER_LINK=1 scenario check-only-record-folder-is-a-link 8 unchanged "$fw_single" \
  "init --board tessel8; $driver; $virtual" \
  "ERROR $(msg kMsgFolderIsLink "$record_folder_dos")|ERROR $(msg kMsgCheckFailed 8)" /c /f fw.txt

# A recorded sample flash on Tessel8/10 (the tool probes the Corvo8 and Tessel6 interfaces first),
# with the touch panel switched.
replay_scenario replay-tessel8-flash tessel8_flash_touch
# A recorded run that first put back what an interrupted run left disabled (its record goes into
# both machines), then flashed.
replay_scenario replay-left-disabled left_disabled_put_back
# Recorded runs whose version reads the log shows only in a warning's bytes or an error's words.
replay_scenario replay-replies-cut replies_cut_after_reset
replay_scenario replay-version-bootloader version_of_bootloader
# A recorded flash whose enabling was refused every time: 11, replayed alike in both worlds.
replay_scenario replay-enable-refused-always enable_refused_always

# The release zip (scripts/package.sh), when given: unpacked, its checksums right, its exe signed by
# the certificate SCENARIO_RELEASE_CA names (when given), and that exe run as a technician would,
# for its licence text and a flash with the zip's log.conf.
if [[ -n "${SCENARIO_RELEASE_ZIP:-}" ]]; then
  release_dir="$work/release"
  rm -rf "$release_dir"
  mkdir -p "$release_dir"
  if ! unzip -q "$SCENARIO_RELEASE_ZIP" -d "$release_dir" >"$work/release.log" 2>&1 ||
    ! (cd "$release_dir" && sha256sum --strict -c SHA256SUMS) >>"$work/release.log" 2>&1; then
    first_shard && fail release-zip "$SCENARIO_RELEASE_ZIP: $(tail -n 1 "$work/release.log")"
  elif [[ -n "${SCENARIO_RELEASE_CA:-}" ]] &&
    ! osslsigncode verify -CAfile "$SCENARIO_RELEASE_CA" -in "$release_dir/ulpmcflash.exe" >>"$work/release.log" 2>&1; then
    first_shard && fail release-zip "$SCENARIO_RELEASE_ZIP: its exe is not signed by $SCENARIO_RELEASE_CA (see $work/release.log)"
  else
    # The zip's log.conf stands beside its exe, so the wine world would read it from there: both
    # worlds get it in their working folder, as a technician who unpacked the zip there would.
    SCENARIO_WINE_EXE="$release_dir/ulpmcflash.exe" SCENARIO_LOG_CONF="$release_dir/log.conf" \
      SCENARIO_LOG_FILE=ulpmcflash.log scenario release-zip-licence 0 unchanged - \
      "init --board tessel8; $driver; $virtual" "$licence_headings" /l
    SCENARIO_WINE_EXE="$release_dir/ulpmcflash.exe" SCENARIO_LOG_CONF="$release_dir/log.conf" \
      SCENARIO_LOG_FILE=ulpmcflash.log SCENARIO_QUIET=1 scenario release-zip-flash 0 flashed "$fw_single" \
      "init --board tessel8; $driver; $virtual" "$success" /f fw.txt
  fi
fi

if [[ ${#failed_names[@]} -gt 0 ]]; then
  echo "failed: ${failed_names[*]}"
fi
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
