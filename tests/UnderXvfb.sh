#!/usr/bin/env bash
# Runs a command on a virtual X server (Debian's xvfb) of its own, with the
# screen's framebuffer kept in a file (XWD format) named by
# VI1_XVFB_FRAMEBUFFER, so that tests can read what was painted.
# Usage: UnderXvfb.sh <command> [arguments...]
set -euo pipefail

command -v Xvfb >/dev/null || { echo "Xvfb missing: run tools/setup.sh (xvfb)"; exit 1; }
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -fbdir "$work" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

export DISPLAY=":$(cat "$work/display")"
export VI1_XVFB_FRAMEBUFFER="$work/Xvfb_screen0"
HOME="$work" "$@"
