#!/usr/bin/env bash
# Installs what is needed, builds, starts the local stand-in service and runs the program on it.
# The stand-in listens on VESKAI_PORT when it is set, on a free port otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
log=$(mktemp)
node service/standin.mjs --port "${VESKAI_PORT:-0}" >"$log" 2>&1 &
standin=$!
trap 'kill $standin 2>/dev/null; rm -f "$log"' EXIT
# The program goes to the origin this stand-in printed, and only while it runs and answers there:
# never to whatever else listens on a port that was taken.
origin=""
for _ in $(seq 100); do
  origin=$(sed -n 's/^standin listening //p' "$log")
  [ -n "$origin" ] || ! kill -0 "$standin" 2>/dev/null && break
  sleep 0.1
done
if [ -z "$origin" ] || ! kill -0 "$standin" 2>/dev/null || ! curl -sf "$origin/__vesk/" -o /dev/null; then
  echo "scripts/run.sh: the stand-in service did not start${VESKAI_PORT:+ on port $VESKAI_PORT}:" >&2
  cat "$log" >&2
  exit 1
fi
echo "stand-in service on $origin"
VESKAI_ORIGIN="$origin" build/vesk-ai "$@"
