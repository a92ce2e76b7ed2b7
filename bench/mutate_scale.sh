#!/bin/sh
# tagsmith-mutate on deep and on large inputs: wall time and peak RSS
# (/usr/bin/time -v) of -rule and -n, to show both linear in the input's size
# and depth. Not a test: figures for docs/performance.md.
#
#   bench/mutate_scale.sh [build-dir]     (default: build)
#
# Inputs, made in a temporary directory: SEQUENCE indefinite { ... INTEGER
# ... } nested 10^4, 10^5 and 10^6 deep; about 100 MB of certificates (the
# example certificate, 207,000 times in SEQUENCE { SEQUENCE { SET } }); and
# 100 MB of NULLs in one SEQUENCE (50 million elements).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
mutate="$build/tagsmith-mutate"
[ -x "$mutate" ] || { echo "bench/mutate_scale.sh: build $mutate first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench/mutate_scale.sh: /usr/bin/time is needed" >&2; exit 1; }
work=$(mktemp -d -t tagsmith-mutate-scale.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/tagsmith" -i "$root/examples/certificate.txt" -o "$work/certificate.der"
python3 - "$work" <<'PY'
import sys
d = sys.argv[1]
def tlv(tag, body):
    n = len(body)
    if n < 128:
        l = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        l = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + l + body
for depth in (10_000, 100_000, 1_000_000):
    open(f"{d}/deep{depth}.der", "wb").write(b"\x30\x80" * depth + b"\x02\x01\x05" + b"\x00\x00" * depth)
c = open(f"{d}/certificate.der", "rb").read()
open(f"{d}/certificates.der", "wb").write(tlv(0x30, tlv(0x30, tlv(0x31, c * 207_000))))
open(f"{d}/nulls.der", "wb").write(b"\x30\x84" + (100_000_000).to_bytes(4, "big") + b"\x05\x00" * 50_000_000)
PY

run() {  # label, input, options...
  label=$1 input=$2
  shift 2
  rm -rf "$work/out"
  /usr/bin/time -v "$mutate" -i "$input" -o "$work/out" "$@" 2>"$work/time" >/dev/null
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  variants=$(ls "$work/out" | grep -c '\.der$' || true)
  printf '%-44s %12s %10s %8s MB %6s variants\n' "$label" "$(stat -c %s "$input")" "$wall" $((rss / 1024)) "$variants"
}

printf '%-44s %12s %10s %11s\n' "input, options" "octets" "wall" "peak RSS"
for depth in 10000 100000 1000000; do
  run "depth $depth, -rule integer-minimal" "$work/deep$depth.der" -rule integer-minimal
  run "depth $depth, -n 20" "$work/deep$depth.der" -n 20
done
run "certificates, -n 3" "$work/certificates.der" -n 3
run "NULLs, -n 3" "$work/nulls.der" -n 3
