#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh          Release build in build/
#   scripts/test.sh --asan   AddressSanitizer+UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --tsan   ThreadSanitizer build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=release
case "${1:-}" in
  --asan) flavour=asan ;;
  --tsan) flavour=tsan ;;
  "") ;;
  *) echo "usage: $0 [--asan|--tsan]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh

case "$flavour" in
  release) dir=build;      opts=() ;;
  asan)    dir=build-asan; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAVLIN_ASAN=ON -DMAVLIN_BENCH=OFF) ;;
  tsan)    dir=build-tsan; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAVLIN_TSAN=ON -DMAVLIN_BENCH=OFF) ;;
esac

# Every flavour treats a compiler warning as an error.
cmake -S . -B "$dir" "${opts[@]}" -DMAVLIN_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" </dev/null
