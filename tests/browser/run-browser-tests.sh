#!/usr/bin/env bash
# Runs the browser checks in headless Chromium. Outside CI a machine without
# node, Chromium or the test's npm packages skips them with a note (exit 77);
# with CI=true they are mandatory.
set -euo pipefail
cd "$(dirname "$0")"
missing=""
command -v node >/dev/null || missing+=" node"
[ -x /usr/bin/chromium ] || missing+=" chromium"
[ -d node_modules/playwright-core ] || missing+=" node_modules (npm ci in tests/browser)"
if [ -n "$missing" ]; then
  if [ "${CI:-}" = "true" ]; then
    echo "browser checks need:$missing" >&2
    exit 1
  fi
  echo "skipping the browser checks, missing:$missing (make test installs them)" >&2
  exit 77
fi
exec node --test "$@"
