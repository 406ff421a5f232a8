#!/usr/bin/env bash
# Installs the Debian packages one job needs, and nothing else:
#   tools/setup.sh demo   the main job: build the VST3 and the render tool,
#                         render the demo phrase, draw its picture, take the
#                         editor's screenshot (tools/demo.sh)
#   tools/setup.sh test   everything the tests need besides: the test
#                         frameworks, the sanitizer and fuzz compiler, the LV2
#                         hosts, the Debian package tools, the Windows
#                         cross-build and wine, the reference service
#                         (tools/test.sh; includes the demo's packages)
#   tools/setup.sh --list JOB   prints the job's packages, one a line
# Packages already present are skipped; without root the exact install command
# is printed instead. Recommends are never installed: every command a script
# or test calls comes from a package named here or from one of their
# dependencies (tools/check-setup.py checks that after a test run).
set -euo pipefail

demo_packages=(
    g++ make cmake ninja-build ccache pkg-config
    juce-modules-source            # JUCE 7 modules, juceaide and the CMake package
    libasound2-dev libcurl4-gnutls-dev libfreetype-dev libfontconfig-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libxtst-dev                    # the render tool clicks in the editor's window (XTEST)
    fonts-open-sans                # the editor's compiled-in typeface (and the artwork's lettering)
    fonts-dejavu-core              # text in the rendered PNG pictures
    xvfb xauth                     # the editor's screenshot on a virtual X server (xvfb-run needs xauth)
    python3                        # the factory presets, written at build time (tools/presets/); the tests' web service
)

test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    libkissfft-dev                 # scalar reference FFT for the tests and benchmarks of the engine's own
    clang libclang-rt-14-dev       # the sanitizer and fuzz tree: clang with libFuzzer and its runtimes
    llvm lld                       # its archiver and linker (CMake takes them where present) and the
                                   # symbolizer that puts names into sanitizer reports
    clang-format                   # the formatting check (tools/check-format.sh)
    x11-utils                      # xwininfo: the Standalone app's window (tests)
    openssl gunicorn               # the reference web service the tests talk to (its WSGI server), its test certificates
    dpkg-dev file                  # CPack's Debian package: dpkg-shlibdeps, and the file type scan it runs first
    lintian                        # the package's check
    acct                           # process accounting: which commands a test run called (tools/check-setup.py)
    liblilv-dev lilv-utils lv2-dev sordi   # LV2: the lilv test host, lv2info/lv2apply, lv2_validate
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev   # the Windows cross-build (tools/windows/)
    wine wine64                    # the Windows module and test host run under wine (tests/windows/)
)

list_job() {
    case "$1" in
        demo) printf '%s\n' "${demo_packages[@]}" ;;
        test) printf '%s\n' "${demo_packages[@]}" "${test_packages[@]}" ;;
        *) echo "setup: unknown job \"$1\" (demo or test)" >&2; exit 2 ;;
    esac
}

if [ "${1:-}" = "--list" ]; then
    list_job "${2:-test}"
    exit 0
fi
job=${1:-test}
mapfile -t packages < <(list_job "$job")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup ($job): all packages present"
    exit 0
fi

install_cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "setup ($job): run as root: apt-get update && $install_cmd"
    exit 1
fi

echo "setup ($job): installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
$install_cmd
