#!/usr/bin/env bash
# Builds everything and runs every test: unit tests in parallel, then the
# integration tests inside a desktop session of real parts (Xvfb, D-Bus with
# gnome-keyring, PulseAudio), then the front end's browser tests, then the unit
# tests again under ASan+UBSan and TSan, and the whole-program desktop tests
# under ASan+UBSan.
#   scripts/test.sh            everything
#   PELIMO_SANITIZERS=0 scripts/test.sh   skip the sanitizer builds
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The compiler cache lives outside the clone and ignores the clone's path, so a
# fresh checkout on the same machine reuses earlier builds.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/pelimo-ccache}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"

# Unit tests need no display, sound server or network.
ctest --preset default -L unit -j "$jobs"

# Integration tests run inside one desktop session; each is bounded by its own timeout.
scripts/with-desktop.sh --virtual-display ctest --preset default -L integration -j 2 --timeout 600

# The front end's tests in real browser engines, when the front end has them.
if [ -f dist-ui/tests/package.json ]; then
  scripts/test-ui.sh
fi

if [ "${PELIMO_SANITIZERS:-1}" = 1 ]; then
  for preset in asan tsan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
  done
  # The whole program under ASan on the desktop: its start, second launch,
  # start at login and tray, and dictations end to end.
  # GTK, GIO and fontconfig keep their caches until the process ends, so leaks
  # are not counted there.
  ASAN_OPTIONS=detect_leaks=0 scripts/with-desktop.sh --virtual-display ctest --test-dir build/asan \
    -L integration -R '^(Program|DictationOnDesktop)\.' -j 1 --timeout 600 --output-on-failure
fi
