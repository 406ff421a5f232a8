#!/usr/bin/env bash
# Configures and builds VI-1 (Release) into build/: the VST3, the Standalone,
# the render tool, the tests and the benchmarks. Extra arguments name targets.
set -euo pipefail
cd "$(dirname "$0")/.."

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build --parallel "$(nproc)" ${1:+--target "$@"}
