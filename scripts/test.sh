#!/usr/bin/env bash
# Builds everything and runs every test: bounded fuzz runs of the record readers and of the
# updater's readers of network input, then the C++ unit and SSH tests, page tests, and
# end-to-end tests of the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
status=0
if [ -x tests/fuzz/run_fuzz.sh ]; then
  echo "fuzz: running the record readers' and the updater's fuzz targets (log: build/fuzz.log)"
  if tests/fuzz/run_fuzz.sh > build/fuzz.log 2>&1; then
    grep -E '^Done [0-9]+ runs' build/fuzz.log | sed 's/^/fuzz: /'
  else
    status=1
    echo "fuzz: FAILED"
    tail -40 build/fuzz.log
  fi
fi
# the quit end-to-end test also runs the program built with the address and undefined-behaviour
# sanitizers; it embeds the page just built
echo "asan: building the sanitized program into build/asan (log: build/asan.log)"
if ! { cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIN_SANITIZE=ON \
         -DLARKSPIN_BUILD_PAGE=OFF -DLARKSPIN_BUILD_TESTS=OFF && ninja -C build/asan larkspin; } > build/asan.log 2>&1; then
  status=1
  echo "asan: build FAILED"
  tail -40 build/asan.log
fi
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=$?
exit $status
