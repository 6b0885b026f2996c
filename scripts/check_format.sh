#!/usr/bin/env bash
# Fails when a C or C++ file of the project differs from what clang-format makes of it with the
# project's .clang-format. Fix with: bash scripts/check_format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."

command -v git >/dev/null || { echo "format: git is missing (bash scripts/setup.sh)"; exit 1; }
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [[ ${#files[@]} -eq 0 ]]; then
  echo "format: git lists no C or C++ files here (not a clone of the project?)"
  exit 1
fi
if [[ "${1:-}" == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format: the files above differ from .clang-format; run bash scripts/check_format.sh --fix"
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format has them"
