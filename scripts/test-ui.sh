#!/usr/bin/env bash
# The front end's page tests: the pill and main window pages in the system's
# headless Chromium (playwright-core drives it; no browser is downloaded).
# Runs under Node.js 18 (Debian 12's) and newer. Node 18's runner has no
# --test-timeout, so the harness bounds each test and hook, and each test file
# runs alone in its own `node --test`, one after the other (one browser at a
# time), under a time limit for the whole file.
#   scripts/test-ui.sh                        every page test; exit 0 if all pass
#   PELIMO_NODE=/path/to/node scripts/test-ui.sh   the same under that Node.js
set -euo pipefail
cd "$(dirname "$0")/../dist-ui/tests"
node="${PELIMO_NODE:-node}"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --no-audit --no-fund --loglevel=error
echo "page tests under Node.js $("$node" --version)"

# A file that outlives this (a hook that hangs past its own limit, a process
# that does not exit) is stopped and counted as failed.
file_limit_s=600
passed=0
failed=0
broken=()
out=$(mktemp)
trap 'rm -f "$out"' EXIT

for file in *.test.js; do
  echo "== $file"
  status=0
  timeout --kill-after=30 "$file_limit_s" "$node" --test --test-reporter=tap "$file" | tee "$out" || status=$?
  # The runner's summary closes each file's report; the last one counts. A
  # test stopped by its time limit is counted there as cancelled.
  read -r pass fail cancelled < <(awk '
    /^# pass [0-9]+$/ { p = $3 } /^# fail [0-9]+$/ { f = $3 } /^# cancelled [0-9]+$/ { c = $3 }
    END { print p + 0, f + 0, c + 0 }' "$out")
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
done

for b in "${broken[@]}"; do echo "failed: $b"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "${#broken[@]}" -eq 0 ]
