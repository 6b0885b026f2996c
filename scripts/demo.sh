#!/usr/bin/env bash
# The main job on the simulated machine: install, build, create a Tessel8/10 machine with a
# current driver, and flash a sample firmware into its EC in real time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target ulpmcflash ulpmc-sim pnpswitch -j2

bin="$PWD/build/linux"
export ULPMC_SIM_DIR="${ULPMC_SIM_DIR:-$PWD/build/demo-machine}"
export PATH="$bin/sim:$PATH"
sample="${1:-samples/ulpmc_fw_2_5.txt}"

rm -rf "$ULPMC_SIM_DIR"
ulpmc-sim init --board tessel8
ulpmc-sim driver install --product 1.0.0.0 --file 1.0.0.0

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
(cd "$work" && "$bin/src/ulpmcflash" /f "$OLDPWD/$sample") || status=$?
echo "ulpmcflash exit code: $status"
ulpmc-sim status
exit "$status"
