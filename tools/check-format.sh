#!/usr/bin/env bash
# Checks that every C++ source in the repository is formatted as .clang-format
# says (Debian's clang-format 14). With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${sources[@]}"
    exit 0
fi

if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/vi1-format.$$; then
    grep -m 20 'error:' /tmp/vi1-format.$$ || true
    rm -f /tmp/vi1-format.$$
    echo "format: sources differ from .clang-format; run: bash tools/check-format.sh --fix"
    exit 1
fi
rm -f /tmp/vi1-format.$$
echo "format: ${#sources[@]} sources match .clang-format"
