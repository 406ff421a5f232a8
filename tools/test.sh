#!/usr/bin/env bash
# Sets up, checks the formatting, builds and runs every test (CTest), ending
# with CTest's summary:
# the unit, processor, real-time and VST3-module suites; the LV2 in LV2 hosts;
# the Debian package installed, used and removed; the cross-built Windows VST3
# under wine; the unit suites again
# under ThreadSanitizer (the threaded ones) and under AddressSanitizer with
# UndefinedBehaviorSanitizer (all of them); and each libFuzzer target for a
# bounded time (VI1_FUZZ_SECONDS, default 45 s each). It runs the main job
# (tools/demo.sh) first, and runs everything with process accounting on, so
# that a command the job's setup does not install fails the run
# (tools/check-setup.py).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ -z "${VI1_TEST_STEPS:-}" ]; then
    bash tools/setup.sh test
    mkdir -p build
    VI1_TEST_STEPS=1 exec /usr/bin/python3 tools/check-setup.py run test --summary build/ctest-summary.log -- bash "$0"
fi

rm -f build/ctest-summary.log
status=0
# The README's first command, checked against the demo's own packages.
/usr/bin/python3 tools/check-setup.py run demo -- bash tools/demo.sh || status=1
bash tools/check-format.sh
/usr/bin/python3 tools/check-layers.py

# Sanitizer trees build only the test binaries and what they need. One clang
# tree serves AddressSanitizer + UndefinedBehaviorSanitizer and the fuzz
# targets: everything in it carries libFuzzer's coverage instrumentation as
# well, which the tests do not mind, and it saves compiling JUCE once more
# with a third set of flags. Both are test trees, so the plug-in in them can be
# pointed at the tests' reference service (VI1_SERVICE_TEST_HOOKS); the ASan
# tree also builds the VST3 and the editor host tests, which load it.
VI1_BUILD_DIR=build-tsan VI1_BUILD_TYPE=RelWithDebInfo \
    VI1_CMAKE_ARGS="-DVI1_SANITIZER=thread -DVI1_BUILD_TOOLS=OFF -DVI1_SERVICE_TEST_HOOKS=ON" bash tools/build.sh vi1_tests
VI1_BUILD_DIR=build-fuzz VI1_BUILD_TYPE=RelWithDebInfo \
    VI1_CMAKE_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVI1_SANITIZER=address,undefined -DVI1_BUILD_FUZZERS=ON -DVI1_BUILD_TOOLS=ON -DVI1_SERVICE_TEST_HOOKS=ON" \
    bash tools/build.sh vi1_fuzzers vi1_tests vi1_editor_host_tests

# The Windows VST3 and the small Windows host its wine tests run, cross-built
# into build-win/ (the static image libraries once per tree).
bash tools/windows/build.sh

VI1_CMAKE_ARGS="-DVI1_BUILD_TESTS=ON -DVI1_BUILD_BENCH=ON -DVI1_SERVICE_TEST_HOOKS=OFF -DVI1_TSAN_BUILD_DIR=$root/build-tsan -DVI1_ASAN_BUILD_DIR=$root/build-fuzz -DVI1_FUZZ_BUILD_DIR=$root/build-fuzz -DVI1_FUZZ_SECONDS=${VI1_FUZZ_SECONDS:-45} -DVI1_WINDOWS_BUILD_DIR=$root/build-win" \
    bash tools/build.sh

# The fuzz runs first, so that the executions each reached can be shown
# before the summary of everything else closes the log.
ctest --test-dir build --output-on-failure --parallel "$(nproc)" -L fuzz || status=1
echo "fuzz runs:"
cat build-fuzz/fuzz-runs/*/stats.txt || true
ctest --test-dir build --output-on-failure --parallel "$(nproc)" -LE fuzz | tee build/ctest-summary.log || status=1
exit $status
