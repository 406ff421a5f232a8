#!/usr/bin/env bash
# Sets up, builds and runs every test (CTest), ending with CTest's summary:
# the unit, processor, real-time and VST3-module suites, and the learn, state
# and processor suites again under ThreadSanitizer and AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash tools/setup.sh

# Sanitizer trees build only the unit-test binary.
VI1_BUILD_DIR=build-tsan VI1_BUILD_TYPE=RelWithDebInfo \
    VI1_CMAKE_ARGS="-DVI1_SANITIZER=thread -DVI1_BUILD_TOOLS=OFF" bash tools/build.sh vi1_tests
VI1_BUILD_DIR=build-asan VI1_BUILD_TYPE=RelWithDebInfo \
    VI1_CMAKE_ARGS="-DVI1_SANITIZER=address -DVI1_BUILD_TOOLS=OFF" bash tools/build.sh vi1_tests

VI1_CMAKE_ARGS="-DVI1_TSAN_TESTS=$root/build-tsan/tests/vi1_tests -DVI1_ASAN_TESTS=$root/build-asan/tests/vi1_tests" \
    bash tools/build.sh

ctest --test-dir build --output-on-failure --parallel "$(nproc)"
