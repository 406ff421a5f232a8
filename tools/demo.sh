#!/usr/bin/env bash
# The main job: set up, build, and render the bundled demo bass phrase
# through the built VI-1.vst3 with default settings, writing the output WAV
# and a picture of input and output (waveforms and spectra), and a screenshot
# of the editor as a host shows it after the phrase played through it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
bash tools/build.sh VI1_VST3 vi1_render

mkdir -p out
build/tools/vi1_render_artefacts/Release/vi1-render render \
    build/VI1_artefacts/Release/VST3/VI-1.vst3 demo/demo_bass.wav out/demo_vi1.wav \
    --picture out/demo_vi1.png

# The editor in an X window of its own (Xvfb), the meter showing the phrase.
xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/vi1_render_artefacts/Release/vi1-render screenshot \
    build/VI1_artefacts/Release/VST3/VI-1.vst3 out/demo_vi1_editor.png --input demo/demo_bass.wav
