#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh          Release build in build/
#   scripts/test.sh --asan   AddressSanitizer+UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --tsan   ThreadSanitizer build in build-tsan/
#   scripts/test.sh --clang  Release build by clang in build-clang/, where every warning is an
#                            error and the lock annotations are checked (-Wthread-safety)
#   scripts/test.sh --windows  the Windows build, cross-compiled by mingw-w64 in build-win/ with
#                            warnings as errors; its tests run under wine (headless, in a wine
#                            prefix of its own under build-win/)
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=release
case "${1:-}" in
  --asan) flavour=asan ;;
  --tsan) flavour=tsan ;;
  --clang) flavour=clang ;;
  --windows) flavour=windows ;;
  "") ;;
  *) echo "usage: $0 [--asan|--tsan|--clang|--windows]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh

if [ "$flavour" = windows ]; then
  dir=build-win
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DMAVLIN_WERROR=ON -DMAVLIN_BENCH=OFF >/dev/null
  # Only what the tests under wine need: the suites, and the program where its device library
  # exists.
  cmake --build "$dir" -j"$(nproc)" --target mavlin_windows_tests
  # wine needs a prefix it may write; a private one keeps the user's ~/.wine out of it, and no
  # display is needed for console programs. Wine's own wpcap.dll would reach the host's real
  # interfaces: it stays off (the device library's own suite loads a stand-in instead).
  export WINEPREFIX="$PWD/$dir/wineprefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;wpcap=d"
  unset DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the wine prefix (once; this takes a minute)"
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
  fi
  status=0
  # A test process that wine fails to start under load (it ends in milliseconds, with no output)
  # gets one more try; a test that fails twice fails.
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --repeat until-pass:2 </dev/null || status=$?
  wineserver --kill 2>/dev/null || true
  exit $status
fi

case "$flavour" in
  release) dir=build;      opts=() ;;
  asan)    dir=build-asan; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAVLIN_ASAN=ON -DMAVLIN_BENCH=OFF) ;;
  tsan)    dir=build-tsan; opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAVLIN_TSAN=ON -DMAVLIN_BENCH=OFF) ;;
  clang)   dir=build-clang
           opts=(-DCMAKE_BUILD_TYPE=Release -DMAVLIN_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                 "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror")
           export CC=clang CXX=clang++ ;;
esac

# Every flavour treats a compiler warning as an error.
cmake -S . -B "$dir" "${opts[@]}" -DMAVLIN_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" </dev/null
