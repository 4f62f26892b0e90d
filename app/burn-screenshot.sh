#!/usr/bin/env bash
# Screenshots of the eMMC burn page during and after a ten-board burn in the simulator build,
# under Xvfb with the Chinese texts drawn by Debian's CJK fonts:
#   bash app/burn-screenshot.sh [build-dir]
#     ->  <build-dir>/screenshots/burn-during.png and burn-after.png
# and once more after a burn on a 1280x1024 screen (the window 896x716) with the log panel open,
# as an English desktop opens it at start:
#     ->  <build-dir>/screenshots/burn-after-log.png
# kestra-sim runs in a fresh application directory (the demo package is made there), drives the
# burn itself and quits, in private PID and IPC namespaces when it can (shot-common.sh).
set -euo pipefail
source "$(dirname "$0")/shot-common.sh" "${1:-}"

rm -f "$out/burn-during.png" "$out/burn-after.png" "$out/burn-after-log.png"
export KESTRA_APP_DIR="$appdir" KESTRA_SIM_BOARDS=10
# A port of its own for the console bridge, so a Kestra running on this machine is not disturbed.
export KESTRA_TELNET_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$appdir" && LANGUAGE=zh_CN KESTRA_SIM_SCREENSHOTS="$out" "${xvfb[@]}" timeout 600 "${isolate[@]}" "$build/kestra-sim" </dev/null)
test -s "$out/burn-during.png" && test -s "$out/burn-after.png"

# The log-panel run keeps only its after-burn picture.
mkdir "$appdir/shots"
(cd "$appdir" && LANGUAGE=en KESTRA_SIM_SCREENSHOTS="$appdir/shots" KESTRA_XVFB_SCREEN=1280x1024x24 \
   "${xvfb[@]}" timeout 600 "${isolate[@]}" "$build/kestra-sim" </dev/null)
mv "$appdir/shots/burn-after.png" "$out/burn-after-log.png"
echo "screenshots: $out/burn-during.png $out/burn-after.png $out/burn-after-log.png"
