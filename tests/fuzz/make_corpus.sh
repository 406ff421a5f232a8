#!/usr/bin/env bash
# Writes the fuzz targets' seed corpus again into tests/fuzz/corpus/ with the
# processor and JUCE's audio writers (vi1_fuzz_make_corpus, built in the fuzz
# tree). The build never runs this; the files are checked in.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${VI1_FUZZ_BUILD_DIR:-build-fuzz}
cmake --build "$dir" --target vi1_fuzz_make_corpus
rm -rf tests/fuzz/corpus
ASAN_OPTIONS=detect_leaks=1 "$dir/tests/fuzz/vi1_fuzz_make_corpus" tests/fuzz/corpus
