#!/usr/bin/env bash
# Builds and runs the find/search benchmark against fd and ripgrep (Debian: fd-find, ripgrep).
# Usage: bench/find_search.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
cmake --build "$dir" --target vesk_bench_find_search -j2
"$dir/vesk_bench_find_search"
