#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test, warnings being errors:
#   1. the Release build (-O3, what packagers build) with all tests, and the Debian package
#      made from it, checked by tests/packaging/check_package.sh,
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build with all tests,
#   3. a ThreadSanitizer build of the core's threaded tests.
# Each is the preset of that name in CMakePresets.json (the sanitizer options are in its test
# presets).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== Release build =="
scripts/build.sh release -DQUELVANE_WERROR=ON
ctest --preset release -j "$jobs"

echo "== Debian package =="
deb=$(scripts/package.sh -DQUELVANE_WERROR=ON)
tests/packaging/check_package.sh "$deb"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
scripts/build.sh asan -DQUELVANE_WERROR=ON
ctest --preset asan -j "$jobs"

echo "== ThreadSanitizer (threaded core tests) =="
scripts/build.sh tsan -DQUELVANE_WERROR=ON
if [[ -d build/tsan ]] && ctest --test-dir build/tsan -N | grep -q 'Total Tests: [1-9]'; then
  ctest --preset tsan -j "$jobs"
fi
