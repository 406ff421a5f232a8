#!/usr/bin/env bash
# Builds the static libraries the Windows build links that Debian ships no
# MinGW build of: libpng and libjpeg-turbo (the framework's image loaders),
# from Debian's own source packages, with the MinGW-w64 toolchain, into
# <prefix> (include/, lib/). zlib is Debian's libz-mingw-w64-dev.
#
# Done once per prefix: a stamp records the source versions and this script;
# a call that would build the same again returns at once.
#
# The source packages come through a private APT setup under <prefix>/apt:
# its own sources list (the machine's Debian archives, as deb-src), lists and
# cache. The machine's APT configuration and package lists are not touched.
#
# Usage: build-deps.sh <prefix>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 <prefix>" >&2; exit 2; }
prefix=$(realpath -m "$1")
toolchain=$root/cmake/windows/mingw-w64-x86_64.cmake
jobs=$(nproc)

# Debian's newest source of each (the archive keeps no older ones); the stamp
# below is written only once the builds succeed.
sources=(libpng1.6 libjpeg-turbo)

stamp="$prefix/.built"
scripts=$(sha256sum "$0" "$toolchain" | cut -c1-16 | tr '\n' ' ')
if [ -f "$stamp" ] && [ "$(cut -d' ' -f1-2 "$stamp")" = "$(echo $scripts)" ]; then
    echo "windows deps: up to date in $prefix ($(cut -d' ' -f3- "$stamp"))"
    exit 0
fi
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/work"
work=$prefix/work

#-------------------------------------------------------------------------------
# Private APT: deb-src entries for every Debian archive the machine uses.
apt=$prefix/apt
mkdir -p "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial"
{
    # One-line sources.list entries.
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -n 's/^[[:space:]]*deb[[:space:]]\+\(.*debian.*\)$/deb-src \1/p' || true
} >"$apt/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # deb822 stanzas of Debian archives, as deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ && !/(^|\n)Enabled:[[:space:]]*no/ {
             sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); print }' "$f" >"$apt/sources.list.d/$(basename "$f")"
done
cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State "$apt/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$apt/cache";
Acquire::Languages "none";
EOF
[ "$(id -u)" -ne 0 ] || echo 'APT::Sandbox::User "root";' >>"$apt/apt.conf"
export APT_CONFIG=$apt/apt.conf
apt-get update -qq
# The newest version each archive offers, or the next one when a mirror does
# not serve it (a security update's files can be missing from the pool).
versions=()
for p in "${sources[@]}"; do
    got=""
    for v in $(apt-cache showsrc "$p" | sed -n 's/^Version: //p' | sort -rV); do
        if (cd "$work" && apt-get source -qq "$p=$v" >/dev/null 2>&1); then
            got="$p=$v"
            break
        fi
        echo "windows deps: $p $v could not be fetched, trying an older version"
    done
    [ -n "$got" ] || { echo "windows deps: no source of $p could be fetched" >&2; exit 1; }
    versions+=("$got")
done
echo "windows deps: building ${versions[*]} into $prefix"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
configure() {  # <source> <build> [cmake options...]
    local src=$1 build=$2
    shift 2
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        "${launcher[@]}" "$@" >/dev/null
}

#-------------------------------------------------------------------------------
# libpng: the static library and its three public headers.
png_src=$(find "$work" -maxdepth 1 -type d -name 'libpng1.6-*' | head -1)
configure "$png_src" "$work/png-build" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF
cmake --build "$work/png-build" --target png_static --parallel "$jobs" >/dev/null
cp "$work/png-build/libpng16.a" "$prefix/lib/libpng.a"
cp "$png_src/png.h" "$png_src/pngconf.h" "$work/png-build/pnglibconf.h" "$prefix/include/"

#-------------------------------------------------------------------------------
# libjpeg-turbo: the static library (no SIMD: that needs nasm, and decoding
# the editor's images does not need the speed) and its headers, jpegint.h
# included: the framework reads libjpeg's internals (JPEG_INTERNALS).
jpeg_src=$(find "$work" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)
configure "$jpeg_src" "$work/jpeg-build" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
cmake --build "$work/jpeg-build" --target jpeg-static --parallel "$jobs" >/dev/null
cp "$work/jpeg-build/libjpeg.a" "$prefix/lib/"
cp "$jpeg_src"/{jpeglib.h,jmorecfg.h,jerror.h,jpegint.h} "$work/jpeg-build/jconfig.h" "$prefix/include/"

rm -rf "$work"
echo $scripts "${versions[*]}" >"$stamp"
echo "windows deps: done"
