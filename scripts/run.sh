#!/usr/bin/env bash
# Installs what is needed, builds, starts the local stand-in service and runs the program on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
port="${VESKAI_PORT:-8917}"
node service/standin.mjs --port "$port" &
standin=$!
trap 'kill $standin 2>/dev/null' EXIT
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$port/__vesk/" -o /dev/null && break
  sleep 0.1
done
VESKAI_ORIGIN="http://127.0.0.1:$port" build/vesk-ai "$@"
