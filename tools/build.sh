#!/usr/bin/env bash
# Configures and builds VI-1 (Release) into build/: the VST3, the Standalone,
# the render tool, the tests and the benchmarks. Arguments name targets.
#   VI1_BUILD_DIR     build tree (default: build)
#   VI1_CMAKE_ARGS    extra configure arguments (e.g. -DVI1_SANITIZER=thread)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${VI1_BUILD_DIR:-build}

# ccache (used when installed) shares its cache between clones in different
# folders when paths inside the tree are hashed relative to it.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
    generator_args=("${generator[@]}")
else
    generator_args=()  # the tree keeps the generator it was made with
fi
# shellcheck disable=SC2086
cmake -S . -B "$dir" "${generator_args[@]}" -DCMAKE_BUILD_TYPE=${VI1_BUILD_TYPE:-Release} ${VI1_CMAKE_ARGS:-} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
