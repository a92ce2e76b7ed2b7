#!/bin/sh
# Compiles every example and checks the results with openssl.
#
#   examples_test.sh TAGSMITH EXAMPLES_DIR
#
# Every example must compile. The good ones must be what they claim to be:
# the certificate, the request and the key are read by openssl, are DER (an
# openssl round trip gives the same octets) and their signatures verify; the
# BER signed-data parses and verifies. The malformed ones: the one with a
# wrong length is rejected; the others are read by openssl (a lenient
# reader), differ from the certificate and re-encode to it, so the
# malformation is the only difference.
#
# Exits 77 (skipped) when openssl is not installed.
set -u

tagsmith=$1
examples=$2

if ! command -v openssl >/dev/null 2>&1; then
  echo "openssl not found: skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  what=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    sed 's/^/  /' "$work/out"
  fi
}
fails() { ! "$@"; }
same() { cmp -s "$1" "$2"; }
# The DER openssl writes back after reading a DER file with `openssl CMD`.
reencoded() { openssl "$1" -inform DER -in "$2" -outform DER -out "$3"; }
listing() { openssl asn1parse -inform DER -in "$1" -i >"$2"; }

# Every example compiles, the malformed ones too.
for f in "$examples"/*.txt "$examples"/malformed/*.txt; do
  name=$(basename "$f" .txt)
  case $f in */malformed/*) name=malformed-$name ;; esac
  check "$name compiles" "$tagsmith" -i "$f" -o "$work/$name.der"
done

cert=$work/certificate.der
req=$work/certificate-request.der
key=$work/private-key.der
ber=$work/signed-data-ber.der

check "certificate: openssl x509 reads it" openssl x509 -inform DER -in "$cert" -noout -text
check "certificate: PEM" openssl x509 -inform DER -in "$cert" -out "$work/certificate.pem"
check "certificate: self-signature verifies" \
  openssl verify -check_ss_sig -no_check_time -CAfile "$work/certificate.pem" "$work/certificate.pem"
check "certificate: is DER" reencoded x509 "$cert" "$work/certificate.re"
check "certificate: is DER (same octets)" same "$cert" "$work/certificate.re"

check "request: openssl req reads it" openssl req -inform DER -in "$req" -noout
check "request: signature verifies" openssl req -inform DER -in "$req" -noout -verify
check "request: is DER" reencoded req "$req" "$work/request.re"
check "request: is DER (same octets)" same "$req" "$work/request.re"

check "key: openssl pkey reads it" openssl pkey -inform DER -in "$key" -noout
check "key: public key" openssl pkey -inform DER -in "$key" -pubout -out "$work/key.pub"
check "certificate: public key" openssl x509 -in "$work/certificate.pem" -noout -pubkey -out "$work/cert.pub"
check "key: is the certificate's" same "$work/key.pub" "$work/cert.pub"

check "signed-data: openssl asn1parse reads it" listing "$ber" "$work/listing"
check "signed-data: has indefinite lengths" grep -q "l=inf" "$work/listing"
check "signed-data: signature verifies" openssl cms -verify -inform DER -in "$ber" \
  -certfile "$work/certificate.pem" -noverify -out "$work/content"
printf 'Order 4711: 250 widgets, to ship on 2026-01-15.\n' >"$work/want"
check "signed-data: content" same "$work/content" "$work/want"

m=$work/malformed
check "malformed wrong-length: openssl x509 rejects it" \
  fails openssl x509 -inform DER -in "$m-wrong-length.der" -noout
for name in non-minimal-length long-form-tag; do
  check "malformed $name: not the certificate's octets" fails same "$m-$name.der" "$cert"
  check "malformed $name: openssl x509 reads it" reencoded x509 "$m-$name.der" "$m-$name.re"
  check "malformed $name: re-encodes to the certificate" same "$m-$name.re" "$cert"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
