#!/usr/bin/env bash
# Installs the Debian package made by CPack, uses what it installed as a user
# would (the installed render tool loads the installed VST3 and renders a
# file; lv2info finds the LV2 in the system folder), removes the package and
# checks that nothing of it is left. Needs root; runs on one machine take turns.
# Usage: DebInstallUseRemove.sh <package.deb> <input.wav> <work folder>
set -euo pipefail
deb=$1 input=$2 work=$3
skip=77  # CTest's SKIP_RETURN_CODE for this test

[ "$(id -u)" -eq 0 ] || { echo "skipped: dpkg -i needs root"; exit $skip; }
[ -f "$deb" ] || { echo "no package $deb: run cpack first (the package.deb.build test)"; exit 1; }
name=$(dpkg-deb -f "$deb" Package)
lv2_uri=https://wrenaudio.com/plugins/vi-1

exec 9>/tmp/vi1-package-test.lock
flock 9

# Never touches an install it did not make.
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "ok installed"; then
    echo "$name is installed on this machine; this test would remove it (dpkg -r $name first)"
    exit 1
fi
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$')
for f in "${files[@]}"; do
    [ ! -e "$f" ] || { echo "$f exists outside the package; remove it first"; exit 1; }
done

# dpkg, waiting while another program (apt) holds its lock.
run_dpkg() {
    local out
    for _ in $(seq 120); do
        if out=$(dpkg "$@" 2>&1); then echo "$out"; return 0; fi
        grep -q "lock" <<<"$out" || { echo "$out"; return 1; }
        sleep 1
    done
    echo "$out"
    return 1
}

installed=0
cleanup() { [ $installed -eq 0 ] || run_dpkg -r "$name" >/dev/null || true; }
trap cleanup EXIT

rm -rf "$work" && mkdir -p "$work"
run_dpkg -i "$deb"  # its dependencies are installed by tools/setup.sh
installed=1

failures=0
check() {  # check <what> <command...>
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

info=$(/usr/bin/vi1-render info /usr/lib/vst3/VI-1.vst3 2>&1) || true
echo "$info" | head -8
check "the installed render tool loads the installed VST3" grep -q "^vendor: Wren Audio$" <<<"$info"
check "the installed render tool renders through it" \
    /usr/bin/vi1-render render /usr/lib/vst3/VI-1.vst3 "$input" "$work/out.wav"
check "the render wrote audio" test -s "$work/out.wav"
check "the installed render tool finds the installed VST3 by itself" \
    grep -q "^vendor: Wren Audio$" <<<"$(/usr/bin/vi1-render info 2>&1)"
check "the installed stress mode plays the installed demo phrase" \
    /usr/bin/vi1-render stress --seconds 2 --seed 1
check "the Standalone app is installed as vi1" test -x /usr/bin/vi1
# lilv's default search path, without the test user's own folders.
lv2=$(env -u LV2_PATH HOME="$work" lv2info "$lv2_uri" 2>&1) || true
check "lv2info finds the LV2 in /usr/lib/lv2" grep -q "Bundle: *file:///usr/lib/lv2/VI-1.lv2/" <<<"$lv2"

run_dpkg -r "$name"
installed=0
# Without configuration files, dpkg forgets the package entirely.
status=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || echo "unknown ok not-installed")
check "dpkg no longer knows $name ($status)" test "${status##* }" = not-installed
for f in "${files[@]}" /usr/lib/vst3/VI-1.vst3 /usr/lib/lv2/VI-1.lv2; do
    check "removed: $f" test ! -e "$f"
done
[ $failures -eq 0 ]
