#!/usr/bin/env bash
# Makes the recordings in this folder from runs of ulpmcflash against the EC model, and the table
# (recordings.tsv) the replay test reads: name, exit code, files the run needs, arguments.
# A recording from a real tablet goes into the same folder with a line of its own in the table.
#   bash tests/recordings/make_recordings.sh [BUILD_DIR]   (default build/linux)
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
printf '# name\texit code\tfiles\targuments\n' >"$table"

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
  out=$(cd "$root" && "$sim" record --with "$fw" "$here/$name.log" -- "$tool" "$@")
  local code=${out#exit code }
  printf '%s\t%s\t%s\t%s\n' "$name" "$code" "$fw" "$*" >>"$table"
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
