#!/usr/bin/env bash
# Builds the Debian package from build/ (after scripts/build.sh), validates its launcher and
# AppStream entry, unpacks it into a scratch folder (installing nothing on this machine) and runs
# the unpacked program in smoke-test mode on a private display.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -f build/vesk-ai_*.deb
cmake --build build --target package
deb=$(echo build/vesk-ai_*.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4\.1' || {
  echo "$deb: no WebKitGTK among its Depends" >&2
  exit 1
}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
desktop-file-validate "$root"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
node tests/package/installed.mjs "$root"
