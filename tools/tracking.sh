#!/usr/bin/env bash
# The README's tracking figures, made by the current code: builds the VST3 and
# the render tool, then measures through the VST3 how long each sub voice takes
# to lock onto every note from B0 to G2 (synthesised plucks, from silence and
# legato, and the sampled-bass fixtures and demo phrase) and writes the table,
# the CSV and the picture to docs/tracking/ (or the folder given). Further
# arguments go to `vi1-render tracking` (e.g. --notes B0,E1).
set -euo pipefail
cd "$(dirname "$0")/.."

out=docs/tracking
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    out=$1
    shift
fi

bash tools/build.sh VI1_VST3 vi1_render
dir=${VI1_BUILD_DIR:-build}
"$dir/tools/vi1_render_artefacts/Release/vi1-render" tracking "$dir/VI1_artefacts/Release/VST3/VI-1.vst3" \
    --fixtures tests/fixtures --fixtures demo --out "$out" "$@"
