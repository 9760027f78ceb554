#!/usr/bin/env bash
# Installs what building, running and testing need: Debian packages and the npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
packages=(
  g++ cmake make pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev libidn2-dev
  libkeybinder-3.0-dev libayatana-appindicator3-dev libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-user-session xdotool x11-utils libglib2.0-bin
  nodejs npm chromium fonts-dejavu-core
  fd-find ripgrep curl
  dpkg-dev desktop-file-utils appstream
  # WebKitGTK records voice (MediaRecorder) through GStreamer's transcoder and an AAC encoder,
  # both in the "bad" plugins on Debian 12.
  gstreamer1.0-plugins-bad
  # The page tests' WebKitGTK run drives WebKitGTK's MiniBrowser (in libwebkit2gtk-4.1-0) with it.
  webkit2gtk-driver
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# node and npm may come from elsewhere than Debian; only ask apt for them when absent.
command -v node >/dev/null && missing=("${missing[@]/nodejs/}")
command -v npm >/dev/null && missing=("${missing[@]/npm/}")
read -ra missing <<<"${missing[*]}"
if [ "${#missing[@]}" -gt 0 ]; then
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund
fi
