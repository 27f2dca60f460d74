#!/usr/bin/env bash
# The front end's page tests: the pill and main window pages in the system's
# headless Chromium (playwright-core drives it; no browser is downloaded).
set -euo pipefail
cd "$(dirname "$0")/../dist-ui/tests"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --no-audit --no-fund --loglevel=error
node --test --test-concurrency=1 --test-timeout=120000
