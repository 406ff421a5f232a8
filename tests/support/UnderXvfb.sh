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

# A display number of our own, well away from :0: a program without DISPLAY
# (the other tests, run in parallel) falls back to :0 and must not find this
# server, whose end would break its connection. Taken numbers are skipped;
# losing a race to another server makes Xvfb exit, and the next one is tried.
display=""
for n in $(seq 90 189); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -fbdir "$work" -nolisten tcp 2>"$work/xvfb.log" &
    xvfb_pid=$!
    # Ours once its lock file names it and its socket is there.
    owned() { [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb_pid" ] && [ -e "/tmp/.X11-unix/X$n" ]; }
    for _ in $(seq 50); do
        owned && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null && owned; then
        display=$n
        break
    fi
    xvfb_pid=""
done
[ -n "$display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

export DISPLAY=":$display"
export VI1_XVFB_FRAMEBUFFER="$work/Xvfb_screen0"
HOME="$work" "$@"
