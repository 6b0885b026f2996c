#!/usr/bin/env bash
# The Windows test world: builds the simulated EC driver and its test tools with mingw-w64, then
# runs every scenario in both worlds (tests/windows/scenarios.sh) in a private wine prefix that
# is set up on the first run and whose processes are ended again afterwards.
# Needs the presets linux and windows built (scripts/test.sh builds them first).
# Usage: tests/windows/run.sh [NAME_PATTERN]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export SCENARIO_WORK="${SCENARIO_WORK:-$root/build/wine-scenarios}"
export SCENARIO_TOOLS="$SCENARIO_WORK/bin"

if ! "$root/sim/windriver/build.sh" "$SCENARIO_TOOLS" >"$SCENARIO_WORK.build.log" 2>&1; then
  cat "$SCENARIO_WORK.build.log"
  echo "0 passed, 1 failed"
  exit 1
fi
exec bash "$here/scenarios.sh" "$@"
