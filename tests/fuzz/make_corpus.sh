#!/usr/bin/env bash
# Writes the fuzz targets' seed corpus again into tests/fuzz/corpus/ with the
# processor and JUCE's audio writers (vi1_fuzz_make_corpus, built in the fuzz
# tree). The build never runs this; the files are checked in.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${VI1_FUZZ_BUILD_DIR:-build-fuzz}
cmake --build "$dir" --target vi1_fuzz_make_corpus
# Only the folders it writes: other targets' seeds are written by hand.
for target in fuzz_state_restore fuzz_state_decode fuzz_wav_reader fuzz_state_file fuzz_lv2_host; do
    rm -rf "tests/fuzz/corpus/$target"
done
ASAN_OPTIONS=detect_leaks=1 "$dir/tests/fuzz/vi1_fuzz_make_corpus" tests/fuzz/corpus
