#!/usr/bin/env bash
# Configures and builds everything (page included) into build/, which is always the normal build:
# every option that makes another kind of build is set back to its normal value here, so a build
# folder configured once by hand (a development build, say) does not stay one.
set -euo pipefail
cd "$(dirname "$0")/.."
if (($#)); then
  echo "build: takes no arguments; configure a build folder of your own for another kind of build (see the README)" >&2
  exit 2
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DLARKSPIN_BUILD_GUI=ON -DLARKSPIN_BUILD_TESTS=ON -DLARKSPIN_BUILD_PAGE=ON \
  -DLARKSPIN_DEV_SERVER=OFF -DLARKSPIN_SANITIZE=OFF >/dev/null
ninja -C build ${BUILD_TARGETS:-}
