#!/usr/bin/env bash
# Makes the release a technician gets, dist/ulpmcflash-<version>-win64.zip, holding
#   ulpmcflash.exe  the windows preset's build (brought up to date first), signed when a
#                   certificate is given (below)
#   log.conf        release/log.conf: steps, warnings and errors on the console, every line with
#                   the TRACE lines in ulpmcflash.log
#   user-guide.txt  docs/user-guide.txt (plain text, no line over 100 characters) with Windows line
#                   ends and a byte-order mark, which Notepad opens on a double-click
#   LICENSES.txt    src/app/LICENSES.txt: the notices of everything linked into the exe, which /l
#                   prints
#   SHA256SUMS      the SHA-256 of those four, as shipped
# and beside it dist/ulpmcflash-<version>-win64.zip.sha256, the zip's own SHA-256 to publish with
# it. PnpSwitch.exe is the machine maker's tool and not part of the release.
#
# Signing (Authenticode, with osslsigncode): ULPMC_SIGN_PKCS12 names the maker's code-signing
# certificate with its key (a PKCS#12 file, .pfx/.p12) and ULPMC_SIGN_PASSWORD_FILE a file that
# holds its password, so that the password never stands on a command line. Without them the exe
# is packed unsigned, and the script says so. The signing time is the zip's time, so the same
# key gives the same bytes. ULPMC_SIGN_TIMESTAMP_URL, optional, has an RFC 3161 time-stamping
# service countersign, so that the signature stays valid after the certificate expires; a
# time-stamped exe differs from one release run to the next.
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
guide=docs/user-guide.txt
log_conf=release/log.conf
sign_pkcs12="${ULPMC_SIGN_PKCS12:-}"
sign_password_file="${ULPMC_SIGN_PASSWORD_FILE:-}"
timestamp_url="${ULPMC_SIGN_TIMESTAMP_URL:-}"

if [[ -n "$sign_pkcs12" || -n "$sign_password_file" ]]; then
  [[ -n "$sign_pkcs12" && -n "$sign_password_file" ]] ||
    fail "ULPMC_SIGN_PKCS12 and ULPMC_SIGN_PASSWORD_FILE are needed together"
  [[ -f "$sign_pkcs12" ]] || fail "ULPMC_SIGN_PKCS12: no file $sign_pkcs12"
  [[ -f "$sign_password_file" ]] || fail "ULPMC_SIGN_PASSWORD_FILE: no file $sign_password_file"
  command -v osslsigncode >/dev/null || fail "osslsigncode is missing (bash scripts/setup.sh)"
fi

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

# sign OUT: the exe signed with the given certificate, at the zip's time.
sign() {
  local out="$1" timestamp=()
  [[ -n "$timestamp_url" ]] && timestamp=(-ts "$timestamp_url")
  if ! osslsigncode sign -pkcs12 "$sign_pkcs12" -readpass "$sign_password_file" -h sha256 -n ulpmcflash \
    -time "$epoch" "${timestamp[@]}" -in "$exe" -out "$out" >"$stage/sign.log" 2>&1; then
    cat "$stage/sign.log" >&2
    fail "signing $exe with $sign_pkcs12 failed"
  fi
}

if [[ -n "$sign_pkcs12" ]]; then
  sign "$stage/ulpmcflash.exe"
  if [[ -z "$timestamp_url" ]]; then
    # Without a time stamp the same key and time must give the same bytes.
    sign "$stage/signed-again.exe"
    cmp -s "$stage/ulpmcflash.exe" "$stage/signed-again.exe" || fail "two signatures of the same exe differ"
    rm "$stage/signed-again.exe"
  fi
  echo "package: ulpmcflash.exe signed with $sign_pkcs12"
else
  cp "$exe" "$stage/ulpmcflash.exe"
  echo "package: ulpmcflash.exe is packed unsigned (no ULPMC_SIGN_PKCS12 and ULPMC_SIGN_PASSWORD_FILE given)"
fi
# Text files as Windows editors expect them: CR LF line ends; the guide with a UTF-8 byte-order
# mark, so that every Notepad reads its letters of other languages as UTF-8.
windows_text() {
  python3 -c 'import sys
text = open(sys.argv[1], encoding="utf-8").read().replace("\r\n", "\n").replace("\n", "\r\n")
open(sys.argv[2], "w", encoding=sys.argv[3], newline="").write(text)' "$@"
}
windows_text "$log_conf" "$stage/log.conf" utf-8
windows_text "$guide" "$stage/user-guide.txt" utf-8-sig
cp "$licences" "$stage/LICENSES.txt"
(cd "$stage" && sha256sum ulpmcflash.exe log.conf user-guide.txt LICENSES.txt >SHA256SUMS)
entries=()
for name in ulpmcflash.exe log.conf user-guide.txt LICENSES.txt SHA256SUMS; do entries+=("$name=$stage/$name"); done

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
