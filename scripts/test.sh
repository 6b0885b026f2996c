#!/usr/bin/env bash
# Installs, builds and runs every test: the plain and sanitizer builds, the fuzz smoke runs, and
# the Windows build with its release zip, a check that it builds the same elsewhere, and its
# scenarios under wine against both worlds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/check_format.sh

for preset in linux linux-asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j2
  ctest --preset "$preset" -j2
done
bash tests/fuzz/run.sh

cmake --preset windows >/dev/null
cmake --build --preset windows -j2
# The release: the zip unsigned and signed with a throwaway certificate (the signing test leaves
# the signed zip in dist/ and its output in build/package.log), the same exe built from scratch
# in a second folder, and the signed zip's exe under wine with the scenarios.
bash tests/release/signing_test.sh
bash scripts/reproducible.sh --once
SCENARIO_RELEASE_ZIP="$PWD/$(tail -n 1 build/package.log)" SCENARIO_RELEASE_CA="$PWD/build/signing/test-signer.pem" \
  bash tests/windows/run.sh
