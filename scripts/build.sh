#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>, from the configure preset of that name
# in CMakePresets.json (so an IDE using the presets builds the same):
#   scripts/build.sh [release|debug|asan|tsan] [extra cmake args...]
# release is CMAKE_BUILD_TYPE=Release (-O3), what packagers build.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
shift || true
case "$flavour" in
  release | debug | asan | tsan) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake --preset "$flavour" "$@" >/dev/null
cmake --build --preset "$flavour" -j "$(nproc)"
