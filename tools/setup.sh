#!/usr/bin/env bash
# Installs every Debian package that building VI-1, its tools, tests, fuzz
# targets and benchmarks needs. Packages already present are skipped; without
# root the exact install command is printed instead.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config
    juce-modules-source            # JUCE 7 modules, juceaide and the CMake package
    libasound2-dev libcurl4-gnutls-dev libfreetype-dev libfontconfig-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxtst-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libkissfft-dev                 # scalar reference FFT for the tests and benchmarks of the engine's own
    fonts-dejavu-core              # text in the rendered PNG pictures
    fonts-open-sans                # lettering of the editor artwork (tools/artwork); the editor's compiled-in typeface
    clang libclang-rt-14-dev       # the fuzz tree: clang with libFuzzer and its sanitizer runtimes
    clang-format                   # the formatting check (tools/check-format.sh)
    xvfb x11-utils                 # the editor and the Standalone app shown on a virtual X server (tests)
    python3 openssl                # the reference web service the tests talk to, and its test certificates
    # --- other platforms ---
    liblilv-dev lilv-utils lv2-dev sordi   # LV2: the lilv test host, lv2info/lv2apply, lv2_validate
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev   # the Windows cross-build (tools/windows/)
    wine wine64                    # the Windows module and test host run under wine (tests/windows/)
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

install_cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root: apt-get update && $install_cmd"
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
$install_cmd
