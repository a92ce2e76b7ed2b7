#!/bin/sh
# tagsmith-decompile -check over real encodings:
#   - nothing on the DER of the examples, nor on the DER openssl makes here
#     (keys, a certificate with extensions and a multi-valued name, a
#     request, CMS signed data);
#   - the tour of the notation breaks only the rules its comments name;
#   - the example with several departures gives its committed output;
#   - each broken variant of the example certificate is reported where it
#     breaks, and nowhere else.
#
#   der_check_test.sh TAGSMITH TAGSMITH_DECOMPILE EXAMPLES_DIR
#
# Exits 77 (skipped) when openssl is not installed.
set -u

tagsmith=$1
decompile=$2
examples=$3

if ! command -v openssl >/dev/null 2>&1; then
  echo "openssl not found: skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAILED: $1"
  [ -f "$work/out" ] && sed 's/^/  /' "$work/out"
}

# clean NAME FILE: -check prints nothing and exits 0.
clean() {
  "$decompile" -check -i "$2" >"$work/out" 2>&1
  status=$?
  if [ "$status" -eq 0 ] && [ ! -s "$work/out" ]; then pass; else fail "$1: status $status"; fi
}

# The examples' DER.
for name in certificate certificate-request private-key; do
  if "$tagsmith" -i "$examples/$name.txt" -o "$work/$name.der" 2>"$work/out"; then
    clean "example $name" "$work/$name.der"
  else
    fail "example $name compiles"
  fi
done

# DER that openssl makes.
o() { openssl "$@" >"$work/out" 2>&1 || fail "openssl $*"; }
o genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -outform DER -out "$work/rsa.der"
o genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out "$work/ec.der"
o genpkey -algorithm ED25519 -outform DER -out "$work/ed25519.der"
o pkey -inform DER -in "$work/rsa.der" -pubout -outform DER -out "$work/rsa-pub.der"
o rsa -inform DER -in "$work/rsa.der" -traditional -outform DER -out "$work/rsa-traditional.der"
o req -new -x509 -key "$work/ec.der" -keyform DER -days 30 -multivalue-rdn \
  -subj "/C=NL/O=Example+OU=Widgets+CN=Test/CN=Root" \
  -addext "subjectAltName=DNS:example.com,IP:192.0.2.1,email:a@example.com" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "keyUsage=critical,keyCertSign,cRLSign,digitalSignature" \
  -addext "extendedKeyUsage=serverAuth,clientAuth" \
  -outform DER -out "$work/cert.der"
o req -new -key "$work/rsa.der" -keyform DER -subj "/CN=request" \
  -addext "subjectAltName=DNS:request.example" -outform DER -out "$work/req.der"
o x509 -inform DER -in "$work/cert.der" -out "$work/cert.pem"
printf 'signed content\n' >"$work/content"
o cms -sign -binary -in "$work/content" -signer "$work/cert.pem" -inkey "$work/ec.der" -keyform DER \
  -outform DER -out "$work/cms.der"
for f in rsa ec ed25519 rsa-pub rsa-traditional cert req cms; do
  clean "openssl $f" "$work/$f.der"
done

# The tour of the notation is BER throughout, and DER but for the two forms its
# comments say it uses on purpose.
if "$tagsmith" -i "$examples/quickstart.txt" -o "$work/quickstart.der" 2>"$work/out"; then
  "$decompile" -check -i "$work/quickstart.der" >"$work/out" 2>&1
  status=$?
  rules=$(sed 's/^[0-9]*: [^(]*(\([a-z-]*\)).*/\1/' "$work/out" | tr '\n' ' ')
  if [ "$status" -eq 3 ] && [ "$rules" = "length-minimal definite-length " ]; then
    pass
  else
    fail "quickstart: status $status, findings $rules"
  fi
else
  fail "quickstart compiles"
fi

# The example with several departures.
if "$tagsmith" -i "$examples/malformed/several-departures.txt" -o "$work/several.der" 2>"$work/out"; then
  "$decompile" -check -i "$work/several.der" >"$work/out" 2>&1
  status=$?
  if [ "$status" -eq 3 ] && cmp -s "$work/out" "$examples/malformed/several-departures.check"; then
    pass
  else
    fail "several-departures: status $status, output not several-departures.check"
  fi
else
  fail "several-departures compiles"
fi

# broken NAME SED EXPECTED: the certificate changed by the sed script gives
# exactly the finding EXPECTED ("OFFSET: CLAUSE (RULE) PATH", the message
# aside; no PATH for octets that are no element).
broken() {
  sed "$2" "$examples/certificate.txt" >"$work/variant.txt"
  if cmp -s "$work/variant.txt" "$examples/certificate.txt"; then
    fail "$1: the sed script changes nothing"
    return
  fi
  if ! "$tagsmith" -i "$work/variant.txt" -o "$work/variant.der" 2>"$work/out"; then
    fail "$1: compiles"
    return
  fi
  "$decompile" -check -i "$work/variant.der" >"$work/out" 2>&1
  status=$?
  if [ "$status" -eq 3 ] && [ "$(wc -l <"$work/out")" -eq 1 ] && [ "$(sed 's/\(([^)]*)[^:]*\): .*/\1/' "$work/out")" = "$3" ]; then
    pass
  else
    fail "$1: status $status, want $3"
  fi
}
broken "version tag in the long form" 's/^    \[0\] {/    [long-form:1 0] {/' "8: X.690 8.1.2.2 (tag-short-form) tbsCertificate.version"
broken "version with a leading zero" 's/INTEGER { 2 }/INTEGER { `0002` }/' "10: X.690 8.3.2 (integer-minimal) tbsCertificate.version"
broken "issuer country not printable" '0,/PrintableString { "NL" }/s//PrintableString { "N_" }/' \
  "54: X.680 41 (printable-chars) tbsCertificate.issuer.rdnSequence[0][0].value"
broken "validity length in two octets" 's/SEQUENCE {\( *#   validity\)/SEQUENCE long-form:1 {\1/' \
  "123: X.690 10.1 (length-minimal) tbsCertificate.validity"
broken "notBefore without seconds" 's/"250101000000Z"/"2501010000Z"/' "125: X.690 11.8.2 (utctime-seconds) tbsCertificate.validity.notBefore.utcTime"
broken "notAfter with a fraction" 's/"99991231235959Z"/"99991231235959.10Z"/' "140: X.690 11.7.3 (gentime-fraction) tbsCertificate.validity.notAfter.generalTime"
broken "notAfter with a comma" 's/"99991231235959Z"/"99991231235959,1Z"/' "140: X.690 11.7.4 (gentime-decimal-point) tbsCertificate.validity.notAfter.generalTime"
broken "algorithm OID with a leading 80" 's/OBJECT_IDENTIFIER { 1.2.840.10045.2.1 }/OBJECT_IDENTIFIER { `2a86488086ce3d0201` }/' \
  "241: X.690 8.19.2 (oid-minimal) tbsCertificate.subjectPublicKeyInfo.algorithm.algorithm"
broken "extensions of indefinite length" 's/^    \[3\] {/    [3] indefinite {/' "328: X.690 10.1 (definite-length) tbsCertificate.extensions"
broken "critical as 01" '0,/BOOLEAN { TRUE }  /s//BOOLEAN { `01` }  /' "339: X.690 11.1 (boolean-value) tbsCertificate.extensions[0].critical"
broken "cA as 01" 's/BOOLEAN { TRUE }\( *#  *cA\)/BOOLEAN { `01` }\1/' "346: X.690 11.1 (boolean-value) tbsCertificate.extensions[0].extnValue.cA"
broken "keyUsage unused bit set" 's/`06`\( *# *keyCertSign\)/`07`\1/' "361: X.690 11.2.1 (unused-bits-zero) tbsCertificate.extensions[1].extnValue"
# The rules that need the definition: a DEFAULT component with its default
# value, a named bit list with a trailing 0 bit.
broken "critical FALSE" '0,/BOOLEAN { TRUE }  /s//BOOLEAN { FALSE }  /' \
  "339: X.690 11.5 (default-encoded) tbsCertificate.extensions[0].critical"
broken "cA FALSE" 's/BOOLEAN { TRUE }\( *#  *cA\)/BOOLEAN { FALSE }\1/' \
  "346: X.690 11.5 (default-encoded) tbsCertificate.extensions[0].extnValue.cA"
broken "keyUsage with a trailing 0 bit" 's/`01`\( *# *1 unused bit\)/`00`\1/' \
  "361: X.690 11.2.2 (named-bits-trailing) tbsCertificate.extensions[1].extnValue"
broken "octets after the certificate" '$a `0500`' "483: X.690 8.1.1 (trailing-octets)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
