#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in their own build folder and runs each for a
# bounded time on its small seed corpus: the record readers (corpus/) and the updater's readers
# of network input and of the update archive (updater_corpus/).
#   tests/fuzz/run_fuzz.sh [SECONDS]     (per target, default 60; FUZZ_BUILD_DIR, CLANGXX override)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"

# libstdc++ 12's <expected> needs a clang that reports C++20 concepts in full; take the newest
cxx="${CLANGXX:-}"
if [[ -z "$cxx" ]]; then
  for candidate in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
    if command -v "$candidate" >/dev/null; then cxx="$candidate"; break; fi
  done
fi
[[ -n "$cxx" ]] || { echo "run_fuzz.sh: no clang++ found" >&2; exit 1; }
cc="${cxx/clang++/clang}"

probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf '#include <expected>\nint main() { std::expected<int, int> e = 1; return *e - 1; }\n' > "$probe/p.cpp"
extra=""
if ! "$cxx" -std=c++2b -fsyntax-only "$probe/p.cpp" 2>/dev/null; then
  # clang 16 to 18 handle what <expected> uses but still report the older concepts level
  extra="-D__cpp_concepts=202002L -Wno-macro-redefined"
  "$cxx" -std=c++2b $extra -fsyntax-only "$probe/p.cpp" ||
    { echo "run_fuzz.sh: $cxx cannot compile std::expected (install clang-16 or newer)" >&2; exit 1; }
fi

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer $extra" \
  -DLARKSPIN_BUILD_GUI=OFF -DLARKSPIN_BUILD_PAGE=OFF >/dev/null
ninja -C "$build" records_fuzz updater_fuzz

# libFuzzer adds what it finds to the first folder: work on a copy, so the seeds stay small
for pair in records_fuzz:corpus updater_fuzz:updater_corpus; do
  target="${pair%%:*}" seeds="${pair#*:}"
  work="$build/$target-corpus"
  mkdir -p "$work"
  cp "$here/$seeds"/* "$work"/
  echo "== $target"
  "$build/tests/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$build/$target-" "$work"
done
