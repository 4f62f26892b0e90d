#!/usr/bin/env bash
# Screenshot of the real kestra window under Xvfb, with the English-language warning open:
#   bash app/screenshot.sh [build-dir]      ->  <build-dir>/screenshots/main-window.png
# and, when the build has it, of the upgrade page after a run on the simulated Android board
# (upgradeshot)                             ->  <build-dir>/screenshots/upgrade-page.png
# Kestra runs in a PID and IPC namespace of its own when one can be made (there it is the first
# process, which only SIGKILL ends; unshare itself ignores SIGTERM), so the start-up step
# that ends adb/fastboot sees only its own processes, and its instance guard meets no other Kestra.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out="$build/screenshots"
mkdir -p "$out"
appdir=$(mktemp -d)
trap 'rm -rf "$appdir"' EXIT
mkdir -p "$appdir/config"
cp "$root/config/InitPara.xml" "$appdir/config/"

isolate=()
if unshare --pid --ipc --fork --mount-proc true 2>/dev/null; then
  isolate=(unshare --pid --ipc --fork --mount-proc --kill-child=SIGKILL)
elif unshare --user --map-root-user --pid --ipc --fork --mount-proc true 2>/dev/null; then
  isolate=(unshare --user --map-root-user --pid --ipc --fork --mount-proc --kill-child=SIGKILL)
else
  echo "screenshot: no private PID namespace here; Kestra will end this user's adb/fastboot" >&2
fi

export LANGUAGE=en KESTRA_APP_DIR="$appdir"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  cd "$1"
  "${@:4}" "$2/kestra" &
  pid=$!
  "$2/screengrab" kestra_test_tool "$3/main-window.png" 30000
  rc=$?
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit $rc
' _ "$appdir" "$build" "$out" "${isolate[@]}"

# The upgrade page: upgradeshot names its window kestra_upgrade_page once its run is over.
if [ -x "$build/upgradeshot" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    "$1/upgradeshot" &
    pid=$!
    "$1/screengrab" kestra_upgrade_page "$2/upgrade-page.png" 60000
    rc=$?
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit $rc
  ' _ "$build" "$out"
fi
