#!/usr/bin/env bash
# The running Norvasign server under 1, 8 and 64 concurrent signing sessions over
# loopback, against the raw RSA-2048 signature rate of the same key through NSS.
set -euo pipefail
SUITE_SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)" \
    "${SUITE_BUILD_DIR:?run through ./bench.sh}/bench/server/bench_server"
