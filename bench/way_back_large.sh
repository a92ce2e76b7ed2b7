#!/usr/bin/env bash
# The way back on large inputs: text size, wall time and peak RSS of
# tagsmith-decompile against `xxd -p` and `openssl asn1parse -i` on about
# 100 MB each of zero octets, of random octets (seeded, the same on any
# machine) and of the trust store's certificates in DER, one after another.
# Prints a Markdown table.
#
#   bench/way_back_large.sh            100 MB inputs, 3 runs, the fastest kept
#   SIZE=10000000 RUNS=1 bench/way_back_large.sh
#
# Needs cmake, a C++20 compiler, python3, xxd, openssl, GNU time
# (/usr/bin/time) and the trust store (Debian's ca-certificates).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAGSMITH_BENCH_BUILD_DIR:-"$root/build-bench"}
size=${SIZE:-100000000}
runs=${RUNS:-3}
store=/usr/share/ca-certificates/mozilla

for tool in cmake python3 xxd openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench/way_back_large.sh: $tool is needed" >&2; exit 1; }
done
[ -d "$store" ] || { echo "bench/way_back_large.sh: no trust store in $store" >&2; exit 1; }
generator=
command -v ninja >/dev/null && generator="-G Ninja"
# shellcheck disable=SC2086 # $generator is empty or two words
cmake -S "$root" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release -DTAGSMITH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tagsmith tagsmith-decompile >/dev/null

shm=/dev/shm
[ -w "$shm" ] || shm=${TMPDIR:-/tmp}
work=$(mktemp -d "$shm/tagsmith-large-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The inputs.
head -c "$size" /dev/zero >"$work/zeros"
python3 - "$size" "$work/random" <<'EOF'
import random, sys
size, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(7)
with open(path, "wb") as f:
    left = size
    while left:
        n = min(left, 1 << 20)
        f.write(rng.randbytes(n))
        left -= n
EOF
for c in "$store"/*.crt; do openssl x509 -in "$c" -outform DER; done >"$work/store.der"
store_size=$(stat -c %s "$work/store.der")
copies=$(( (size + store_size - 1) / store_size ))
for _ in $(seq "$copies"); do cat "$work/store.der"; done >"$work/certificates"
rm "$work/store.der"

# One command, `runs` times, standard output to $work/stdout: the fastest
# wall time, its peak RSS, and the size of the text in `text` (a file).
measure() {
  local text=$1; shift
  local best= rss=
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/stdout" 2>/dev/null || true
    # GNU time puts a line before its figures when the command fails.
    read -r t m < <(tail -n 1 "$work/time")
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then
      best=$t rss=$m
    fi
  done
  awk -v t="$best" -v m="$rss" -v s="$(stat -c %s "$text")" \
    'BEGIN { printf "%s s | %.1f MB | %.1f MB", t, s / 1e6, m / 1000 }'
}

echo "| input | command | fastest wall | text | peak RSS |"
echo "|---|---|---|---|---|"
for input in zeros random certificates; do
  f=$work/$input
  label="$input, $(awk -v s="$(stat -c %s "$f")" 'BEGIN { printf "%.1f MB", s / 1e6 }')"
  echo "| $label | tagsmith-decompile | $(measure "$work/text" "$build/tagsmith-decompile" -i "$f" -o "$work/text") |"
  # The text compiles back to the octets.
  if ! "$build/tagsmith" -i "$work/text" | cmp -s - "$f"; then
    echo "bench/way_back_large.sh: the text of $input does not compile back to its octets" >&2
    exit 1
  fi
  echo "| $label | xxd -p | $(measure "$work/stdout" xxd -p "$f") |"
  echo "| $label | openssl asn1parse -i | $(measure "$work/stdout" openssl asn1parse -i -inform DER -in "$f") |"
  rm -f "$work/stdout" "$work/text"
done
