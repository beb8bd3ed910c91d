#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, own build folder build-fuzz) and runs each of them for
# a bounded time, one after the other.
#
#   scripts/fuzz.sh --short [harness...]   about 25 s per harness (CI)
#   scripts/fuzz.sh --long  [harness...]   10 min per harness
#   FUZZ_SECONDS=<n> overrides the time per harness.
#
# Seeds come from fuzz/corpus/<harness> and the kept findings from fuzz/regressions/<harness>
# (both only read). New inputs go to build-fuzz/corpus/<harness>, crashing inputs to
# build-fuzz/artifacts/<harness>/, the output of each run to build-fuzz/logs/<harness>.log.
# Exit status 0 when no harness found anything.
set -euo pipefail

mode="short"
harnesses=()
for arg in "$@"; do
  case "$arg" in
    --short) mode="short" ;;
    --long) mode="long" ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "unknown option $arg" >&2; exit 2 ;;
    *) harnesses+=("$arg") ;;
  esac
done

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -z "$root" || ! -f "$root/fuzz/CMakeLists.txt" ]]; then
  echo "cannot find the source tree" >&2
  exit 2
fi
build="$root/build-fuzz"

if [[ "$mode" == "long" ]]; then seconds="${FUZZ_SECONDS:-600}"; else seconds="${FUZZ_SECONDS:-25}"; fi

all=(cmdline strnum macaddr pcapng_blocks replay_reader avtp_source capture_writer ts_file_source)
if [[ ${#harnesses[@]} -eq 0 ]]; then harnesses=("${all[@]}"); fi

declare -A max_len=(
  [cmdline]=1024 [strnum]=256 [macaddr]=256 [pcapng_blocks]=8192 [replay_reader]=8192
  [avtp_source]=8192 [capture_writer]=8192 [ts_file_source]=7521
)
declare -A dict=(
  [cmdline]=cmdline.dict [strnum]=strnum.dict [macaddr]=macaddr.dict [pcapng_blocks]=pcapng.dict
  [replay_reader]=pcapng.dict [avtp_source]=avtp.dict [capture_writer]=capture.dict [ts_file_source]=ts.dict
)

mkdir -p "$build/logs"
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
if ! { cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAVLIN_FUZZ=ON -DMAVLIN_TESTS=OFF -DMAVLIN_BENCH=OFF &&
       cmake --build "$build" --target "${targets[@]}" -j2; } >"$build/logs/build.log" 2>&1; then
  tail -n 40 "$build/logs/build.log"
  echo "building the harnesses failed" >&2
  exit 2
fi
failed=()
for h in "${harnesses[@]}"; do
  exe="$build/fuzz/fuzz_$h"
  if [[ ! -x "$exe" ]]; then echo "no harness $h" >&2; failed+=("$h"); continue; fi
  work="$build/corpus/$h"
  artifacts="$build/artifacts/$h"
  mkdir -p "$work" "$artifacts"
  inputs=("$work")
  for d in "$root/fuzz/corpus/$h" "$root/fuzz/regressions/$h"; do
    if [[ -d "$d" ]]; then inputs+=("$d"); fi
  done
  opts=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="${max_len[$h]:-4096}"
        -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [[ -n "${dict[$h]:-}" && -f "$root/fuzz/dict/${dict[$h]}" ]]; then
    opts+=(-dict="$root/fuzz/dict/${dict[$h]}")
  fi
  echo "== fuzz_$h: ${seconds}s"
  if "$exe" "${opts[@]}" "${inputs[@]}" >"$build/logs/$h.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/logs/$h.log" | tail -2 || true
  else
    echo "!! fuzz_$h found a problem; the input is in $artifacts/, the end of the log:"
    tail -n 40 "$build/logs/$h.log"
    failed+=("$h")
  fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "findings in: ${failed[*]}"
  exit 1
fi
echo "no findings"
