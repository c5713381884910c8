#!/usr/bin/env bash
# Builds the suite in Release into build-package/ and makes one Debian package per
# program there (norvasign, pausora, renovix, arkivo), then checks them with lintian
# and runs each program from its extracted package (scripts/test-packages.sh).
# Install them with: sudo apt install ./build-package/*.deb
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/setup.sh scripts/package-packages.txt

dir=build-package
# Debian's compiler and linker flags, with all of its hardening.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
opts=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
    "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags")
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}"
    export CCACHE_NOHASHDIR=1
    opts+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
rm -f "$dir"/*.deb
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
# The programs and the packages' files only: the tests are ./test.sh's.
cmake --build "$dir" --target Norvasign norvasign-call Pausora Renovix arkivo suite_package_files
(cd "$dir" && cpack -G DEB)

lintian --fail-on error --tag-display-limit 0 "$dir"/*.deb
scripts/test-packages.sh "$dir"
ls -1 "$dir"/*.deb
