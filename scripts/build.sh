#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh BUILD_DIR [cmake options...]
# Options given on a later run apply too: the folder is configured again with them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
opts=("$@")
if command -v ccache >/dev/null 2>&1; then
    # Paths below the common parent folder hash alike, so work trees share the cache.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
    export CCACHE_NOHASHDIR=1
    opts=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${opts[@]}")
fi
if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S "$root" -B "$dir" -G Ninja "${opts[@]}"
elif [[ $# -gt 0 || ! -f "$dir/.configured-with" || "$(cat "$dir/.configured-with")" != "${opts[*]}" ]]; then
    cmake -S "$root" -B "$dir" "${opts[@]}"
fi
printf '%s' "${opts[*]}" > "$dir/.configured-with"
cmake --build "$dir"
