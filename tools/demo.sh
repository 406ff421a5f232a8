#!/usr/bin/env bash
# The main job: set up, build, and render the bundled demo bass phrase
# through the built VI-1.vst3 with default settings, writing the output WAV
# and a picture of input and output (waveforms and spectra).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
bash tools/build.sh VI1_VST3 vi1_render

mkdir -p out
build/tools/vi1_render_artefacts/Release/vi1-render render \
    build/VI1_artefacts/Release/VST3/VI-1.vst3 demo/demo_bass.wav out/demo_vi1.wav \
    --picture out/demo_vi1.png
