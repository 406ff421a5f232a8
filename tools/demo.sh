#!/usr/bin/env bash
# The main job: set up (only the packages this job needs), build the VST3 and
# the render tool, and render the bundled demo bass phrase through the built
# VI-1.vst3 with default settings, writing the output WAV and a picture of
# input and output (waveforms and spectra); then a screenshot of the editor as
# a host shows it after the phrase played through it. The audio comes first,
# so that a failure in the screenshot never hides it.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
phase() {  # phase <name>: prints how long the step before it took
    echo "demo: $1 took $((SECONDS - started)) s"
    started=$SECONDS
}

bash tools/setup.sh demo
phase "setup"
# The tests, the benchmarks and their libraries are the test command's.
VI1_CMAKE_ARGS="-DVI1_BUILD_TESTS=OFF -DVI1_BUILD_BENCH=OFF ${VI1_CMAKE_ARGS:-}" bash tools/build.sh VI1_VST3 vi1_render
phase "build"

render=build/tools/vi1_render_artefacts/Release/vi1-render
bundle=build/VI1_artefacts/Release/VST3/VI-1.vst3
mkdir -p out
"$render" render "$bundle" demo/demo_bass.wav out/demo_vi1.wav --picture out/demo_vi1.png
phase "render"

# The editor in an X window of its own (Xvfb), the meter showing the phrase.
xvfb-run -a -s "-screen 0 1280x1024x24" "$render" screenshot "$bundle" out/demo_vi1_editor.png --input demo/demo_bass.wav
phase "screenshot"
