#!/usr/bin/env bash
# Makes the recordings in this folder from runs of ulpmcflash against the EC model, and the table
# (recordings.tsv) the replay test reads: name, exit code, files the run needs, arguments.
# A recording from a real tablet goes into the same folder with a line of its own in the table;
# this script keeps that line, and every other line it does not write, where it stands (so a
# recording this script no longer makes keeps its line too: remove it and its log by hand).
#   bash tests/recordings/make_recordings.sh [BUILD_DIR]   (default build/linux)
#
# A recording changes only where the run changed: each line whose text (the timestamp left out)
# is that of the recording's line at the same place keeps the old line byte for byte, timestamp
# and all; a new or changed line takes the timestamp of the line before it. So remaking the
# recordings with the same tool changes nothing, and after a change to a message only the lines
# with that message change. The replay and its tests leave timestamps out of every comparison.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/linux}
sim=$build/sim/ulpmc-sim
tool=$build/src/ulpmcflash
fw=samples/ulpmc_fw_2_5.txt
machine=$(mktemp -d)
trap 'rm -rf "$machine"' EXIT
export ULPMC_SIM_DIR=$machine/m

table=$here/recordings.tsv
made_lines=$machine/made.tsv
: >"$made_lines"

# keep_unchanged_lines OLD NEW: writes NEW into OLD, keeping OLD's lines where the text is the same.
keep_unchanged_lines() {
  python3 - "$1" "$2" <<'PYTHON'
import difflib, re, sys

old_path, new_path = sys.argv[1], sys.argv[2]
# "YYYY-MM-DD hh:mm:ss,mmm " after any progress dots, as the tool writes it.
stamp = re.compile(r"^(\.*)(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )")

def read_lines(path):
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return f.read().splitlines(keepends=True)
    except FileNotFoundError:
        return []

def split(line):
    m = stamp.match(line)
    if not m:
        return None, line
    return m.group(2), m.group(1) + line[m.end():]

old = read_lines(old_path)
new = read_lines(new_path)
old_keys = [split(line)[1] for line in old]
new_keys = [split(line)[1] for line in new]
first_old_stamp = next((split(line)[0] for line in old if split(line)[0]), None)

out = []
last_stamp = first_old_stamp
matcher = difflib.SequenceMatcher(None, old_keys, new_keys, autojunk=False)
for tag, i1, i2, j1, j2 in matcher.get_opcodes():
    if tag == "equal":
        for line in old[i1:i2]:
            out.append(line)
            last_stamp = split(line)[0] or last_stamp
        continue
    for line in new[j1:j2]:
        own, key = split(line)
        if own is None or last_stamp is None:
            out.append(line)
            last_stamp = own or last_stamp
        else:
            dots = key[: len(key) - len(key.lstrip("."))]
            out.append(dots + last_stamp + key[len(dots):])

text = "".join(out)
if "".join(old) != text:
    with open(old_path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
PYTHON
}

# write_table: the table with the lines this run made in place of the old ones of the same name;
# lines of other names (a real tablet's recording) and comments stay where they are, and a name
# the table did not hold yet goes at its end.
write_table() {
  python3 - "$table" "$made_lines" <<'PYTHON'
import sys

table_path, made_path = sys.argv[1], sys.argv[2]
with open(made_path, encoding="utf-8") as f:
    made = [line for line in f.read().splitlines() if line]
by_name = {line.split("\t", 1)[0]: line for line in made}
try:
    with open(table_path, encoding="utf-8") as f:
        old = f.read().splitlines()
except FileNotFoundError:
    old = []
if not old:
    old = ["# name\texit code\tfiles\targuments"]

out, written = [], set()
for line in old:
    name = line.split("\t", 1)[0]
    if line.startswith("#") or name not in by_name:
        out.append(line)
    elif name not in written:
        out.append(by_name[name])
        written.add(name)
out += [line for line in made if line.split("\t", 1)[0] not in written]
text = "\n".join(out) + "\n"
try:
    with open(table_path, encoding="utf-8") as f:
        same = f.read() == text
except FileNotFoundError:
    same = False
if not same:
    with open(table_path, "w", encoding="utf-8") as f:
        f.write(text)
PYTHON
}

# record NAME BOARD VENDOR "SET KEYS" ARGS...
record() {
  local name=$1 board=$2 vendor=$3 keys=$4
  shift 4
  rm -rf "$ULPMC_SIM_DIR"
  "$sim" init --board "$board" --vendor "$vendor" >/dev/null
  local product=1.0
  case " $keys " in *" driver=0.9 "*) product=0.9; keys=${keys/driver=0.9/} ;; esac
  "$sim" driver install --product "$product" >/dev/null
  # shellcheck disable=SC2086
  "$sim" set clock=virtual $keys >/dev/null
  # LEFT_DISABLED: the record of disabled devices an earlier run left, its lines.
  if [[ -n "${LEFT_DISABLED:-}" ]]; then
    mkdir -p "$ULPMC_SIM_DIR/drive_c/ProgramData/ulpmcflash"
    chmod 755 "$ULPMC_SIM_DIR/drive_c/ProgramData/ulpmcflash"  # as the tool makes it, whatever the umask
    printf '%s\n' "$LEFT_DISABLED" >"$ULPMC_SIM_DIR/drive_c/ProgramData/ulpmcflash/disabled-devices.txt"
  fi
  local out
  out=$(cd "$root" && "$sim" record --with "$fw" "$machine/$name.log" -- "$tool" "$@")
  local code=${out#exit code }
  keep_unchanged_lines "$here/$name.log" "$machine/$name.log"
  printf '%s\t%s\t%s\t%s\n' "$name" "$code" "$fw" "$*" >>"$made_lines"
  echo "$name: exit code $code"
}

f=ulpmc_fw_2_5.txt
record corvo8_flash corvo8 1 "accessory-id=1" /f $f
record corvo8_flash_no_pack corvo8 0 "" /f $f
record tessel6_flash tessel6 2 "" /f $f
record tessel8_flash_touch tessel8 0 "" /f $f /t
record password_error_try1 tessel8 0 "fault.message-code=nth:1,value:0x05,command:0x11" /f $f
record crc_mismatch tessel8 0 "fault.flash-bit-flip=nth:2" /f $f
record refused_vendor0 tessel8 0 "reject-rule=off fault.message-code=nth:1,times:1000,value:0x09,command:0x10" /f $f
record refused_vendor1 tessel8 1 "reject-rule=off fault.message-code=nth:1,times:1000,value:0x0A,command:0x10" /f $f
record refused_vendor2 tessel6 2 "reject-rule=off fault.message-code=nth:1,times:1000,value:0x09,command:0x10" /f $f
record pnpswitch_refused tessel8 0 "device.battery1.disable-status=5" /f $f
record corvo8_low_battery corvo8 0 "accessory-id=1 charging-status=0x200 internal-soc=4" /f $f
record corvo8_check corvo8 0 "" /c /f $f
record dead_channel_mid_flash tessel8 0 "fault.ioctl-failure=nth:20,times:8" /f $f
record short_reply_and_close tessel6 0 "fault.short-reply=nth:9,value:3 fault.close-failure=nth:12" /f $f
record reset_lost_once tessel8 0 "fault.write-dropped=nth:5,command:0x10" /f $f
record reset_always_lost tessel8 0 "fault.write-dropped=nth:5,times:1000,command:0x10" /f $f
# The exchanges after the reset of a Tessel8 flash of the sample: 28 the reset, 29 and 30 the version
# read that confirms it.
record version_cut_after_reset tessel8 0 "fault.short-reply=nth:29,value:2" /f $f
# Every reply after the reset cut to its first byte, or to nothing: nothing is known, 7.
record replies_cut_after_reset tessel8 0 "fault.short-reply=nth:29,times:1000,value:1" /f $f
record replies_empty_after_reset tessel8 0 "fault.short-reply=nth:29,times:1000,value:0" /f $f
# The first reset lost (the bootloader answers 29 and 30), the second (31) started the EC, but every
# read after it fails: the verdict is the last reset's, 7.
record reset_lost_then_no_answer tessel8 0 "fault.write-dropped=nth:5,command:0x10 fault.ioctl-failure=nth:32,times:1000" /f $f
record reset_close_failed tessel8 0 "fault.close-failure=nth:28,times:4" /f $f
record no_answer_after_reset tessel8 0 "fault.ioctl-failure=nth:29,times:1000" /f $f
record enable_refused_twice tessel8 0 "device.battery1.enable-status=1223 device.battery1.enable-refusals=2" /f $f
# Enabling refused every time: flashed, but battery 1 stays disabled and in the record (11).
record enable_refused_always tessel8 0 "device.battery1.enable-status=1223" /f $f
record driver_too_old tessel8 0 "driver=0.9" /f $f
record not_elevated corvo8 0 "elevated=0" /f $f
record version_of_bootloader tessel8 0 "mode=bootloader" /v
# A run killed with its devices disabled: the next one puts them back (the touch panel at the
# second try) before it flashes.
LEFT_DISABLED=$'battery 1\ntouch panel' record left_disabled_put_back tessel8 0 \
  "device.battery1.enabled=0 device.touchpanel.enabled=0 device.touchpanel.enable-status=5 device.touchpanel.enable-refusals=1" \
  /f $f /t
# A run that could not enable battery 1 again left it in the record under the heading of such
# devices: the next run names it so, and puts it back.
LEFT_DISABLED=$'# Devices ulpmcflash could not enable again; its next run tries once more.\nbattery 1' \
  record not_enabled_put_back tessel8 0 "device.battery1.enabled=0" /f $f
write_table
