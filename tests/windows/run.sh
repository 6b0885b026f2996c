#!/usr/bin/env bash
# The Windows test world: runs every scenario in both worlds (tests/windows/scenarios.sh) in a
# private wine prefix that is set up on the first run and whose processes are ended again
# afterwards. The simulated EC driver and its test tools are targets of the windows preset.
# Needs the presets linux and windows built (scripts/test.sh builds them first).
# Usage: tests/windows/run.sh [NAME_PATTERN]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export SCENARIO_WORK="${SCENARIO_WORK:-$root/build/wine-scenarios}"
export SCENARIO_TOOLS="${SCENARIO_TOOLS:-$root/build/windows/sim/windriver}"
exec bash "$here/scenarios.sh" "$@"
