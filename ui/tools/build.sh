#!/usr/bin/env bash
# Builds the front-end into the given folder (default ui/dist). Installs the locked packages first when
# node_modules is missing or older than the lock file; npm's cache makes that work offline once filled.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-dist}
export CI=${CI:-true} npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false
# Two builds of the same checkout must not install at the same time.
exec 9>"${TMPDIR:-/tmp}/lumora-ui-npm.lock"
flock 9
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --prefer-offline --no-audit --no-fund --loglevel=error
fi
node_modules/.bin/tsc --noEmit -p .
node_modules/.bin/vite build --outDir "$out" --emptyOutDir --logLevel warn
