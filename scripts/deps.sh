#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing and benchmarking need.
# Only what is missing is installed; apt-get update runs once, and only then.
set -euo pipefail
PKGS=(
  g++ cmake ninja-build pkg-config make
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5dbus5
  libusb-1.0-0-dev libudev-dev zlib1g-dev
  libboost-dev libboost-log-dev libboost-filesystem-dev libboost-thread-dev libboost-date-time-dev
  umockdev libumockdev-dev
  adb fastboot ffmpeg
  fonts-font-awesome fonts-noto-cjk
  xvfb xauth dbus libxcb1-dev
  clang libclang-rt-14-dev
)
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
