#!/usr/bin/env bash
# Builds everything and runs every test: C++ unit and SSH tests, page tests, end-to-end tests
# of the real program under Xvfb, and a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
status=0
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=$?
if [ -x tests/fuzz/run_fuzz.sh ]; then
  tests/fuzz/run_fuzz.sh || status=$?
fi
exit $status
