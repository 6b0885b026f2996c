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
# Signing (Authenticode, with osslsigncode), with one of two kinds of key:
# - a key on a PKCS#11 token or HSM, which never leaves it (as publicly trusted code-signing keys
#   are kept): ULPMC_SIGN_PKCS11_MODULE names the token's PKCS#11 library, ULPMC_SIGN_PKCS11_KEY
#   the key as a pkcs11: URI, ULPMC_SIGN_CERT the certificate chain (PEM, the signer's first) and
#   ULPMC_SIGN_PIN_FILE a file that holds the PIN; osslsigncode reaches the key through OpenSSL's
#   PKCS#11 engine (libengine-pkcs11-openssl);
# - a certificate with its key in a file: ULPMC_SIGN_PKCS12 names it (PKCS#12, .pfx/.p12) and
#   ULPMC_SIGN_PASSWORD_FILE a file that holds its password.
# PIN and password are read from their files, never put on a command line; a key URI that
# carries the PIN is refused. Half a kind, or both kinds at once, stops before anything is built.
# Without a key the exe is packed unsigned, and the script says so. The signing time is the zip's
# time, so the same RSA key gives the same bytes (an ECDSA signature differs each time, which is
# noted). ULPMC_SIGN_TIMESTAMP_URL, optional, has an RFC 3161 time-stamping authority
# countersign, so that the signature stays valid after the certificate expires; a time-stamped
# exe differs from one release run to the next (compare releases with the signature removed, as
# scripts/reproducible.sh does).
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
pkcs11_module="${ULPMC_SIGN_PKCS11_MODULE:-}"
pkcs11_key="${ULPMC_SIGN_PKCS11_KEY:-}"
sign_cert="${ULPMC_SIGN_CERT:-}"
pin_file="${ULPMC_SIGN_PIN_FILE:-}"
timestamp_url="${ULPMC_SIGN_TIMESTAMP_URL:-}"

# unset_of NAMES...: those of the variables NAMES that are empty or not set, each after a blank.
unset_of() {
  local name
  for name in "$@"; do [[ -n "${!name:-}" ]] || printf ' %s' "$name"; done
}
# any_set NAMES...: whether any of the variables NAMES is set (and not empty).
any_set() {
  local name
  for name in "$@"; do [[ -z "${!name:-}" ]] || return 0; done
  return 1
}
pkcs12_vars=(ULPMC_SIGN_PKCS12 ULPMC_SIGN_PASSWORD_FILE)
pkcs11_vars=(ULPMC_SIGN_PKCS11_MODULE ULPMC_SIGN_PKCS11_KEY ULPMC_SIGN_CERT ULPMC_SIGN_PIN_FILE)
pkcs12_given=0
pkcs11_given=0
any_set "${pkcs12_vars[@]}" && pkcs12_given=1
any_set "${pkcs11_vars[@]}" && pkcs11_given=1
pkcs12_missing="$(unset_of "${pkcs12_vars[@]}")"
pkcs11_missing="$(unset_of "${pkcs11_vars[@]}")"

key_kind=""
signing_key=()
if [[ $pkcs12_given -eq 1 && $pkcs11_given -eq 1 ]]; then
  fail "ULPMC_SIGN_PKCS12 and ULPMC_SIGN_PKCS11_* are both set: sign either with a PKCS#12 file or with a key on a token, not both"
elif [[ $pkcs12_given -eq 1 ]]; then
  [[ -z "$pkcs12_missing" ]] || fail "ULPMC_SIGN_PKCS12 and ULPMC_SIGN_PASSWORD_FILE are needed together (not set:$pkcs12_missing)"
  [[ -f "$sign_pkcs12" ]] || fail "ULPMC_SIGN_PKCS12: no file $sign_pkcs12"
  [[ -f "$sign_password_file" ]] || fail "ULPMC_SIGN_PASSWORD_FILE: no file $sign_password_file"
  key_kind=pkcs12
  signing_key=(-pkcs12 "$sign_pkcs12" -readpass "$sign_password_file")
elif [[ $pkcs11_given -eq 1 ]]; then
  [[ -z "$pkcs11_missing" ]] ||
    fail "ULPMC_SIGN_PKCS11_MODULE, ULPMC_SIGN_PKCS11_KEY, ULPMC_SIGN_CERT and ULPMC_SIGN_PIN_FILE are needed together (not set:$pkcs11_missing)"
  # The PIN in the URI would stand on osslsigncode's command line (pin-value) or have the
  # engine read it from where the URI says (pin-source), not from ULPMC_SIGN_PIN_FILE.
  case "${pkcs11_key,,}" in
    *pin-value=* | *pin-source=*)
      fail "ULPMC_SIGN_PKCS11_KEY carries a PIN (pin-value= or pin-source=): leave it out of the URI and put the PIN in the file ULPMC_SIGN_PIN_FILE names, so that it stands on no command line"
      ;;
  esac
  [[ "$pkcs11_key" == pkcs11:* ]] || fail "ULPMC_SIGN_PKCS11_KEY is not a pkcs11: URI of the key on the token: $pkcs11_key"
  [[ -f "$pkcs11_module" ]] || fail "ULPMC_SIGN_PKCS11_MODULE: no file $pkcs11_module"
  [[ -f "$sign_cert" ]] || fail "ULPMC_SIGN_CERT: no file $sign_cert"
  openssl x509 -in "$sign_cert" -noout 2>/dev/null || fail "ULPMC_SIGN_CERT: $sign_cert holds no PEM certificate"
  [[ -f "$pin_file" ]] || fail "ULPMC_SIGN_PIN_FILE: no file $pin_file"
  # OpenSSL's PKCS#11 engine, where the package of this machine's architecture put it; else in
  # OpenSSL's engine folder.
  pkcs11_engine="$(dpkg -L "libengine-pkcs11-openssl:$(dpkg --print-architecture 2>/dev/null)" 2>/dev/null |
    grep '/engines-3/pkcs11\.so$' || true)"
  if [[ -z "$pkcs11_engine" ]]; then
    engines_dir="$(openssl version -e | sed -nE 's/^ENGINESDIR: "(.*)"$/\1/p')"
    [[ -n "$engines_dir" && -f "$engines_dir/pkcs11.so" ]] && pkcs11_engine="$engines_dir/pkcs11.so"
  fi
  [[ -n "$pkcs11_engine" && -f "$pkcs11_engine" ]] ||
    fail "OpenSSL's PKCS#11 engine (pkcs11.so) is missing (bash scripts/setup.sh installs libengine-pkcs11-openssl)"
  key_kind=pkcs11
  signing_key=(-pkcs11engine "$pkcs11_engine" -pkcs11module "$pkcs11_module" -certs "$sign_cert"
    -key "$pkcs11_key" -readpass "$pin_file")
elif [[ -n "$timestamp_url" ]]; then
  fail "ULPMC_SIGN_TIMESTAMP_URL is set but no key to sign with (ULPMC_SIGN_PKCS12 or ULPMC_SIGN_PKCS11_*)"
fi
if [[ -n "$key_kind" ]]; then
  if [[ -n "$timestamp_url" && ! "$timestamp_url" =~ ^https?://[^[:space:]]+$ ]]; then
    fail "ULPMC_SIGN_TIMESTAMP_URL is not an http:// or https:// URL: $timestamp_url"
  fi
  command -v osslsigncode >/dev/null || fail "osslsigncode is missing (bash scripts/setup.sh)"
  osslsigncode_version="$(osslsigncode --version 2>/dev/null | sed -nE '1s/^osslsigncode ([0-9.]+).*/\1/p')"
  dpkg --compare-versions "${osslsigncode_version:-0}" ge 2.9 ||
    fail "osslsigncode ${osslsigncode_version:-of unknown version} is older than 2.9 (bash scripts/setup.sh installs 2.9)"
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

# sign OUT: the exe signed with the given key, at the zip's time. Standard input is closed so
# that a token asking for its PIN again fails rather than waits.
sign() {
  local out="$1" timestamp=()
  [[ -n "$timestamp_url" ]] && timestamp=(-ts "$timestamp_url")
  if ! osslsigncode sign "${signing_key[@]}" -h sha256 -n ulpmcflash \
    -time "$epoch" "${timestamp[@]}" -in "$exe" -out "$out" </dev/null >"$stage/sign.log" 2>&1; then
    cat "$stage/sign.log" >&2
    fail "signing $exe with $signer failed"
  fi
}

if [[ -n "$key_kind" ]]; then
  if [[ $key_kind == pkcs12 ]]; then
    signer="$sign_pkcs12"
  else
    signer="the token key $pkcs11_key ($pkcs11_module)"
  fi
  sign "$stage/ulpmcflash.exe"
  if [[ -z "$timestamp_url" ]]; then
    # Without a time stamp the same RSA key and time must give the same bytes. An ECDSA
    # signature holds a random number, so each differs; the rest of the exe does not.
    osslsigncode extract-signature -in "$stage/ulpmcflash.exe" -out "$stage/signature.der" >/dev/null 2>&1 ||
      fail "no signature to read in the signed $exe"
    algorithm="$(openssl pkcs7 -inform DER -in "$stage/signature.der" -print -noout |
      awk '/digest_enc_alg:/ { getline; print $2 }')"
    [[ -n "$algorithm" ]] || fail "the signature of the signed $exe names no algorithm"
    if [[ "$algorithm" == rsaEncryption ]]; then
      sign "$stage/signed-again.exe"
      cmp -s "$stage/ulpmcflash.exe" "$stage/signed-again.exe" || fail "two signatures of the same exe differ"
      rm "$stage/signed-again.exe"
    else
      echo "package: note: the key signs with $algorithm, which gives other bytes each time; compare releases with the signature removed"
    fi
  fi
  echo "package: ulpmcflash.exe signed with $signer"
  [[ -z "$timestamp_url" ]] || echo "package: the signature is time-stamped by $timestamp_url"
else
  cp "$exe" "$stage/ulpmcflash.exe"
  echo "package: ulpmcflash.exe is packed unsigned (no signing key given: ULPMC_SIGN_PKCS12 or ULPMC_SIGN_PKCS11_*)"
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
