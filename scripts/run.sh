#!/usr/bin/env bash
# Builds Pelimo and runs it against the local stand-in service. Without a
# display it starts a virtual one (and says so).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The compiler cache lives outside the clone and ignores the clone's path, so a
# fresh checkout on the same machine reuses earlier builds.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/pelimo-ccache}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
cmake --preset default >/dev/null
cmake --build --preset default --target pelimo pelimo-standin

build/default/tools/standin/pelimo-standin --port 8787 &
standin=$!
trap 'kill $standin 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display found; starting a virtual one (Xvfb). Pelimo runs there, out of sight." >&2
  scripts/with-desktop.sh --virtual-display build/default/src/main/pelimo "$@"
else
  build/default/src/main/pelimo "$@"
fi
