#!/bin/sh
# Verdicts per second of tagsmith-verdicts: every variant tagsmith-mutate
# makes of the example certificate, through every adapter available in the
# build, with one worker and with one per processor; then each adapter alone
# with one worker. A verdict is one parser's answer on one input (no verdict
# where an adapter has no call for the kind is not counted). Each figure is
# the best of RUNS runs (3 by default).
#
#   bench/verdicts.sh                  builds build/ first (the test preset's tree)
#   TAGSMITH_BUILD_DIR=build-x RUNS=5 bench/verdicts.sh
#
# Needs cmake, python3 and a configured build tree with the adapters
# (configure with the default preset first).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAGSMITH_BUILD_DIR:-"$root/build"}
runs=${RUNS:-3}
[ -f "$build/CMakeCache.txt" ] || { echo "bench/verdicts.sh: configure $build first (cmake --preset default)" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tagsmith" -i "$root/examples/certificate.txt" -o "$work/cert.der"
"$build/tagsmith-mutate" -i "$work/cert.der" -o "$work/variants"
inputs=$(wc -l <"$work/variants/manifest.jsonl")

echo "== parsers"
"$build/tagsmith-verdicts" -list
parsers=$("$build/tagsmith-verdicts" -list 2>/dev/null | cut -d' ' -f1 | tr '\n' ' ')

# measure LABEL ARGS...: the best rate of RUNS runs.
measure() {
  label=$1
  shift
  python3 - "$runs" "$label" "$inputs" "$build/tagsmith-verdicts" -i "$work/variants" -format json "$@" <<'PY'
import json, subprocess, sys, time
runs, label, inputs, cmd = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4:]
best = None
for _ in range(runs):
    start = time.monotonic()
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    seconds = time.monotonic() - start
    verdicts = sum(len(json.loads(line)["verdicts"]) for line in out.splitlines())
    if best is None or verdicts / seconds > best[0]:
        best = (verdicts / seconds, verdicts, seconds)
rate, verdicts, seconds = best
print(f"{label:<28} {inputs:>6} inputs {verdicts:>7} verdicts {seconds:>8.2f} s {rate:>10.0f} verdicts/s")
PY
}

echo "== all parsers ($runs runs each, the best)"
measure "all, -j 1" -j 1
measure "all, -j $(nproc)" -j "$(nproc)"
echo "== each parser alone, -j 1"
for p in $parsers; do
  measure "$p" -j 1 -parsers "$p"
done
