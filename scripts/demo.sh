#!/usr/bin/env bash
# The main job, end to end on a fresh machine: install what is missing, build, and run mavlin.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -DMAVLIN_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target mavlin
./build/source_linux/mavlin/mavlin help
