#!/usr/bin/env bash
# libFuzzer's own mutator against tagsmith's, on a real DER parser: OpenSSL's
# d2i_X509, built from Debian's source package with libFuzzer's coverage
# instrumentation (the binary package has none, so libFuzzer would see no
# edge of it). Both targets are examples/fuzz_target.cc, one compiled with
# DEFAULT_MUTATOR_ONLY; both start from the example certificate, with the
# same time budget and the same options, RUNS runs each side by side.
# Prints, for each run, the edges covered (libFuzzer's "cov"), its features
# ("ft") and the executions per second.
#
#   bench/mutator_compare.sh                   3 runs of 300 s each
#   RUNS=5 SECONDS_PER_RUN=60 bench/mutator_compare.sh
#
# Needs clang with libFuzzer, cmake, perl, make, apt-get and dpkg-source (to
# fetch and unpack the source package; no system setting is changed: the
# package lists are kept in the work directory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${TAGSMITH_COMPARE_DIR:-"$root/build-compare"}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-300}
mkdir -p "$work"

# 1. tagsmith itself, with clang (the library and the command).
cmake -S "$root" -B "$work/tagsmith" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DTAGSMITH_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/tagsmith" --target tagsmith tagsmith_core -j"$(nproc)" >/dev/null

# 2. OpenSSL's libcrypto with coverage instrumentation, from the source
#    package of the Debian release at hand.
ssl="$work/openssl"
if [ ! -f "$ssl/libcrypto.a" ]; then
  src="$work/openssl-source"
  mkdir -p "$src/lists/partial" "$src/sources.list.d"
  # Source entries made from this machine's own package sources: each deb
  # line and each deb822 stanza again as deb-src, in the work directory.
  : >"$src/sources.list"
  [ -f /etc/apt/sources.list ] && sed -n -E 's/^deb[[:space:]]+(.*)/deb-src \1/p' /etc/apt/sources.list >"$src/sources.list"
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in
      *.list) sed -n -E 's/^deb[[:space:]]+(.*)/deb-src \1/p' "$f" >>"$src/sources.list" ;;
      *.sources) sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$src/sources.list.d/$(basename "$f")" ;;
    esac
  done
  apt=(apt-get -q -o Dir::Etc::sourcelist="$src/sources.list" -o Dir::Etc::sourceparts="$src/sources.list.d"
       -o Dir::State::Lists="$src/lists")
  "${apt[@]}" update >/dev/null
  (cd "$src" && "${apt[@]}" source --download-only openssl >/dev/null 2>&1 || true)
  tarball=$(ls "$src"/openssl_*.orig.tar.gz | tail -n 1)
  rm -rf "$ssl" && mkdir -p "$ssl"
  tar xzf "$tarball" -C "$ssl" --strip-components=1
  (cd "$ssl" && CC=clang ./Configure linux-x86_64 no-shared no-asm no-tests no-module no-dso no-engine \
      no-async -g -O1 -fsanitize=fuzzer-no-link >/dev/null &&
    make -j"$(nproc)" build_generated libcrypto.a >/dev/null)
fi

# 3. The two targets, alike but for the mutator.
targets="$work/targets"
mkdir -p "$targets"
for kind in default tagsmith; do
  define=()
  [ "$kind" = default ] && define=(-DDEFAULT_MUTATOR_ONLY)
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer "${define[@]}" -I"$ssl/include" -I"$root/include" \
    "$root/examples/fuzz_target.cc" "$work/tagsmith/libtagsmith.a" "$ssl/libcrypto.a" -lpthread \
    -o "$targets/x509_$kind"
done

# 4. The runs, all side by side, each on a fresh copy of the seed.
"$work/tagsmith/tagsmith" -i "$root/examples/certificate.txt" -o "$work/certificate.der"
logs="$work/logs"
rm -rf "$logs" && mkdir -p "$logs"
pids=()
for run in $(seq 1 "$runs"); do
  for kind in default tagsmith; do
    corpus="$logs/corpus-$kind-$run"
    mkdir -p "$corpus"
    cp "$work/certificate.der" "$corpus/"
    "$targets/x509_$kind" -seed="$run" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -print_final_stats=1 "$corpus" >"$logs/$kind-$run.log" 2>&1 &
    pids+=($!)
  done
done
for p in "${pids[@]}"; do wait "$p" || true; done

echo "d2i_X509, ${seconds} s a run, seed: the example certificate ($(wc -c <"$work/certificate.der") octets)"
printf '%-4s %-10s %8s %8s %10s %8s\n' run mutator edges features "exec/s" corpus
for run in $(seq 1 "$runs"); do
  for kind in default tagsmith; do
    log="$logs/$kind-$run.log"
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    printf '%-4s %-10s %8s %8s %10s %8s\n' "$run" "$kind" "${cov:-?}" "${ft:-?}" "${rate:-?}" "${corp:-?}"
  done
done
