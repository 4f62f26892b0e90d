# Sourced by the screenshot scripts with the build folder as its argument (default build/). Sets
#   root, build    the source tree and the build folder
#   out            <build>/screenshots, made
#   appdir         a fresh application directory holding the configuration file, removed on exit
#   isolate        the command prefix that runs Kestra in PID and IPC namespaces of its own when
#                  one can be made (there it is the first process, which only SIGKILL ends;
#                  unshare itself ignores SIGTERM), so the start-up step that ends adb/fastboot
#                  sees only its own processes, and its instance guard meets no other Kestra
#   xvfb           the runner of one program on an X server of its own (1920x1080 screen)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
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

export KESTRA_XVFB_SCREEN=1920x1080x24
xvfb=(sh "$root/app/run-under-xvfb.sh")
