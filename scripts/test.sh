#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: C++ unit tests, front-end module tests,
# page tests in Chromium and in WebKitGTK, the Debian package, and the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
status=0
echo "== C++ formatting"
if git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.hpp' | xargs -0 -r clang-format --dry-run --Werror || status=1
fi
echo "== C++ unit tests"
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1
echo "== Debian package: launcher, AppStream entry, the unpacked program in smoke-test mode"
scripts/package.sh || status=1
echo "== front-end and program tests"
# node's runner: module tests, page tests (Chromium) and the real program (Xvfb, own D-Bus). The
# per-file limit only catches a hang: every wait inside a test has a limit of its own, and a file of
# many page tests takes minutes on a loaded machine.
mapfile -t files < <(find tests/js tests/pages tests/e2e -name '*.test.mjs' 2>/dev/null | sort)
if [ "${#files[@]}" -gt 0 ]; then
  node --test --test-concurrency=4 --test-timeout=600000 "${files[@]}" || status=1
fi
echo "== page tests in WebKitGTK, the program's engine (WebKitWebDriver, Xvfb)"
# Every page test file but the reader's, which drives Chromium's DevTools itself; a new file joins
# the list once it passes there. Tests that need what only Playwright's Chromium offers are skipped
# there with the reason. The longest files go first, so the two runners finish close together.
webkit=(account app reply composer-input shelf panes-safety cloud-sync plugins agent panes storage conversation
  agent-plugins ai-diagrams quick md pages cloud-size ai-activity reply-stopped chat-list harness follow csp)
webkit=("${webkit[@]/#/tests/pages/}")
VESK_ENGINE=webkitgtk node --test --test-concurrency=2 --test-timeout=600000 "${webkit[@]/%/.test.mjs}" || status=1
exit $status
