#!/usr/bin/env bash
# Configures and builds everything (page included) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DLARKSPIN_BUILD_GUI=ON "$@" >/dev/null
ninja -C build ${BUILD_TARGETS:-}
