#!/usr/bin/env bash
# Cost of one Norvasign log call against log files of 1 KB, 1 MB and 100 MB.
set -euo pipefail
"${SUITE_BUILD_DIR:?run through ./bench.sh}/bench/logger/bench_logger"
