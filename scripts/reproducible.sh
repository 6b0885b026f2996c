#!/usr/bin/env bash
# Proves that the windows preset gives the same ulpmcflash.exe wherever and whenever it is built:
# copies the project's files as they are here (those git knows or would add; without git all but
# build/ and dist/) into fresh temporary folders of different names and lengths, builds only the
# ulpmcflash target there from scratch (the second time in another time zone and locale), and
# compares the SHA-256 of those exes with each other, with this folder's own build
# (build/windows, brought up to date first) and, when it exists, with the exe in the release
# zip of this version (the one its SHA256SUMS lists; a signed one without its signature). The
# exes must also not hold the path of any of the folders. On a difference the folders are kept for a look.
#
# Usage: scripts/reproducible.sh          two fresh builds
#        scripts/reproducible.sh --once   one fresh build, compared with build/windows only
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

builds=2
case "${1:-}" in
  "") ;;
  --once) builds=1 ;;
  *)
    echo "usage: scripts/reproducible.sh [--once]" >&2
    exit 2
    ;;
esac

version="$(sed -nE 's/^project\(ulpmcflash VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)"
if [[ -z "$version" ]]; then
  echo "reproducible: no project(ulpmcflash VERSION ...) in CMakeLists.txt" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/ulpmc-reproducible.XXXXXX")"
keep=0
trap '[[ $keep -eq 1 ]] || rm -rf "$work"' EXIT

# The project's files as they are in this folder, into DEST.
copy_sources() {
  local dest="$1"
  mkdir -p "$dest"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked files deleted here are left out, as the build here does not see them either.
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do [[ -e "$file" ]] && printf '%s\0' "$file"; done |
      tar --null -T - -cf - | tar -xf - -C "$dest"
  else
    tar --exclude=./build --exclude=./dist -cf - . | tar -xf - -C "$dest"
  fi
}

echo "reproducible: bringing build/windows up to date"
cmake --preset windows >/dev/null
cmake --build --preset windows --target ulpmcflash -j2
exes=("$root/build/windows/src/ulpmcflash.exe")
folders=("$root")

# Folder names of different lengths, so that an embedded path would also shift what follows it.
names=("a/ulpmcflash" "second-build-in-a-folder-with-a-longer-name/src")
for ((i = 0; i < builds; i++)); do
  source_dir="$work/${names[$i]}"
  copy_sources "$source_dir"
  echo "reproducible: building from scratch in $source_dir"
  if [[ $i -eq 0 ]]; then
    (cd "$source_dir" && cmake --preset windows >/dev/null &&
      cmake --build --preset windows --target ulpmcflash -j2)
  else
    (cd "$source_dir" && export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 && cmake --preset windows >/dev/null &&
      cmake --build --preset windows --target ulpmcflash -j2)
  fi
  exes+=("$source_dir/build/windows/src/ulpmcflash.exe")
  folders+=("$source_dir")
done

failed=0
reference="$(sha256sum "${exes[0]}" | cut -d' ' -f1)"
for exe in "${exes[@]}"; do
  sum="$(sha256sum "$exe" | cut -d' ' -f1)"
  echo "$sum  $exe"
  if [[ "$sum" != "$reference" ]]; then
    echo "reproducible: $exe differs from ${exes[0]} in $(cmp -l "${exes[0]}" "$exe" 2>/dev/null | wc -l) bytes"
    failed=1
  fi
  for folder in "${folders[@]}" "$work"; do
    # grep -c reads everything: with pipefail an early exit of grep -q would fail the pipe.
    hits="$({ strings -a "$exe" && strings -a -el "$exe"; } | grep -cF "$folder" || true)"
    if [[ "$hits" -ne 0 ]]; then
      echo "reproducible: $exe holds the path $folder ($hits times)"
      failed=1
    fi
  done
done

# The zip's exe is this build as it is, or signed: then with its signature removed it must be this
# build byte for byte (osslsigncode puts the signature after the image and restores the rest).
zip="dist/ulpmcflash-$version-win64.zip"
if [[ -f "$zip" ]]; then
  listed="$(unzip -p "$zip" SHA256SUMS | awk '$2 == "ulpmcflash.exe" {print $1}')"
  unzip -p "$zip" ulpmcflash.exe >"$work/zipped.exe"
  zipped="$(sha256sum "$work/zipped.exe" | cut -d' ' -f1)"
  if [[ "$zipped" != "$listed" ]]; then
    echo "reproducible: $zip lists ulpmcflash.exe as ${listed:-nothing}, but holds $zipped"
    failed=1
  elif [[ "$zipped" == "$reference" ]]; then
    echo "reproducible: $zip holds this ulpmcflash.exe"
  elif osslsigncode remove-signature -in "$work/zipped.exe" -out "$work/unsigned.exe" >"$work/unsign.log" 2>&1 &&
    [[ "$(sha256sum "$work/unsigned.exe" | cut -d' ' -f1)" == "$reference" ]]; then
    echo "reproducible: $zip holds this ulpmcflash.exe, signed"
  else
    echo "reproducible: $zip holds an ulpmcflash.exe ($zipped) that is not $reference, signed or not (make it again: bash scripts/package.sh)"
    failed=1
  fi
fi

if [[ $failed -ne 0 ]]; then
  keep=1
  echo "reproducible: FAILED; the builds are kept in $work"
  exit 1
fi
echo "reproducible: $((builds + 1)) builds in different folders gave the same ulpmcflash.exe ($reference)"
