#!/usr/bin/env bash
# Builds the Debian package from a release build:
#   scripts/package.sh [extra cmake args...]
# leaves build/release/package/quelvane_<version>_<arch>.deb, which
#   sudo apt-get install ./build/release/package/quelvane_*.deb
# installs with what it needs. The package's contents and control fields are set in
# cmake/packaging.cmake; tests/packaging/check_package.sh checks the result.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh release "$@" >&2
rm -rf build/release/package
cpack --config build/release/CPackConfig.cmake -B "$PWD/build/release/package" >/dev/null
# CPack's work tree stays out of the way of the package itself.
rm -rf build/release/package/_CPack_Packages
ls build/release/package/quelvane_*.deb
