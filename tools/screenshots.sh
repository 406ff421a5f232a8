#!/usr/bin/env bash
# The README's editor screenshots, made by the current code: the editor after
# the demo phrase played through it with learn mode on, the feedback form
# opened by a click on "?", and the update notice, which needs a service that
# offers a newer version: the reference service on loopback, and a plug-in
# that can be pointed at it, from a tree of its own (build-screenshots: the
# product's build with the service test hooks; a product build has none).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh VI1_VST3 vi1_render
VI1_BUILD_DIR=build-screenshots VI1_CMAKE_ARGS="-DVI1_SERVICE_TEST_HOOKS=ON" bash tools/build.sh VI1_VST3
render=build/tools/vi1_render_artefacts/Release/vi1-render
vst3=build/VI1_artefacts/Release/VST3/VI-1.vst3
testVst3=build-screenshots/VI1_artefacts/Release/VST3/VI-1.vst3
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")

work=$(mktemp -d)
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A home of its own: the update check's state file goes there, not to yours.
export HOME=$work/home
mkdir -p "$HOME"

"${xvfb[@]}" "$render" screenshot "$vst3" resources/screenshot.png \
    --set growl=60 --set tone2=35 --set isLearning=on --input demo/demo_bass.wav
"${xvfb[@]}" "$render" screenshot "$vst3" resources/screenshot_feedback.png --click 211,22

/usr/bin/python3 reference-server/vi1_service.py --key-file build-screenshots/service/signing-key --db "$work/feedback.sqlite3" \
    --port 0 --port-file "$work/port" --latest-version 1.0.2 &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
VI1_TEST_SERVICE_URL="http://127.0.0.1:$(cat "$work/port")" \
    "${xvfb[@]}" "$render" screenshot "$testVst3" resources/screenshot_update.png --input demo/demo_bass.wav
