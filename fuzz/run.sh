#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs
# each for a bounded time, side by side, on a copy of its seed corpus. The
# shipped examples are seeds too, taken from examples/ at each run: as texts
# for the fuzzers that compile text, and compiled (by the command built here)
# for fuzz_decompile.
# Exits non-zero on any crash, leak, timeout, out-of-memory or sanitizer
# report; the inputs that caused it are kept in build-fuzz/artifacts.
#
#   fuzz/run.sh                 every fuzzer, FUZZ_SECONDS (default 120) each
#   FUZZ_SECONDS=30 fuzz/run.sh fuzz_compile
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-120}"
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(fuzz_compile fuzz_command fuzz_decompile fuzz_input fuzz_fast_paths fuzz_check fuzz_mutate)

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] && generator=()  # keep the generator it was made with
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAGSMITH_BUILD_FUZZ=ON -DTAGSMITH_BUILD_TESTS=OFF \
  -DTAGSMITH_WERROR=ON >/dev/null
cmake --build "$build" --target "${fuzzers[@]}" tagsmith -- -j"$(nproc)" >/dev/null ||
  cmake --build "$build" --target "${fuzzers[@]}" tagsmith  # again, to show the errors
# The example target over OpenSSL's d2i_X509, where libcrypto is installed:
# built, so that the example keeps compiling, but not run.
if cmake --build "$build" --target help | grep -q fuzz_x509; then
  cmake --build "$build" --target fuzz_x509 >/dev/null || cmake --build "$build" --target fuzz_x509
fi

work=$(mktemp -d -t tagsmith-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
artifacts="$build/artifacts"
mkdir -p "$artifacts"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pids=()
for f in "${fuzzers[@]}"; do
  mkdir -p "$work/$f/corpus" "$work/$f/tmp"
  dict="$root/fuzz/tagsmith.dict"  # the notation's words
  [ -f "$root/fuzz/$f.dict" ] && dict="$root/fuzz/$f.dict"
  case "$f" in fuzz_check | fuzz_mutate) dict="$root/fuzz/fuzz_decompile.dict" ;; esac  # they read octets too
  if [ -d "$root/fuzz/corpus/$f" ]; then cp "$root/fuzz/corpus/$f/"* "$work/$f/corpus/"; fi
  for example in "$root"/examples/*.txt "$root"/examples/*/*.txt; do
    name=example-$(tr / - <<<"${example#"$root/examples/"}")  # example-malformed-wrong-length.txt
    case "$f" in
      fuzz_compile | fuzz_fast_paths) cp "$example" "$work/$f/corpus/$name" ;;
      fuzz_decompile | fuzz_check) "$build/tagsmith" -i "$example" -o "$work/$f/corpus/${name%.txt}.der" ;;
      fuzz_mutate)  # its first octet seeds the choices
        { printf '\x07'; "$build/tagsmith" -i "$example"; } >"$work/$f/corpus/${name%.txt}.der" ;;
    esac
  done
  # Each fuzzer runs in a directory of its own, with TMPDIR there too, so
  # whatever it creates goes when $work does.
  (
    cd "$work/$f"
    start=$(date +%s)
    set +e
    TMPDIR="$work/$f/tmp" "$build/fuzz/$f" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -dict="$dict" -artifact_prefix="$work/$f/" \
      -print_final_stats=1 "$work/$f/corpus" >"$work/$f/log" 2>&1
    echo $? >"$work/$f/status"
    echo $(($(date +%s) - start)) >"$work/$f/seconds"
  ) &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

failed=0
for f in "${fuzzers[@]}"; do
  log="$work/$f/log"
  status=$(cat "$work/$f/status")
  if [ "$status" != 0 ] || grep -qE '^(==[0-9]+==ERROR|SUMMARY: |.*runtime error: )' "$log"; then
    failed=1
    echo "== $f FAILED (status $status); end of its log:"
    tail -n 60 "$log"
    for a in "$work/$f/"crash-* "$work/$f/"leak-* "$work/$f/"timeout-* "$work/$f/"oom-* "$work/$f/"slow-unit-*; do
      [ -e "$a" ] || continue
      cp "$a" "$artifacts/$f-$(basename "$a")"
      echo "   kept $artifacts/$f-$(basename "$a")"
    done
  fi
done

echo "== fuzzing summary (${seconds}s each)"
for f in "${fuzzers[@]}"; do
  log="$work/$f/log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-13s %s: %s executions (%s/s), coverage %s edges, %s features, corpus %s, %ss\n' \
    "$f" "$([ "$(cat "$work/$f/status")" = 0 ] && echo ok || echo FAILED)" "${execs:-?}" "${rate:-?}" \
    "${cov:-?}" "${ft:-?}" "${corp:-?}" "$(cat "$work/$f/seconds")"
done
exit "$failed"
