#!/usr/bin/env bash
# Builds the app and starts it; without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_TARGETS=larkspin scripts/build.sh
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display; starting the app under Xvfb (DISPLAY is printed below)"
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash -c 'echo "DISPLAY=$DISPLAY"; exec build/larkspin'
fi
exec build/larkspin
