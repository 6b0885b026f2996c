#!/usr/bin/env bash
# The release signed as a maker signs it, with throwaway certificates made here (build/signing/):
# - without a key the zip packs the exe as built and says so;
# - with a PKCS#12 file, and with an RSA and an ECDSA key on a PKCS#11 token (a SoftHSM2 token
#   made in a temporary folder, the key files deleted once they are on it), the zip's exe
#   verifies against that certificate and no other, a changed byte fails the verification,
#   SHA256SUMS covers the signed exe, and no PIN or password stands on osslsigncode's command line
#   or in the output;
# - with ULPMC_SIGN_TIMESTAMP_URL naming a time-stamping authority on 127.0.0.1 (openssl ts behind
#   loopback_tsa.py, started here and always stopped), the exe of either kind verifies with that
#   authority's certificate and not another's, still verifies at a time after the signing
#   certificate expired (where one signed without a time stamp fails), and with its signature
#   removed is the exe as built (the comparison scripts/reproducible.sh makes);
# - half a set of signing variables, both kinds at once, a PIN in the key URI or a wrong PIN stop
#   with a message and pack nothing;
# - packing again with the same PKCS#12 key gives the same zip.
# Leaves dist/ with the zip signed with build/signing/test-signer.p12 and build/package.log with
# that run's output (the zip's path last), for the scenarios that run the zip's exe under wine
# with build/signing/test-signer.pem as the signer's CA.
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

# The token, the time-stamping authority and the osslsigncode wrapper live in a temporary
# folder; the authority is stopped and the folder removed however the test ends.
tmp="$(mktemp -d "${TMPDIR:-/tmp}/ulpmc-signing.XXXXXX")"
tsa_pid=""
cleanup() {
  if [[ -n "$tsa_pid" ]]; then
    kill "$tsa_pid" 2>/dev/null
    wait "$tsa_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

setup_failed() {
  echo "signing: $1"
  failed=$((failed + 1))
  summary
  exit 1
}

# A SoftHSM2 token of its own (SOFTHSM2_CONF names its folder) holding the keys of two
# code-signing certificates that last one day: token-signer.pem (RSA) and ec-signer.pem (ECDSA).
# The key files are deleted once they are on the token, so a signature can only come from the
# token. The throwaway token's PINs stand on softhsm2-util's command line, which has no other way
# to take them; package.sh reads the PIN from a file.
token_label="ulpmcflash-test"
token_key="pkcs11:token=$token_label;object=code-signing;type=private"
token_module="$(dpkg -L libsofthsm2 2>/dev/null | grep '/libsofthsm2\.so$' | head -n 1)"
make_token() {
  mkdir -p "$tmp/tokens" &&
    printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$tmp/tokens" \
      >"$tmp/softhsm2.conf" &&
    export SOFTHSM2_CONF="$tmp/softhsm2.conf" &&
    (umask 077 && openssl rand -hex 8 >"$keys/token.pin") &&
    openssl req -x509 -newkey rsa:3072 -sha256 -days 1 -nodes -subj "/CN=ulpmcflash token-signer" \
      -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
      -keyout "$tmp/token-signer.key" -out "$keys/token-signer.pem" >"$keys/token.log" 2>&1 &&
    softhsm2-util --init-token --free --label "$token_label" --pin "$(head -n 1 "$keys/token.pin")" \
      --so-pin "$(openssl rand -hex 8)" >>"$keys/token.log" 2>&1 &&
    softhsm2-util --import "$tmp/token-signer.key" --token "$token_label" --label code-signing --id 01 \
      --pin "$(head -n 1 "$keys/token.pin")" >>"$keys/token.log" 2>&1 &&
    rm "$tmp/token-signer.key" &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -sha384 -days 1 -nodes \
      -subj "/CN=ulpmcflash ec-signer" -addext "keyUsage=critical,digitalSignature" \
      -addext "extendedKeyUsage=codeSigning" -keyout "$tmp/ec-signer.key" -out "$keys/ec-signer.pem" \
      >>"$keys/token.log" 2>&1 &&
    softhsm2-util --import "$tmp/ec-signer.key" --token "$token_label" --label code-signing-ec --id 02 \
      --pin "$(head -n 1 "$keys/token.pin")" >>"$keys/token.log" 2>&1 &&
    rm "$tmp/ec-signer.key"
}
[[ -n "$token_module" ]] || setup_failed "no libsofthsm2.so (bash scripts/setup.sh installs softhsm2)"
make_token || setup_failed "could not make the SoftHSM2 token: $(tail -n 3 "$keys/token.log")"

# A time-stamping authority with a certificate of its own (tsa.pem), answering on 127.0.0.1.
make_tsa() {
  openssl req -x509 -newkey rsa:3072 -sha256 -days 60 -nodes -subj "/CN=ulpmcflash test TSA" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,timeStamping" \
    -keyout "$tmp/tsa.key" -out "$keys/tsa.pem" >"$keys/tsa.log" 2>&1 || return 1
  cat >"$tmp/tsa.cnf" <<END
[ tsa ]
default_tsa = loopback
[ loopback ]
serial = $tmp/tsa.serial
crypto_device = builtin
signer_cert = $keys/tsa.pem
certs = $keys/tsa.pem
signer_key = $tmp/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
END
  python3 tests/release/loopback_tsa.py "$tmp/tsa.cnf" "$tmp/tsa.port" 2>"$keys/tsa-server.log" &
  tsa_pid=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -s "$tmp/tsa.port" ]] && break
    kill -0 "$tsa_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  [[ -s "$tmp/tsa.port" ]]
}
make_tsa || setup_failed "could not start the time-stamping authority: $(tail -n 3 "$keys"/tsa*.log)"
tsa_url="http://127.0.0.1:$(cat "$tmp/tsa.port")"

# osslsigncode as package.sh finds it on PATH: the real one, each command line kept in
# osslsigncode.args, so that the test sees what stood on them.
real_osslsigncode="$(command -v osslsigncode)" || setup_failed "osslsigncode is missing (bash scripts/setup.sh)"
mkdir -p "$tmp/bin"
cat >"$tmp/bin/osslsigncode" <<END
#!/usr/bin/env bash
printf '%s\n' "\$*" >>$(printf %q "$tmp/osslsigncode.args")
exec $(printf %q "$real_osslsigncode") "\$@"
END
chmod +x "$tmp/bin/osslsigncode"

version="$(sed -nE 's/^project\(ulpmcflash VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)"
zip="dist/ulpmcflash-$version-win64.zip"
built="build/windows/src/ulpmcflash.exe"

# package LOG [VAR=value...]: runs package.sh with only the given signing variables set.
package() {
  local log="$1"
  shift
  env -u ULPMC_SIGN_PKCS12 -u ULPMC_SIGN_PASSWORD_FILE -u ULPMC_SIGN_TIMESTAMP_URL \
    -u ULPMC_SIGN_PKCS11_MODULE -u ULPMC_SIGN_PKCS11_KEY -u ULPMC_SIGN_CERT -u ULPMC_SIGN_PIN_FILE \
    PATH="$tmp/bin:$PATH" "$@" bash scripts/package.sh >"$log" 2>&1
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

# The two kinds of key, each with its variables and its certificate.
pkcs12_vars=(ULPMC_SIGN_PKCS12="$keys/test-signer.p12" ULPMC_SIGN_PASSWORD_FILE="$keys/test-signer.password")
token_vars=(ULPMC_SIGN_PKCS11_MODULE="$token_module" ULPMC_SIGN_PKCS11_KEY="$token_key"
  ULPMC_SIGN_CERT="$keys/token-signer.pem" ULPMC_SIGN_PIN_FILE="$keys/token.pin")
ec_key="pkcs11:token=$token_label;object=code-signing-ec;type=private"
# shellcheck disable=SC2034 # read through signed_packs' nameref
ec_vars=("${token_vars[@]}" ULPMC_SIGN_PKCS11_KEY="$ec_key" ULPMC_SIGN_CERT="$keys/ec-signer.pem")
declare -A cert=([pkcs12]="$keys/test-signer.pem" [token]="$keys/token-signer.pem" [ec]="$keys/ec-signer.pem")
declare -A other=([pkcs12]="$keys/other-signer.pem" [token]="$keys/test-signer.pem" [ec]="$keys/token-signer.pem")
declare -A subject=([pkcs12]="CN=ulpmcflash test-signer" [token]="CN=ulpmcflash token-signer"
  [ec]="CN=ulpmcflash ec-signer")
declare -A signed_line=([pkcs12]="package: ulpmcflash.exe signed with $keys/test-signer.p12"
  [token]="package: ulpmcflash.exe signed with the token key $token_key ($token_module)"
  [ec]="package: ulpmcflash.exe signed with the token key $ec_key ($token_module)")
(umask 077 && echo 00000000 >"$work/wrong.pin")

# refused MESSAGE VAR=value...: package.sh with these variables stops with "package: MESSAGE" as
# its last line, and no zip is packed.
refused() {
  local message="$1" log="$work/refused.log"
  shift
  rm -f "$zip"
  if package "$log" "$@"; then
    echo "  packed, although it should have stopped with: $message"
    return 1
  fi
  [[ "$(tail -n 1 "$log")" == "package: $message" ]] || {
    echo "  ended with: $(tail -n 1 "$log")"
    return 1
  }
  [[ ! -e "$zip" ]]
}
need_pkcs12="ULPMC_SIGN_PKCS12 and ULPMC_SIGN_PASSWORD_FILE are needed together"
need_token="ULPMC_SIGN_PKCS11_MODULE, ULPMC_SIGN_PKCS11_KEY, ULPMC_SIGN_CERT and ULPMC_SIGN_PIN_FILE are needed together"
both="ULPMC_SIGN_PKCS12 and ULPMC_SIGN_PKCS11_* are both set: sign either with a PKCS#12 file or with a key on a token, not both"
pin_in_uri="ULPMC_SIGN_PKCS11_KEY carries a PIN (pin-value= or pin-source=): leave it out of the URI and put the PIN in the file ULPMC_SIGN_PIN_FILE names, so that it stands on no command line"
check "refused: a PKCS#12 file without its password file" \
  refused "$need_pkcs12 (not set: ULPMC_SIGN_PASSWORD_FILE)" "${pkcs12_vars[0]}"
check "refused: a password file without its PKCS#12 file" \
  refused "$need_pkcs12 (not set: ULPMC_SIGN_PKCS12)" "${pkcs12_vars[1]}"
check "refused: a token key without its PIN file" \
  refused "$need_token (not set: ULPMC_SIGN_PIN_FILE)" "${token_vars[@]:0:3}"
check "refused: a token key URI alone" \
  refused "$need_token (not set: ULPMC_SIGN_PKCS11_MODULE ULPMC_SIGN_CERT ULPMC_SIGN_PIN_FILE)" "${token_vars[1]}"
check "refused: a PKCS#12 file and a token key" refused "$both" "${pkcs12_vars[@]}" "${token_vars[@]}"
check "refused: a PKCS#12 file and a PIN file" refused "$both" "${pkcs12_vars[@]}" "${token_vars[3]}"
check "refused: a time-stamping authority without a key" \
  refused "ULPMC_SIGN_TIMESTAMP_URL is set but no key to sign with (ULPMC_SIGN_PKCS12 or ULPMC_SIGN_PKCS11_*)" \
  ULPMC_SIGN_TIMESTAMP_URL="$tsa_url"
check "refused: the PIN in the key URI" \
  refused "$pin_in_uri" "${token_vars[@]}" ULPMC_SIGN_PKCS11_KEY="$token_key;pin-value=$(cat "$keys/token.pin")"
check "refused: a PIN source in the key URI" \
  refused "$pin_in_uri" "${token_vars[@]}" ULPMC_SIGN_PKCS11_KEY="$token_key?Pin-Source=file:$keys/token.pin"
check "refused: a key file where the token's key URI belongs" \
  refused "ULPMC_SIGN_PKCS11_KEY is not a pkcs11: URI of the key on the token: $keys/test-signer.key" \
  "${token_vars[@]}" ULPMC_SIGN_PKCS11_KEY="$keys/test-signer.key"
check "refused: a token module that is not there" \
  refused "ULPMC_SIGN_PKCS11_MODULE: no file $tmp/none.so" "${token_vars[@]}" ULPMC_SIGN_PKCS11_MODULE="$tmp/none.so"
check "refused: a certificate file that holds no certificate" \
  refused "ULPMC_SIGN_CERT: $keys/token.pin holds no PEM certificate" "${token_vars[@]}" ULPMC_SIGN_CERT="$keys/token.pin"
check "refused: a time-stamping authority that is not an http URL" \
  refused "ULPMC_SIGN_TIMESTAMP_URL is not an http:// or https:// URL: file:///etc/hostname" \
  "${token_vars[@]}" ULPMC_SIGN_TIMESTAMP_URL=file:///etc/hostname
check "refused: a wrong PIN (the token refuses the key)" \
  refused "signing $built with the token key $token_key ($token_module) failed" \
  "${token_vars[@]}" ULPMC_SIGN_PIN_FILE="$work/wrong.pin"

# signed_packs KIND [VAR=value...]: the zip packs with KIND's key, says so, and its checksums hold;
# its files are left in $work/KIND (with a time stamp, $work/KIND-ts).
signed_packs() {
  local kind="$1" dir="$work/$1" log="$work/$1.log"
  local -n vars="${kind}_vars"
  shift
  if [[ $# -gt 0 ]]; then
    dir="$work/$kind-ts"
    log="$work/$kind-ts.log"
  fi
  package "$log" "${vars[@]}" "$@" || { cat "$log"; return 1; }
  grep -qxF "${signed_line[$kind]}" "$log" && unpack "$dir" && cp "$zip" "$dir.zip"
}

# verifies KIND EXE [OPTION...]: EXE verifies against KIND's certificate, which signed it.
verifies() {
  local kind="$1" exe="$2" log="$work/verify.log"
  shift 2
  if ! osslsigncode verify -CAfile "${cert[$kind]}" "$@" -in "$exe" >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  grep -q '^Signature verification: ok' "$log" && grep -qF "${subject[$kind]}" "$log"
}

# not_against KIND EXE: EXE does not verify against another certificate.
not_against() {
  ! osslsigncode verify -CAfile "${other[$1]}" -in "$2" >"$work/other.log" 2>&1
}

for kind in pkcs12 token ec; do
  check "$kind: the zip packs with the key and its checksums hold" signed_packs "$kind"
  check "$kind: the zip's exe verifies against the signing certificate" verifies "$kind" "$work/$kind/ulpmcflash.exe"
  check "$kind: it does not verify against another certificate" not_against "$kind" "$work/$kind/ulpmcflash.exe"
done

# An ECDSA signature differs from one signing to the next: said, not taken for a fault.
check "ec: the package log says that its signatures differ from run to run" grep -qxF \
  "package: note: the key signs with ecdsa-with-SHA256, which gives other bytes each time; compare releases with the signature removed" \
  "$work/ec.log"

# Password and PIN are read from their files: neither stood on osslsigncode's command line (which
# did name their files) nor is in the output.
secrets_unseen() {
  local password pin
  password="$(head -n 1 "$keys/test-signer.password")"
  pin="$(head -n 1 "$keys/token.pin")"
  grep -qF -- "-readpass $keys/test-signer.password" "$tmp/osslsigncode.args" &&
    grep -qF -- "-readpass $keys/token.pin" "$tmp/osslsigncode.args" &&
    ! grep -qF -e "$password" -e "$pin" "$tmp/osslsigncode.args" "$work/pkcs12.log" "$work/token.log"
}
check "no password or PIN on a command line or in the output" secrets_unseen

# One byte of the code changed after signing: the signature no longer matches.
changed_byte_fails() {
  cp "$work/pkcs12/ulpmcflash.exe" "$work/changed.exe"
  python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0x1000 + 17)
    byte = f.read(1)[0]
    f.seek(0x1000 + 17)
    f.write(bytes([(byte + 1) % 256]))' "$work/changed.exe"
  ! cmp -s "$work/changed.exe" "$work/pkcs12/ulpmcflash.exe" &&
    ! osslsigncode verify -CAfile "$keys/test-signer.pem" -in "$work/changed.exe" >"$work/changed.log" 2>&1 &&
    grep -q 'MISMATCH' "$work/changed.log"
}
check "a changed byte fails the verification" changed_byte_fails

# With a time stamp from the authority on 127.0.0.1: the exe verifies with the authority's
# certificate and not with another; a minute after the signing certificate's end it still
# verifies, where the exe signed without a time stamp fails; without its signature it is the
# exe as built.
# after_end KIND: a UNIX time a minute after the end of KIND's signing certificate.
after_end() {
  local end
  end="$(openssl x509 -in "${cert[$1]}" -noout -enddate | cut -d= -f2)"
  echo $(($(date -d "$end" +%s) + 60))
}
stamped_verifies() {
  verifies "$1" "$work/$1-ts/ulpmcflash.exe" -TSA-CAfile "$keys/tsa.pem" &&
    grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log"
}
# osslsigncode still ends with 0 when only the time stamp fails to verify, as the signature
# itself holds today: what it says counts, and after the certificate's end it fails.
other_authority_fails() {
  local kind="$1" log="$work/other-tsa.log"
  osslsigncode verify -CAfile "${cert[$kind]}" -TSA-CAfile "$keys/other-signer.pem" \
    -in "$work/$kind-ts/ulpmcflash.exe" >"$log" 2>&1
  grep -q '^Timestamp Server Signature verification: failed' "$log" &&
    ! grep -q '^Timestamp Server Signature verification: ok' "$log" &&
    ! osslsigncode verify -CAfile "${cert[$kind]}" -TSA-CAfile "$keys/other-signer.pem" -time "$(after_end "$kind")" \
      -in "$work/$kind-ts/ulpmcflash.exe" >"$log" 2>&1
}
after_expiry() {
  local kind="$1" later
  later="$(after_end "$kind")"
  verifies "$kind" "$work/$kind-ts/ulpmcflash.exe" -TSA-CAfile "$keys/tsa.pem" -time "$later" &&
    ! osslsigncode verify -CAfile "${cert[$kind]}" -time "$later" -in "$work/$kind/ulpmcflash.exe" \
      >"$work/expired.log" 2>&1 && grep -q 'certificate has expired' "$work/expired.log"
}
unsigned_is_built() {
  rm -f "$work/removed.exe"
  osslsigncode remove-signature -in "$work/$1-ts/ulpmcflash.exe" -out "$work/removed.exe" >/dev/null 2>&1 &&
    cmp -s "$work/removed.exe" "$built" && ! cmp -s "$work/$1-ts/ulpmcflash.exe" "$work/$1/ulpmcflash.exe"
}
for kind in pkcs12 token; do
  check "$kind with a time stamp: the zip packs and says so" \
    signed_packs "$kind" ULPMC_SIGN_TIMESTAMP_URL="$tsa_url"
  check "$kind with a time stamp: the package log names the authority" \
    grep -qxF "package: the signature is time-stamped by $tsa_url" "$work/$kind-ts.log"
  check "$kind with a time stamp: it verifies with the authority's certificate" stamped_verifies "$kind"
  check "$kind with a time stamp: not with another authority's certificate" other_authority_fails "$kind"
  check "$kind with a time stamp: it verifies after the certificate expired, unstamped not" after_expiry "$kind"
  check "$kind with a time stamp: without its signature it is the exe as built" unsigned_is_built "$kind"
done

# The same key, the same time: the same zip, byte for byte.
same_bytes() {
  package "$root/build/package.log" "${pkcs12_vars[@]}" || { cat "$root/build/package.log"; return 1; }
  cmp -s "$zip" "$work/pkcs12.zip" && [[ "$(tail -n 1 "$root/build/package.log")" == "$zip" ]]
}
check "packing again with the same key gives the same zip" same_bytes

summary
