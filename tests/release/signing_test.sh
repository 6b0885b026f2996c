#!/usr/bin/env bash
# The release signed as a maker signs it, with a throwaway code-signing certificate made here
# (build/signing/): without a certificate the zip packs the exe as built and says so; with one,
# the zip's exe verifies against that certificate and no other, a changed byte fails the
# verification, SHA256SUMS covers the signed exe, and packing again gives the same zip.
# Leaves dist/ with the signed zip and build/package.log with the signed run's output (the zip's
# path last), for the scenarios that run the zip's exe under wine.
# Needs the windows preset configured (package.sh builds the exe). Prints "N passed, M failed" last.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root="$PWD"

passed=0
failed=0
check() {
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}
summary() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}

keys="$root/build/signing"
rm -rf "$keys"
mkdir -p "$keys"
chmod 700 "$keys"
work="$keys/work"
mkdir -p "$work"

# make_signer NAME: a self-signed code-signing certificate NAME.pem and NAME.p12, whose password
# is in NAME.password.
make_signer() {
  local name="$1"
  (umask 077 && openssl rand -hex 24 >"$keys/$name.password") &&
    openssl req -x509 -newkey rsa:3072 -sha256 -days 30 -nodes -subj "/CN=ulpmcflash $name" \
      -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
      -keyout "$keys/$name.key" -out "$keys/$name.pem" >"$keys/$name.log" 2>&1 &&
    openssl pkcs12 -export -inkey "$keys/$name.key" -in "$keys/$name.pem" -out "$keys/$name.p12" \
      -passout "file:$keys/$name.password" >>"$keys/$name.log" 2>&1
}
if ! make_signer test-signer || ! make_signer other-signer; then
  echo "signing: openssl could not make the throwaway certificates: $(tail -n 3 "$keys"/*.log)"
  failed=$((failed + 1))
  summary
  exit 1
fi

version="$(sed -nE 's/^project\(ulpmcflash VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)"
zip="dist/ulpmcflash-$version-win64.zip"
built="build/windows/src/ulpmcflash.exe"

# package LOG [VAR=value...]: runs package.sh with only the given signing variables set.
package() {
  local log="$1"
  shift
  env -u ULPMC_SIGN_PKCS12 -u ULPMC_SIGN_PASSWORD_FILE -u ULPMC_SIGN_TIMESTAMP_URL "$@" \
    bash scripts/package.sh >"$log" 2>&1
}

# unpack DIR: the zip's files into DIR, their checksums checked.
unpack() {
  rm -rf "$1" && mkdir -p "$1" && unzip -q "$zip" -d "$1" && (cd "$1" && sha256sum --strict -c --quiet SHA256SUMS)
}

# Without a certificate: the exe as built, and one line that says so.
unsigned_packs() {
  package "$work/unsigned.log" || { cat "$work/unsigned.log"; return 1; }
  [[ $(grep -c '^package: ulpmcflash.exe is packed unsigned' "$work/unsigned.log") -eq 1 ]] &&
    unpack "$work/unsigned" && cmp -s "$work/unsigned/ulpmcflash.exe" "$built" &&
    ! osslsigncode extract-signature -in "$work/unsigned/ulpmcflash.exe" -out "$work/none.sig" >/dev/null 2>&1
}
check "without a certificate the exe is packed as built" unsigned_packs

signing=(ULPMC_SIGN_PKCS12="$keys/test-signer.p12" ULPMC_SIGN_PASSWORD_FILE="$keys/test-signer.password")

# Half a certificate is refused rather than packed unsigned.
half_refused() {
  ! package "$work/half.log" ULPMC_SIGN_PKCS12="$keys/test-signer.p12" &&
    grep -q 'ULPMC_SIGN_PKCS12 and ULPMC_SIGN_PASSWORD_FILE are needed together' "$work/half.log"
}
check "a certificate without its password file is refused" half_refused

signed_packs() {
  package "$work/signed.log" "${signing[@]}" || { cat "$work/signed.log"; return 1; }
  grep -qx "package: ulpmcflash.exe signed with $keys/test-signer.p12" "$work/signed.log" && unpack "$work/signed" &&
    cp "$zip" "$work/signed.zip"
}
check "with a certificate the zip packs and its checksums hold" signed_packs

verifies() {
  osslsigncode verify -CAfile "$keys/test-signer.pem" -in "$work/signed/ulpmcflash.exe" >"$work/verify.log" 2>&1 &&
    grep -q '^Signature verification: ok' "$work/verify.log" && grep -q 'CN=ulpmcflash test-signer' "$work/verify.log"
}
check "the zip's exe verifies against the signing certificate" verifies

# The password is read from its file, never passed on a command line.
password_unseen() {
  ! grep -qF "$(cat "$keys/test-signer.password")" "$work/signed.log" &&
    grep -q -- '-readpass' scripts/package.sh && ! grep -q -- ' -pass ' scripts/package.sh
}
check "the password is never on a command line or in the output" password_unseen

other_signer_fails() {
  ! osslsigncode verify -CAfile "$keys/other-signer.pem" -in "$work/signed/ulpmcflash.exe" >"$work/other.log" 2>&1
}
check "it does not verify against another certificate" other_signer_fails

# One byte of the code changed after signing: the signature no longer matches.
changed_byte_fails() {
  cp "$work/signed/ulpmcflash.exe" "$work/changed.exe"
  python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0x1000 + 17)
    byte = f.read(1)[0]
    f.seek(0x1000 + 17)
    f.write(bytes([(byte + 1) % 256]))' "$work/changed.exe"
  ! cmp -s "$work/changed.exe" "$work/signed/ulpmcflash.exe" &&
    ! osslsigncode verify -CAfile "$keys/test-signer.pem" -in "$work/changed.exe" >"$work/changed.log" 2>&1 &&
    grep -q 'MISMATCH' "$work/changed.log"
}
check "a changed byte fails the verification" changed_byte_fails

# The same key, the same time: the same zip, byte for byte.
same_bytes() {
  package "$root/build/package.log" "${signing[@]}" || { cat "$root/build/package.log"; return 1; }
  cmp -s "$zip" "$work/signed.zip" && [[ "$(tail -n 1 "$root/build/package.log")" == "$zip" ]]
}
check "packing again with the same key gives the same zip" same_bytes

summary
