#!/usr/bin/env bash
# Screenshot of the real kestra window under Xvfb, with the English-language warning open:
#   bash app/screenshot.sh [build-dir]      ->  <build-dir>/screenshots/main-window.png
# and, when the build has it, of the upgrade page after a run on the simulated Android board
# (upgradeshot)                             ->  <build-dir>/screenshots/upgrade-page.png
set -euo pipefail
source "$(dirname "$0")/shot-common.sh" "${1:-}"

export LANGUAGE=en KESTRA_APP_DIR="$appdir"
"${xvfb[@]}" bash -c '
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
  "${xvfb[@]}" bash -c '
    "$1/upgradeshot" &
    pid=$!
    "$1/screengrab" kestra_upgrade_page "$2/upgrade-page.png" 60000
    rc=$?
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    exit $rc
  ' _ "$build" "$out"
fi
