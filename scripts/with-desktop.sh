#!/usr/bin/env bash
# Runs a command inside a desktop session made of real parts: an X server
# (Xvfb with openbox when there is no display), a private D-Bus session with
# an unlocked gnome-keyring (the Secret Service), and a PulseAudio daemon with
# a null sink. Everything started here is stopped when the command ends.
#   scripts/with-desktop.sh [--virtual-display] COMMAND...
set -euo pipefail

force_virtual=0
if [ "${1:-}" = "--virtual-display" ]; then force_virtual=1; shift; fi

if [ -z "${PELIMO_IN_DESKTOP:-}" ]; then
  export PELIMO_IN_DESKTOP=1
  exec dbus-run-session -- "$0" $([ $force_virtual = 1 ] && echo --virtual-display) "$@"
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pulseaudio --kill 2>/dev/null || true
}
trap cleanup EXIT

if [ $force_virtual = 1 ] || [ -z "${DISPLAY:-}" ]; then
  # Pick a free display number.
  n=99
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp +extension XTEST +extension XInputExtension >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  openbox >/dev/null 2>&1 &
  pids+=($!)
  echo "with-desktop: no display was set, so a virtual one was started on $DISPLAY" >&2
fi

# The Secret Service: a fresh login keyring, created and unlocked with a
# throw-away password, in a throw-away folder unless the caller chose one.
export XDG_DATA_HOME="${PELIMO_KEYRING_HOME:-$(mktemp -d)}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
printf 'pelimo' | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null 2>&1 \
  || echo "with-desktop: gnome-keyring did not start" >&2

# PulseAudio with a null sink (its monitor is the "system audio") and no hardware.
export PULSE_RUNTIME_PATH=$(mktemp -d)
pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
  --load="module-native-protocol-unix" \
  --load="module-null-sink sink_name=pelimo_null sink_properties=device.description=Null" \
  --load="module-always-sink" >/dev/null 2>&1 || echo "with-desktop: PulseAudio did not start" >&2

"$@"
