#!/usr/bin/env bash
# Cross-builds VI-1 for 64-bit Windows into build-win/ (VI1_WINDOWS_BUILD_DIR):
# the static libraries first (once, tools/windows/build-deps.sh), then the
# given targets (default: the VST3 and the wine test host) with
# tools/build.sh, sharing its ccache. The bundle lands in
# build-win/VI1_artefacts/Release/VST3/VI-1.vst3.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${VI1_WINDOWS_BUILD_DIR:-build-win}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

bash tools/windows/build-deps.sh "$dir/deps"

# The framework's CMake package, which a cross build does not search for.
juce_dir=$(dirname "$(dpkg -L juce-modules-source | grep '/JUCEConfig.cmake$' | head -1)")

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(VI1_VST3 vi1_win_host)
VI1_BUILD_DIR=$dir VI1_CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/windows/mingw-w64-x86_64.cmake \
-DJUCE_DIR=$juce_dir -DVI1_WINDOWS_DEPS=$dir/deps \
-DVI1_BUILD_TESTS=OFF -DVI1_BUILD_TOOLS=OFF" bash tools/build.sh "${targets[@]}"
