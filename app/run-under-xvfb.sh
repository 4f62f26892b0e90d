#!/bin/sh
# Runs one program on an X server of its own (Xvfb on a free display), with Qt on X:
#   run-under-xvfb.sh PROGRAM [ARGS...]
# Qt's X platform is kept from loading its GL integration: nothing here draws with GL, and
# through GLX it loads the machine's Mesa driver (swrast_dri.so where there is no GPU), which
# allocates, is unloaded before exit, and leaves a leak that the sanitizer build can't match to
# any suppression; whether that happens depended on the machine.
# KESTRA_XVFB_SCREEN sets the screen (default 1280x1024x24). The program's exit status is the
# script's; the server ends with it.
set -eu
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "${KESTRA_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
# Xvfb writes its display number once it takes connections; an early end gives nothing.
read -r display < "$dir/display" || true
if [ -z "${display:-}" ]; then
    echo "run-under-xvfb: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none "$@"
