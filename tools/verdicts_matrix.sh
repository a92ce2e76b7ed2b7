#!/usr/bin/env bash
# The matrix of docs/verdicts.md: every rule of tagsmith-mutate against every
# parser adapter built here, on the example certificate and on ten
# certificates of the trust store (the first ten, by file name, of Debian's
# ca-certificates), written as text reports to stdout.
#
#   tools/verdicts_matrix.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
store=/usr/share/ca-certificates/mozilla
work=$(mktemp -d -t tagsmith-matrix.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/tagsmith" -i "$root/examples/certificate.txt" -o "$work/example.der"
"$build/tagsmith-mutate" -i "$work/example.der" -o "$work/example" >/dev/null

# The ten certificates' variants in one folder, with one manifest that names
# each file by its sub-folder.
mkdir -p "$work/store"
: >"$work/store/manifest.jsonl"
ls "$store"/*.crt | LC_ALL=C sort | head -n 10 | while read -r crt; do
  name=$(basename "$crt" .crt | tr -c 'A-Za-z0-9_.\n-' '_')
  "$build/tagsmith-mutate" -i "$crt" -o "$work/store/$name" >/dev/null
  sed "s|\"file\":\"|\"file\":\"$name/|" "$work/store/$name/manifest.jsonl" >>"$work/store/manifest.jsonl"
  rm "$work/store/$name/manifest.jsonl"
  echo "$(basename "$crt")"
done >"$work/names"

echo "## The example certificate (examples/certificate.txt)"
echo
echo '```'
"$build/tagsmith-verdicts" -i "$work/example"
echo '```'
echo
echo "## Ten certificates of the trust store"
echo
sed 's/^/- /' "$work/names"
echo
echo '```'
"$build/tagsmith-verdicts" -i "$work/store"
echo '```'
