#!/usr/bin/env bash
# Screenshots of the eMMC burn page during and after a ten-board burn in the simulator build,
# under Xvfb with the Chinese texts drawn by Debian's CJK fonts:
#   bash app/burn-screenshot.sh [build-dir]
#     ->  <build-dir>/screenshots/burn-during.png and burn-after.png
# kestra-sim runs in a fresh application directory (the demo package is made there), drives the
# burn itself and quits, in private PID and IPC namespaces when it can (shot-common.sh).
set -euo pipefail
source "$(dirname "$0")/shot-common.sh" "${1:-}"

rm -f "$out/burn-during.png" "$out/burn-after.png"
export LANGUAGE=zh_CN KESTRA_APP_DIR="$appdir" KESTRA_SIM_BOARDS=10 KESTRA_SIM_SCREENSHOTS="$out"
# A port of its own for the console bridge, so a Kestra running on this machine is not disturbed.
export KESTRA_TELNET_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$appdir" && "${xvfb[@]}" timeout 600 "${isolate[@]}" "$build/kestra-sim")
test -s "$out/burn-during.png" && test -s "$out/burn-after.png"
echo "screenshots: $out/burn-during.png $out/burn-after.png"
