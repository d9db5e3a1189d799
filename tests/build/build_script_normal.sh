#!/usr/bin/env bash
# scripts/build.sh always leaves build/ a normal build: a copy of the tree whose build/ was once
# configured as a development build (by hand, or by an older build.sh that passed its arguments
# on) becomes a normal one again at the next scripts/build.sh, and build.sh takes no options.
set -euo pipefail
src="${LARKSPIN_SOURCE:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# the tree as committed or about to be, without build folders or installed packages
git -C "$src" ls-files -co --exclude-standard -z | (cd "$src" && xargs -0 cp --parents -t "$work")
cd "$work"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" build/CMakeCache.txt; }

cmake -S . -B build -G Ninja -DLARKSPIN_DEV_SERVER=ON -DLARKSPIN_BUILD_TESTS=OFF -DLARKSPIN_BUILD_PAGE=OFF >/dev/null
[ "$(cache_value LARKSPIN_DEV_SERVER)" = ON ] || { echo "FAIL: the development configuration did not take"; exit 1; }

# build.ninja alone: the configure step is what is under test, not a whole build
BUILD_TARGETS=build.ninja scripts/build.sh
for option in LARKSPIN_DEV_SERVER=OFF LARKSPIN_BUILD_TESTS=ON LARKSPIN_BUILD_PAGE=ON LARKSPIN_BUILD_GUI=ON LARKSPIN_SANITIZE=OFF; do
  got="$(cache_value "${option%%=*}")"
  [ "$got" = "${option#*=}" ] || { echo "FAIL: after scripts/build.sh, ${option%%=*} is $got, not ${option#*=}"; exit 1; }
done

# an option handed to build.sh is refused before anything is configured
if out="$(scripts/build.sh -DLARKSPIN_DEV_SERVER=ON 2>&1)"; then
  echo "FAIL: scripts/build.sh -DLARKSPIN_DEV_SERVER=ON was accepted"; exit 1
fi
grep -q "takes no arguments" <<<"$out" || { echo "FAIL: unexpected refusal text: $out"; exit 1; }
[ "$(cache_value LARKSPIN_DEV_SERVER)" = OFF ] || { echo "FAIL: the refused call changed build/"; exit 1; }
echo "build/ stays a normal build"
