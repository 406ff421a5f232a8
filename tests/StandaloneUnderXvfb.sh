#!/usr/bin/env bash
# The Standalone app under a virtual X server (Debian's xvfb): it starts,
# shows a top-level "VI-1" window that holds the fixed 800 x 436 editor (plus
# the app's options bar and border), and is still running three seconds later.
# Usage: StandaloneUnderXvfb.sh <path to the VI-1 Standalone executable>
set -euo pipefail

app=$1
for tool in Xvfb xwininfo; do
    command -v "$tool" >/dev/null || { echo "$tool missing: run tools/setup.sh (xvfb, x11-utils)"; exit 1; }
done
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

# Its own HOME, so the app's settings file does not touch the user's.
HOME="$work" "$app" >"$work/app.log" 2>&1 &
app_pid=$!

# The window appears small and then takes the editor's size: wait up to 10 s.
size=""
for _ in $(seq 100); do
    size=$(xwininfo -root -tree | sed -n 's/.*"VI-1": ("VI-1" "VI-1")  *\([0-9]*x[0-9]*\)+.*/\1/p' | head -n 1)
    [ -n "$size" ] && [ "${size%x*}" -ge 800 ] && break
    sleep 0.1
done
[ -n "$size" ] || { echo "no VI-1 window appeared"; cat "$work/app.log"; exit 1; }

width=${size%x*}
height=${size#*x}
echo "VI-1 window: ${width} x ${height}"
# The editor is 800 x 436; the app adds at most a border and its options bar.
if [ "$width" -lt 800 ] || [ "$width" -gt 820 ] || [ "$height" -lt 436 ] || [ "$height" -gt 520 ]; then
    echo "window ${width} x ${height} does not fit the 800 x 436 editor"
    exit 1
fi

sleep 3
kill -0 "$app_pid" 2>/dev/null || { echo "the app exited while showing the editor"; cat "$work/app.log"; exit 1; }
echo "still running after 3 s"
