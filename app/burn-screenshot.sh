#!/usr/bin/env bash
# Screenshots of the eMMC burn page during and after a ten-board burn in the simulator build,
# under Xvfb with the Chinese texts drawn by Debian's CJK fonts:
#   bash app/burn-screenshot.sh [build-dir]
#     ->  <build-dir>/screenshots/burn-during.png and burn-after.png
# kestra-sim runs in a fresh application directory (the demo package is made there), drives the
# burn itself and quits; like screenshot.sh it runs in private PID and IPC namespaces when it can.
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
fi

rm -f "$out/burn-during.png" "$out/burn-after.png"
export LANGUAGE=zh_CN KESTRA_APP_DIR="$appdir" KESTRA_SIM_BOARDS=10 KESTRA_SIM_SCREENSHOTS="$out"
# A port of its own for the console bridge, so a Kestra running on this machine is not disturbed.
export KESTRA_TELNET_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$appdir" && xvfb-run -a -s "-screen 0 1920x1080x24" timeout 600 "${isolate[@]}" "$build/kestra-sim")
test -s "$out/burn-during.png" && test -s "$out/burn-after.png"
echo "screenshots: $out/burn-during.png $out/burn-after.png"
