#!/bin/sh
# Builds the command and the benchmark tools in build-bench/ (Release) and runs
# the command benchmarks, then the micro-benchmarks. Options are passed on to
# bench/bench.py (see `bench/bench.py --help`), except --no-micro, which skips
# the micro-benchmarks:
#
#   bench/run.sh                          everything, 5 runs per command
#   bench/run.sh --runs 7 --only W1,W4    some workloads, more runs
#   bench/run.sh --scale 0.1 --no-micro   a quick trial on smaller inputs
#
# Needs cmake, a C++20 compiler, Google Benchmark, python3, xxd, openssl and iconv.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAGSMITH_BENCH_BUILD_DIR:-"$root/build-bench"}

micro=1
for arg in "$@"; do
  [ "$arg" = --no-micro ] && micro=0
done
if [ "$micro" = 0 ]; then
  # Drop --no-micro from the arguments handed to bench.py.
  for arg in "$@"; do
    shift
    [ "$arg" = --no-micro ] || set -- "$@" "$arg"
  done
fi

for tool in cmake python3 xxd openssl iconv; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is needed" >&2; exit 1; }
done
generator=
command -v ninja >/dev/null && generator="-G Ninja"

# shellcheck disable=SC2086 # $generator is empty or two words
cmake -S "$root" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release \
  -DTAGSMITH_BUILD_BENCH=ON -DTAGSMITH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tagsmith tagsmith-decompile tagsmith_launch tagsmith_micro

python3 "$root/bench/bench.py" --tagsmith "$build/tagsmith" \
  --launch "$build/bench/tagsmith_launch" "$@"

if [ "$micro" = 1 ]; then
  echo
  "$build/bench/tagsmith_micro" --benchmark_min_time=0.3
fi
