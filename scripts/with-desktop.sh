#!/usr/bin/env bash
# Runs a command inside a desktop session made of real parts: an X server
# (Xvfb with openbox when there is no display), a private D-Bus session with
# an unlocked gnome-keyring (the Secret Service), and a PulseAudio daemon with
# a null sink. Everything started here is stopped when the command ends.
# A part that does not start ends the run with a failure before COMMAND runs,
# and inside the session (PELIMO_IN_DESKTOP set) a test that finds a part
# missing fails instead of skipping, so a broken rig never gives a green run.
#   scripts/with-desktop.sh [--virtual-display] COMMAND...
set -euo pipefail

force_virtual=0
if [ "${1:-}" = "--virtual-display" ]; then force_virtual=1; shift; fi

if [ -z "${PELIMO_IN_DESKTOP:-}" ]; then
  export PELIMO_IN_DESKTOP=1
  exec dbus-run-session -- "$0" $([ $force_virtual = 1 ] && echo --virtual-display) "$@"
fi

fail() {
  echo "with-desktop: $*" >&2
  exit 1
}

# Polls a command for at most 10 s.
wait_for() {
  for _ in $(seq 1 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

pids=()
number_file=""
cleanup() {
  if [ -n "$number_file" ]; then rm -f "$number_file"; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pulseaudio --kill 2>/dev/null || true
}
trap cleanup EXIT

if [ $force_virtual = 1 ] || [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number itself and writes it to fd 3: picking
  # one here from the lock files would race with rigs started alongside.
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension XTEST +extension XInputExtension \
    3>"$number_file" >/dev/null 2>&1 &
  pids+=($!)
  wait_for grep -q '[0-9]' "$number_file" || fail "Xvfb did not start"
  export DISPLAY=":$(tr -dc '0-9' <"$number_file")"
  rm -f "$number_file"
  wait_for xdpyinfo || fail "Xvfb did not start on $DISPLAY"
  # openbox announces itself on the root window once it manages windows. It
  # once failed to, on two busy cores with a second rig starting beside it, so
  # a second start is tried before the rig gives up.
  wm_started=0
  for _ in 1 2; do
    openbox >/dev/null 2>&1 &
    pids+=($!)
    if wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
      wm_started=1
      break
    fi
    kill "${pids[-1]}" 2>/dev/null || true
  done
  [ "$wm_started" = 1 ] || fail "openbox did not start"
  echo "with-desktop: no display was set, so a virtual one was started on $DISPLAY" >&2
fi

# The Secret Service: a fresh login keyring, created and unlocked with a
# throw-away password, in a throw-away folder unless the caller chose one.
export XDG_DATA_HOME="${PELIMO_KEYRING_HOME:-$(mktemp -d)}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
printf 'pelimo' | gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null 2>&1 \
  || fail "gnome-keyring did not start"
# Asked of the bus, so that the question does not start a second daemon.
wait_for sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"' \
  || fail "the Secret Service does not answer"

# PulseAudio with a null sink (its monitor is the "system audio") and no
# hardware, in a runtime folder of its own unless the caller chose one. As
# root it would give itself real-time scheduling, which on a small machine
# can hold up the programs under test; here it has ordinary priority.
export PULSE_RUNTIME_PATH="${PULSE_RUNTIME_PATH:-$(mktemp -d)}"
pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n --realtime=no --high-priority=no \
  --load="module-native-protocol-unix" \
  --load="module-null-sink sink_name=pelimo_null sink_properties=device.description=Null" \
  --load="module-always-sink" >/dev/null 2>&1 || fail "PulseAudio did not start"
wait_for pactl info || fail "PulseAudio does not answer"

"$@"
