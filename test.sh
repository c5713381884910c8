#!/usr/bin/env bash
# Builds the suite and runs every test through CTest.
#   ./test.sh             default build in build/
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
# Extra arguments after the option go to ctest (for example -R Logger).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh

dir=build
opts=()
if [[ "${1:-}" == "--sanitize" ]]; then
    shift
    dir=build-sanitize
    opts=(-DWITH_SANITIZERS=ON -DCMAKE_BUILD_TYPE=Debug)
fi
scripts/build.sh "$dir" "${opts[@]}"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" "$@"
