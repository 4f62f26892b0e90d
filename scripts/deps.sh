#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing and benchmarking need.
# Only what is missing is installed, and apt-get update runs only then.
set -euo pipefail
PKGS=(
  g++ cmake ninja-build pkg-config make
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5dbus5
  libusb-1.0-0-dev libudev-dev zlib1g-dev
  libboost-dev libboost-log-dev libboost-filesystem-dev libboost-thread-dev libboost-date-time-dev
  umockdev libumockdev-dev
  adb fastboot ffmpeg
  fonts-font-awesome fonts-noto-cjk
  xvfb xauth dbus libxcb1-dev python3
  clang libclang-rt-14-dev
)
missing_pkgs() {
  missing=()
  for p in "${PKGS[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
}
missing_pkgs
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# Another apt (a second make started meanwhile, or the system's own updates) may hold the
# package manager's locks. Wait for them, up to KESTRA_APT_LOCK_WAIT seconds in all, instead of
# failing; once they are free, install only what is still missing.
deadline=$(( $(date +%s) + ${KESTRA_APT_LOCK_WAIT:-900} ))
apt_waiting() {
  local err rc
  err=$(mktemp)
  while :; do
    rc=0
    $SUDO env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=60 "$@" 2>"$err" || rc=$?
    cat "$err" >&2
    if [ $rc -eq 0 ]; then
      rm -f "$err"
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' "$err"; then
      rm -f "$err"
      return $rc
    fi
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "the package manager stayed locked; giving up" >&2
      rm -f "$err"
      return $rc
    fi
    echo "waiting for the package manager's lock..." >&2
    sleep 3
  done
}

echo "installing: ${missing[*]}"
apt_waiting update -qq
missing_pkgs
[ ${#missing[@]} -eq 0 ] && exit 0
apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
