#!/usr/bin/env bash
# Builds everything and runs every test:
#  1. the optimised build: the integration tests inside a desktop session of
#     real parts (Xvfb, D-Bus with gnome-keyring, PulseAudio), its few unit
#     tests beside them, then the front end's page tests in a browser engine
#     beside the tests that wait on the clock and take the service port;
#  2. ASan+UBSan: every unit test, every fuzz target over its corpus and then
#     mutated inputs, and the whole program's desktop tests;
#  3. ThreadSanitizer: the tests where threads meet (the group "threads").
# The sanitised builds build only what they run; they start, one after the
# other, at the lowest priority behind the page tests, which wait on the
# browser much of their time. Each label must have registered tests, or the
# run fails.
#   scripts/test.sh                        everything
#   PELIMO_SANITIZERS=0 scripts/test.sh    skip the sanitised builds
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
phase_started=$SECONDS
phase() {
  echo "test.sh: $1 took $((SECONDS - phase_started)) s (at $((SECONDS - started)) s)"
  phase_started=$SECONDS
}

# Prints how many tests LABEL registered in the build tree DIR; none fails the run.
require_tests() {
  local dir=$1 label=$2 count
  count=$(ctest --test-dir "$dir" -N -L "^${label}\$" | sed -n 's/^Total Tests: //p')
  echo "test.sh: ${dir#build/} registered ${count:-0} tests labelled ${label}"
  if [ "${count:-0}" -eq 0 ]; then
    echo "test.sh: no test labelled ${label} in $dir: a part of the suite vanished" >&2
    exit 1
  fi
}

scripts/install-deps.sh
phase "installing packages"
# The compiler cache lives outside the clone and ignores the clone's path, so a
# fresh checkout on the same machine reuses earlier builds.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/pelimo-ccache}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
jobs=$(nproc)

# Runs a command in the background (call it with &; its process is $!) in a
# process group and session of its own at niceness N, so that a failure can
# stop it whole. Where the kernel schedules each session as a group
# (autogroup), the niceness is set on that group too: a niceness counts only
# within its group.
in_own_group() {
  local n=$1
  shift
  exec setsid -w bash -c 'n=$1; shift; echo "$n" >/proc/self/autogroup 2>/dev/null || true; exec nice -n "$n" "$@"' \
    - "$n" "$@"
}

# The optimised build: the program, the tools and the integration tests (and,
# without the sanitised builds, every unit test and the benchmarks). All its
# unit tests run here only when no sanitised build follows: the ASan+UBSan
# build runs every one of them, and finds more.
if [ "${PELIMO_SANITIZERS:-1}" = 1 ]; then tree=ci; else tree=default; fi
cmake --preset "$tree" >/dev/null
cmake --build --preset "$tree" -j "$jobs"
phase "the optimised build"
for label in unit integration long long_service_port; do require_tests "build/$tree" "$label"; done

# Runs the tests labelled LABEL in a desktop session of their own, one after
# the other, in the background (the process is $!), their report in LOG.
desktop_tests_in_background() {
  local label=$1 log=$2
  scripts/with-desktop.sh --virtual-display ctest --no-tests=error --preset "$tree" -L "^${label}\$" \
    --timeout 900 >"$log" 2>&1 &
}

# Waits for the background run PID, prints its report LOG, and fails the
# whole run when it failed.
wait_for_background() {
  local pid=$1 log=$2 what=$3 status=0
  wait "$pid" || status=$?
  echo "test.sh: $what:"
  cat "$log"
  rm -f "$log"
  [ "$status" -eq 0 ] || { echo "test.sh: $what failed" >&2; exit 1; }
}

# The long integration tests (label "long": minutes of audio paced in real
# time, which keep the processor mostly idle) run while the optimised build's
# other tests run.
long_log=$(mktemp)
desktop_tests_in_background long "$long_log"
long_pid=$!
# A failure before they end stops them, and what else runs in the background.
unit_pid=
service_port_pid=
builds_pid=
stop_background() {
  kill "$long_pid" 2>/dev/null || true
  [ -z "$unit_pid" ] || kill -- "-$unit_pid" 2>/dev/null || true
  [ -z "$service_port_pid" ] || kill "$service_port_pid" 2>/dev/null || true
  [ -z "$builds_pid" ] || kill -- "-$builds_pid" 2>/dev/null || true
}
trap stop_background EXIT

# Unit tests need no display, sound server or network. Without a sanitised
# build all of them run here; else only the few that an optimised build alone
# runs (lints and a reference comparison, all computation), beside the
# integration tests at the lowest priority.
if [ "$tree" = ci ]; then
  unit_log=$(mktemp)
  in_own_group 19 ctest --no-tests=error --preset "$tree" -L '^unit$' -j "$jobs" >"$unit_log" 2>&1 &
  unit_pid=$!
else
  ctest --no-tests=error --preset "$tree" -L '^unit$' -j "$jobs"
  phase "unit tests"
fi

# The other integration tests run inside a desktop session, two at a time;
# those that time what they do against the clock run alone. Each is bounded by
# its own timeout. Nothing else runs beside them but the long ones and those
# few unit tests: a busy disk or processor holds up their windows and keys.
scripts/with-desktop.sh --virtual-display ctest --no-tests=error --preset "$tree" -L '^integration$' \
  -j 2 --timeout 600
phase "integration tests"
if [ -n "$unit_pid" ]; then
  wait_for_background "$unit_pid" "$unit_log" "the optimised build's unit tests"
  unit_pid=
  phase "the optimised build's unit tests (the rest of their time)"
fi

# The long ones that take the service port (label "long_service_port": paced
# speech, the update's first check 15 s after a start), which the
# integration tests have let go of now, beside the page tests.
service_port_log=$(mktemp)
desktop_tests_in_background long_service_port "$service_port_log"
service_port_pid=$!

# The sanitised builds, in the background at the lowest priority from here on:
# ASan+UBSan for every unit test, the fuzz targets, and the whole program with
# the two desktop tests that drive it; then TSan for the tests where threads
# meet.
if [ "${PELIMO_SANITIZERS:-1}" = 1 ]; then
  builds_log=$(mktemp)
  # The desktop tests there run the optimised build's stand-in.
  cmake --preset asan -DPELIMO_STANDIN_FROM="$PWD/build/$tree/tools/standin/pelimo-standin" >/dev/null
  cmake --preset tsan >/dev/null
  in_own_group 19 bash -c "set -e
    cmake --build --preset asan -j $jobs --target tests_unit fuzz_targets \
      pelimo_program_integration_tests pelimo_dictation_integration_test
    cmake --build --preset tsan -j $jobs --target tests_threads" >"$builds_log" 2>&1 &
  builds_pid=$!
fi

# The front end's tests in a headless browser engine.
scripts/test-ui.sh
phase "page tests"

wait_for_background "$long_pid" "$long_log" "the long integration tests"
wait_for_background "$service_port_pid" "$service_port_log" "the long integration tests on the service port"
service_port_pid=
phase "the long integration tests (the rest of their time)"

if [ -n "$builds_pid" ]; then
  wait_for_background "$builds_pid" "$builds_log" "the sanitised builds"
  builds_pid=
  phase "the ASan+UBSan and TSan builds (the rest of their time)"
  for label in unit fuzz; do require_tests build/asan "$label"; done
  ctest --no-tests=error --test-dir build/asan -L '^unit$' -j "$jobs" --output-on-failure
  ctest --no-tests=error --test-dir build/asan -L '^fuzz$' -j "$jobs" --output-on-failure
  # The whole program under ASan on the desktop: its start, second launch,
  # start at login and tray, and dictations end to end.
  # GTK, GIO and fontconfig keep their caches until the process ends, so leaks
  # are not counted there.
  ASAN_OPTIONS=detect_leaks=0 scripts/with-desktop.sh --virtual-display ctest --no-tests=error --test-dir build/asan \
    -L '^integration$' -R '^(Program|DictationOnDesktop)\.' -j 1 --timeout 600 --output-on-failure
  phase "the ASan+UBSan tests"

  # Only the tests where threads meet were built in the TSan tree, so only those run.
  require_tests build/tsan unit
  ctest --no-tests=error --test-dir build/tsan -L '^unit$' -j "$jobs" --output-on-failure
  phase "the TSan tests"
fi
trap - EXIT
echo "test.sh: every test passed in $((SECONDS - started)) s"
