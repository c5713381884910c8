#!/usr/bin/env bash
# Builds the suite, then runs one of its programs from the build tree:
#   ./run.sh PROGRAM [ARGS...]
# Without a program name it runs the demonstration of the suite's main job
# (scripts/demo.sh) and then lists what there is to run.
#   ./run.sh demo pausora   Pausora's story end to end in a network namespace
#   ./run.sh demo renovix   Renovix downloads, checks and starts a signed installer
#                           from the test update service, then refuses a tampered one
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh >&2
scripts/build.sh build >&2
bin="$PWD/build/bin"

if [[ $# -eq 0 ]]; then
    scripts/demo.sh "$bin"
    echo
    echo "Programs in $bin:"
    for f in "$bin"/*; do
        [[ -f "$f" && -x "$f" ]] && echo "  ./run.sh $(basename "$f")"
    done
    exit 0
fi
if [[ "$1" == "demo" && "${2:-}" == "pausora" ]]; then
    exec pausora/tests/end_to_end.sh "$bin"
fi
if [[ "$1" == "demo" && "${2:-}" == "renovix" ]]; then
    exec renovix/tests/demo.sh "$bin"
fi
prog="$1"; shift
if [[ ! -x "$bin/$prog" ]]; then
    echo "run.sh: no program named \"$prog\" in $bin" >&2
    exit 2
fi
exec "$bin/$prog" "$@"
