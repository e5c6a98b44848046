#!/usr/bin/env bash
# Runs the web tests in build-web/ (make web first): the module under Node and
# the page in the system's Chromium. Installs playwright-core from
# tests/web/package-lock.json when it is missing or out of date. Arguments go
# to ctest. Under VANTREL_REQUIRE_ALL=1 a missing tool fails instead of skipping.
set -euo pipefail
cd "$(dirname "$0")/.."
web=tests/web
if [ ! -f "$web/node_modules/.package-lock.json" ] ||
   [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  if command -v npm >/dev/null 2>&1; then
    npm ci --prefix "$web" --no-audit --no-fund --loglevel=error ||
      echo "web-test.sh: npm ci failed; the browser tests will say what is missing" >&2
  else
    echo "web-test.sh: no npm; the browser tests will say what is missing" >&2
  fi
fi
# The native tool, when built, gives the bytes the page's downloads must match.
if [ -x build/bin/vantrel ]; then export VANTREL_NATIVE_TOOL=$PWD/build/bin/vantrel; fi
# And the window's words, which the page must show as they are.
if [ -x build/bin/app_messages_table ]; then export VANTREL_NATIVE_MESSAGES=$PWD/build/bin/app_messages_table; fi
ctest --preset web "$@"
