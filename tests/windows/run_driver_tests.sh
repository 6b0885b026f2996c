#!/usr/bin/env bash
# Builds the test drivers and their clients, then in a private wine prefix under WORK_DIR (default
# build/wine-drivers) runs the echo client against the echo driver and the driver probe against the
# simulated machine's driver, and always stops the prefix's processes again. Exit status 0 when
# both pass.
# Usage: tests/windows/run_driver_tests.sh [WORK_DIR]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${1:-$root/build/wine-drivers}"
out="$work/bin"

# shellcheck source=tests/windows/wine_env.sh
source "$here/wine_env.sh"

"$root/sim/windriver/build.sh" "$out"
trap 'wine_env_stop "$work"' EXIT

started=$SECONDS
wine_env_start "$work" "$out/ulpmcecho.sys" ulpmcecho
echo "prefix ready and driver started in $((SECONDS - started)) s"

status=0
wine_env_run "$work" "$out/echo_client.exe" || status=$?

# Both drivers may create the same interface link, so the machine's driver runs after the echo
# driver (wine_env_start ends the previous one with its server).
started=$SECONDS
wine_env_start "$work" "$out/ulpmcsim.sys" ulpmcsim
echo "simulated machine driver started in $((SECONDS - started)) s"
wine_env_run "$work" "$out/driver_probe.exe" || status=$?
exit "$status"
