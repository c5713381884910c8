#!/usr/bin/env bash
# Checks that every C++ source of the repository (build folders aside) is formatted
# as .clang-format says; lists the files that are not and exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(find . \( -path './build' -o -path './build-*' -o -path './.git' \) -prune \
    -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [[ ${#files[@]} -eq 0 ]]; then
    echo "check-format: no sources found" >&2
    exit 1
fi
clang-format --dry-run --Werror "${files[@]}"
echo "check-format: ${#files[@]} files formatted"
