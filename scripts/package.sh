#!/usr/bin/env bash
# Makes the release a technician gets, dist/ulpmcflash-<version>-win64.zip, holding
#   ulpmcflash.exe  the windows preset's build (brought up to date first)
#   user-guide.md   docs/user-guide.md
#   LICENSES.txt    src/app/LICENSES.txt: the notices of everything linked into the exe, which /l
#                   prints
#   SHA256SUMS      the SHA-256 of those three
# and beside it dist/ulpmcflash-<version>-win64.zip.sha256, the zip's own SHA-256 to publish with
# it. PnpSwitch.exe is the machine maker's tool and not part of the release.
#
# The exe is checked before it is packed: the link map holds nothing without its notice in
# LICENSES.txt and LICENSES.txt nothing the link does not need (scripts/check_notices.py), the
# notices compiled in are LICENSES.txt byte for byte, no string names this folder, and the
# manifest and the version resource carry the project's version.
# The zip is reproducible (scripts/release_zip.py): fixed order, attributes and time; the time
# is SOURCE_DATE_EPOCH when set, else that of the last commit, else 1980-01-01.
# Prints the zip's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

fail() {
  echo "package: $*" >&2
  exit 1
}

version="$(sed -nE 's/^project\(ulpmcflash VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)"
[[ -n "$version" ]] || fail "no project(ulpmcflash VERSION ...) in CMakeLists.txt"
exe=build/windows/src/ulpmcflash.exe
licences=src/app/LICENSES.txt
guide=docs/user-guide.md

cmake --preset windows >/dev/null
cmake --build --preset windows --target ulpmcflash -j2

python3 scripts/check_notices.py "$exe.map" "$licences"
python3 -c 'import sys; sys.exit(open(sys.argv[2], "rb").read() not in open(sys.argv[1], "rb").read())' \
  "$exe" "$licences" || fail "$exe does not hold $licences as it is (a stale build?)"
# grep -c reads everything: with pipefail an early exit of grep -q would fail the pipe.
count() {
  local flags="$1" text="$2"
  shift 2
  "$@" "$exe" | grep -c "$flags" -- "$text" || true
}
hits="$(($(count -F "$root" strings -a) + $(count -F "$root" strings -a -el)))"
[[ $hits -eq 0 ]] || fail "$exe holds the path of this folder, $root ($hits times)"
# The manifest's assemblyIdentity and the version resource's FileVersion, both from project().
[[ $(count -F "name=\"ulpmcflash\" version=\"$version.0\"" strings -a) -eq 1 ]] ||
  fail "the manifest in $exe does not say version $version.0"
[[ $(count -xF "$version.0" strings -a -el) -ge 1 ]] || fail "the version resource of $exe does not say $version.0"

if [[ -n "${SOURCE_DATE_EPOCH:-}" ]]; then
  epoch="$SOURCE_DATE_EPOCH"
elif epoch="$(git log -1 --format=%ct 2>/dev/null)" && [[ -n "$epoch" ]]; then
  if [[ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]]; then
    echo "package: note: files differ from the last commit; this zip is not that commit's release"
  fi
else
  epoch=0
fi

stage="$(mktemp -d "${TMPDIR:-/tmp}/ulpmc-package.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/ulpmcflash.exe"
cp "$guide" "$stage/user-guide.md"
cp "$licences" "$stage/LICENSES.txt"
(cd "$stage" && sha256sum ulpmcflash.exe user-guide.md LICENSES.txt >SHA256SUMS)
entries=()
for name in ulpmcflash.exe user-guide.md LICENSES.txt SHA256SUMS; do entries+=("$name=$stage/$name"); done

mkdir -p dist
zip_name="ulpmcflash-$version-win64.zip"
python3 scripts/release_zip.py "$stage/$zip_name" "$epoch" "${entries[@]}"
# The same files a second time must give the same bytes.
python3 scripts/release_zip.py "$stage/again.zip" "$epoch" "${entries[@]}"
cmp -s "$stage/$zip_name" "$stage/again.zip" || fail "two zips of the same files differ"
mv "$stage/$zip_name" "dist/$zip_name"
(cd dist && sha256sum "$zip_name" >"$zip_name.sha256")

cat "$stage/SHA256SUMS"
cat "dist/$zip_name.sha256"
echo "dist/$zip_name"
