#!/usr/bin/env bash
# What a Debian user can trust of the package made by CPack: lintian finds no
# error or warning; it carries the licences, the changelog, the manual pages,
# the Standalone app with its desktop entry; and nothing inside it names the
# tree it was built in.
# Usage: CheckDeb.sh <package.deb> <source folder> <build folder> <work folder>
set -euo pipefail
deb=$1 source=$2 build=$3 work=$4

[ -f "$deb" ] || { echo "no package $deb: run cpack first (the package.deb.build test)"; exit 1; }
failures=0
check() {  # check <what> <command...>
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# lintian reads the package as root too; it wants a user's home for its cache.
report=$(HOME=$(mktemp -d) lintian --fail-on error,warning --display-info "$deb" 2>&1) && clean=1 || clean=0
[ -z "$report" ] || echo "$report"
check "lintian: no error and no warning" test $clean -eq 1

rm -rf "$work" && mkdir -p "$work"
dpkg-deb -x "$deb" "$work/root"
for f in usr/share/doc/wren-vi1/copyright usr/share/doc/wren-vi1/changelog.gz \
         usr/share/man/man1/vi1-render.1.gz usr/share/man/man1/vi1.1.gz \
         usr/bin/vi1 usr/bin/vi1-render usr/share/applications/vi1.desktop \
         usr/share/icons/hicolor/128x128/apps/vi1.png usr/share/vi1-render/demo_bass.wav; do
    check "carries /$f" test -s "$work/root/$f"
done
# The factory presets where hosts look: in the LV2 bundle (and its manifest)
# and in the system-wide VST3 preset folder, one file for each preset written.
check "carries the LV2 presets" test -s "$work/root/usr/lib/lv2/VI-1.lv2/presets.ttl"
check "the LV2 manifest lists them" grep -q "rdfs:seeAlso <presets.ttl>" "$work/root/usr/lib/lv2/VI-1.lv2/manifest.ttl"
written=$(find "$build/presets/vst3" -name '*.vstpreset' | wc -l)
carried=$(find "$work/root/usr/share/vst3/presets/Wren Audio/VI-1" -name '*.vstpreset' 2>/dev/null | wc -l)
check "carries the $written VST3 presets" test "$written" -gt 0 -a "$carried" -eq "$written"
check "the desktop entry starts the Standalone" grep -qx "Exec=vi1" "$work/root/usr/share/applications/vi1.desktop"
for licence in GPL-3 ISC BSD-3-clause Apache-2.0; do
    check "the copyright names $licence" grep -q "^License: $licence" "$work/root/usr/share/doc/wren-vi1/copyright"
done

# Neither folder of the build machine may appear in any file.
for tree in "$source" "$build"; do
    found=$(grep -rlF "$tree" "$work/root" || true)
    check "no file names $tree" test -z "$found"
    [ -z "$found" ] || echo "$found"
done
[ $failures -eq 0 ]
