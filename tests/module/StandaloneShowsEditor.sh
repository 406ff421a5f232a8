#!/usr/bin/env bash
# The Standalone app on the X display in DISPLAY (run through UnderXvfb.sh):
# it starts, shows a top-level "VI-1" window that holds the fixed 800 x 436
# editor (plus the app's options bar and border), and is still running three
# seconds later.
# Usage: UnderXvfb.sh bash StandaloneShowsEditor.sh <path to the VI-1 Standalone executable>
set -euo pipefail

app=$1
command -v xwininfo >/dev/null || { echo "xwininfo missing: run tools/setup.sh (x11-utils)"; exit 1; }
log=$(mktemp)
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    rm -f "$log"
}
trap cleanup EXIT

"$app" >"$log" 2>&1 &
app_pid=$!

# The window appears small and then takes the editor's size: wait up to 10 s.
size=""
for _ in $(seq 100); do
    size=$(xwininfo -root -tree | sed -n 's/.*"VI-1": ("VI-1" "VI-1")  *\([0-9]*x[0-9]*\)+.*/\1/p' | head -n 1)
    [ -n "$size" ] && [ "${size%x*}" -ge 800 ] && break
    sleep 0.1
done
[ -n "$size" ] || { echo "no VI-1 window appeared"; cat "$log"; exit 1; }

width=${size%x*}
height=${size#*x}
echo "VI-1 window: ${width} x ${height}"
# The editor is 800 x 436; the app adds at most a border and its options bar.
if [ "$width" -lt 800 ] || [ "$width" -gt 820 ] || [ "$height" -lt 436 ] || [ "$height" -gt 520 ]; then
    echo "window ${width} x ${height} does not fit the 800 x 436 editor"
    exit 1
fi

sleep 3
kill -0 "$app_pid" 2>/dev/null || { echo "the app exited while showing the editor"; cat "$log"; exit 1; }
echo "still running after 3 s"
