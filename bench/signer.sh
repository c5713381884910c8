#!/usr/bin/env bash
# NFS-e documents signed per second through the whole sign path, against the raw
# RSA-2048 signature rate of the same key through NSS, and OpenSSL's rate.
set -euo pipefail
SUITE_SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)" \
    "${SUITE_BUILD_DIR:?run through ./bench.sh}/bench/signer/bench_signer"
echo
echo "openssl speed rsa2048 (one process, for context):"
openssl speed -seconds 3 rsa2048 2>/dev/null | tail -2
