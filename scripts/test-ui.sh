#!/usr/bin/env bash
# The front end's page tests: the pill and main window pages in the system's
# headless Chromium (playwright-core drives it; no browser is downloaded).
# Runs under Node.js 18 (Debian 12's) and newer. Node 18's runner has no
# --test-timeout, so the harness bounds each test and hook, and each test file
# runs in its own `node --test` under a time limit for the whole file. A few
# files run at once, each with its own browser; each file's report is printed
# whole when the file ends, so reports never interleave.
#   scripts/test-ui.sh                        every page test; exit 0 if all pass
#   PELIMO_NODE=/path/to/node scripts/test-ui.sh   the same under that Node.js
#   PELIMO_UI_JOBS=1 scripts/test-ui.sh       one file at a time (default: one
#                                             per core, at most 3)
set -euo pipefail
cd "$(dirname "$0")/../dist-ui/tests"
node="${PELIMO_NODE:-node}"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --no-audit --no-fund --loglevel=error
echo "page tests under Node.js $("$node" --version)"

cores=$(nproc)
jobs="${PELIMO_UI_JOBS:-$((cores < 3 ? cores : 3))}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "PELIMO_UI_JOBS must be a positive whole number, not '$jobs'" >&2
  exit 2
fi

# A file that outlives this (a hook that hangs past its own limit, a process
# that does not exit) is stopped and counted as failed.
file_limit_s=600
passed=0
failed=0
broken=()
reports=$(mktemp -d)
declare -A running=() started=() # process id of a file's run -> file, start
# On an interrupt the runs still going are stopped: timeout passes the signal
# on to its process group.
stop_running() {
  local pid
  for pid in "${!running[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$reports"
}
trap stop_running EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts one file in the background; its report goes to $reports/FILE.tap.
start_file() {
  local file=$1
  timeout --kill-after=30 "$file_limit_s" "$node" --test --test-reporter=tap "$file" >"$reports/$file.tap" 2>&1 &
  running[$!]=$file
  started[$!]=$SECONDS
}

# Prints a finished file's report and adds its results to the totals.
take_report() {
  local file=$1 status=$2 seconds=$3 pass fail cancelled
  echo "== $file (${seconds} s)"
  cat "$reports/$file.tap"
  # The runner's summary closes each file's report; the last one counts. A
  # test stopped by its time limit is counted there as cancelled.
  # (No process substitution here: `wait -n` may take it for a run.)
  read -r pass fail cancelled <<<"$(awk '
    /^# pass [0-9]+$/ { p = $3 } /^# fail [0-9]+$/ { f = $3 } /^# cancelled [0-9]+$/ { c = $3 }
    END { print p + 0, f + 0, c + 0 }' "$reports/$file.tap")"
  passed=$((passed + pass))
  failed=$((failed + fail + cancelled))
  if [ "$status" -ne 0 ]; then
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      broken+=("$file (stopped after ${file_limit_s} s)")
    else
      broken+=("$file (exit $status)")
    fi
    # A file that failed without a failed test (it did not load, or crashed)
    # still counts as one failure.
    if [ $((fail + cancelled)) -eq 0 ]; then failed=$((failed + 1)); fi
  fi
}

take_next_finished() {
  local pid status=0
  wait -n -p pid || status=$?
  take_report "${running[$pid]}" "$status" $((SECONDS - started[$pid]))
  unset "running[$pid]" "started[$pid]"
}

for file in *.test.js; do
  while [ "${#running[@]}" -ge "$jobs" ]; do take_next_finished; done
  start_file "$file"
done
while [ "${#running[@]}" -gt 0 ]; do take_next_finished; done

for b in "${broken[@]}"; do echo "failed: $b"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "${#broken[@]}" -eq 0 ]
