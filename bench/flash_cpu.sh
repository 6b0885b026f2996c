#!/usr/bin/env bash
# Whole-process CPU time (user + sys) of one `ulpmcflash /f` run that writes a 32 KB image into
# a fresh Tessel8/10 machine on the virtual clock, so only the work of the tool, its PnpSwitch.exe
# children and the simulated machine counts, not the fixed protocol delays. Every run gets a new
# machine.
#
#   bash bench/flash_cpu.sh [BUILD_DIR] [RUNS]      (defaults: build/linux, 7)
#
# Prints the CPU time of every run and their median. Every run must end with exit code 0 and the
# machine must then report the image's version, else the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build="$(cd "${1:-build/linux}" && pwd)"
runs="${2:-7}"
flash="$build/src/ulpmcflash"
sim_tool="$build/sim/ulpmc-sim"
for binary in "$flash" "$sim_tool" "$build/sim/PnpSwitch.exe"; do
  [ -x "$binary" ] || { echo "flash_cpu: $binary is missing; build the preset first" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PATH="$build/sim:$PATH"

# 32 KB, 0x8000 to 0xFFFF: the version record 7.3 "BENCH 32K" at 0x8000, a byte pattern behind
# it, and the reset vector at 0xFFFE pointing at 0x8024, right after the record.
image="$work/image_32k.txt"
awk 'BEGIN {
  split("07 00 03 00 42 45 4E 43 48 20 33 32 4B", record, " ")
  printf "@8000\n"
  for (i = 0; i < 32768; i++) {
    if (i < 13) byte = record[i + 1]
    else if (i < 36) byte = "00"
    else if (i == 32766) byte = "24"
    else if (i == 32767) byte = "80"
    else byte = sprintf("%02X", (i * 7 + 3) % 256)
    printf "%s%s", byte, (i % 16 == 15) ? "\n" : " "
  }
  printf "q\n"
}' > "$image"

TIMEFORMAT='%U %S'
cpu_times=()
for ((run = 1; run <= runs; run++)); do
  export ULPMC_SIM_DIR="$work/machine_$run"
  "$sim_tool" init --board tessel8 >/dev/null
  "$sim_tool" driver install --product 1.0.0.0 >/dev/null
  "$sim_tool" set clock=virtual >/dev/null
  mkdir "$work/cwd_$run"  # the tool writes its log file into the current directory
  # bash's `time` reports the CPU of the process and all its children (getrusage RUSAGE_CHILDREN).
  measured="$( { time (cd "$work/cwd_$run" && "$flash" /f "$image" >"$work/out_$run" 2>&1; echo $? >"$work/rc_$run"); } 2>&1 )"
  status="$(cat "$work/rc_$run")"
  if [ "$status" != 0 ] || ! "$sim_tool" status | grep -q 'BENCH 32K'; then
    echo "flash_cpu: run $run failed (exit $status) or did not leave the image running" >&2
    tail -n 20 "$work/out_$run" >&2
    exit 1
  fi
  read -r user sys <<<"$measured"
  total="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')"
  echo "run $run: user ${user}s sys ${sys}s cpu ${total}s"
  cpu_times+=("$total")
done
median="$(printf '%s\n' "${cpu_times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
echo "median CPU of one 32 KB flash: ${median}s over $runs runs ($build)"
