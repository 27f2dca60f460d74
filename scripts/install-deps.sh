#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Pelimo needs.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache lld pkg-config git python3 clang libclang-rt-14-dev
  # libraries
  libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libicu-dev
  libssl-dev libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libdbusmenu-glib-dev libbrotli-dev brotli libx11-dev libxtst-dev libxi-dev
  libpulse-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libopus-dev libopenblas-dev libonig-dev
  # the public root certificates built into the program
  ca-certificates
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox x11-utils xdotool dbus dbus-x11 gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils sox espeak-ng pocketsphinx-testdata minisign python3-numpy python3-cryptography
  ffmpeg opus-tools
  locales
  xclip xterm
  chromium webkit2gtk-driver nodejs
  tzdata
)

# npm fetches whisper.cpp, the on-device engine's reference peer, for its test
# and benchmark; a Node.js that carries its own npm needs no Debian npm.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
