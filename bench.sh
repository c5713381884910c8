#!/usr/bin/env bash
# Builds the suite in Release and runs the benchmarks of bench/:
#   ./bench.sh          every benchmark
#   ./bench.sh NAME     the one whose script is bench/NAME.sh
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/setup.sh scripts/bench-packages.txt
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DWITH_BENCHMARKS=ON
export SUITE_BUILD_DIR="$PWD/build-release"
if [[ $# -gt 0 ]]; then
    exec bench/"$1".sh
fi
for script in bench/*.sh; do
    echo "=== $(basename "$script" .sh)"
    "$script"
done
