#!/bin/sh
# Fake adb / fastboot for Kestra's tests, written into a temporary Adb/ folder by
# FakeAndroidTools, which documents the state folder read here. Never used outside tests.
TOOL='@TOOL@'
# Kestra's start-up ends every process of its user named adb or fastboot. A Kestra started on
# this machine while a test runs (by hand, or by another checkout) must not end the test's
# fakes in the middle of a command, so they go by another name from here on.
{ printf 'fake-%s' "$TOOL" > "/proc/$$/comm"; } 2>/dev/null
STATE='@STATE@'

printf '%s\n' "@call $TOOL $$" "$@" >> "$STATE/calls.log"
echo "$$" >> "$STATE/pids"

MODE=none
[ -f "$STATE/mode" ] && read -r MODE < "$STATE/mode"
SERIAL=KESTRA0001
[ -f "$STATE/serial" ] && read -r SERIAL < "$STATE/serial"
KEY="$*"
st=0

hang() {
    # Marked with this state folder: the fixture ends only its own sleeps (a pid of its list may
    # have been reused by another test's).
    KESTRA_FAKE_STATE="$STATE" sleep 100000 &
    echo "$!" >> "$STATE/pids"
    wait
    exit 0
}

# Asks the simulated board to switch (it listens on board.fifo); without one, the mode file is
# switched here.
request() {
    if [ -p "$STATE/board.fifo" ]; then
        printf '%s\n' "$1" > "$STATE/board.fifo"
    else
        case $1 in
        bootloader) echo fastboot > "$STATE/mode" ;;
        reboot) echo adb > "$STATE/mode" ;;
        esac
    fi
}

# Runs the first prepared answer in $1 whose pattern file ($2) matches $3; returns 1 if none.
# Sets st to its exit status.
run_answer() {
    for d in "$1"/*; do
        case $d in *.used) continue ;; esac
        [ -f "$d/$2" ] || continue
        IFS= read -r pat < "$d/$2"
        case "$3" in $pat) ;; *) continue ;; esac
        if [ -f "$d/once" ]; then
            mv "$d" "$d.used" 2>/dev/null || continue
            d="$d.used"
        fi
        if [ -f "$d/delay" ]; then
            read -r delay < "$d/delay"
            sleep "$delay"
        fi
        [ -f "$d/out" ] && cat "$d/out"
        [ -f "$d/err" ] && cat "$d/err" >&2
        [ -f "$d/script" ] && . "$d/script"
        amode=exit
        [ -f "$d/mode" ] && read -r amode < "$d/mode"
        case $amode in
        hang) hang ;;
        waiting) echo "< waiting for any device >" >&2; hang ;;
        end) exit 0 ;;
        esac
        st=0
        [ -f "$d/rc" ] && read -r st < "$d/rc"
        return 0
    done
    return 1
}

shell_line() {
    printf '%s\n' "$1" >> "$STATE/shell.log"
    run_answer "$STATE/shell" cmd "$1" && return
    case $1 in
    "getprop ro.serialno") echo "$SERIAL"; st=0 ;;
    "getprop ro.build.version.sdk") echo 29; st=0 ;;
    sync | "touch "* | "") st=0 ;;
    "echo "*) eval "$1"; st=$? ;;
    *) echo "/system/bin/sh: ${1%% *}: not found"; st=127 ;;
    esac
}

shell_session() {
    while IFS= read -r line; do
        case $line in
        "echo :KESTRA:"*)
            m=${line#echo }
            case $m in *'$?') m="${m%??}$st" ;; esac
            printf '%s\n' "$m"
            continue
            ;;
        su)
            printf '%s\n' su >> "$STATE/shell.log"
            run_answer "$STATE/shell" cmd su || st=0
            continue
            ;;
        reboot) printf '%s\n' reboot >> "$STATE/shell.log"; request reboot; exit 0 ;;
        exit) exit 0 ;;
        esac
        shell_line "$line"
    done
    exit 0
}

if run_answer "$STATE/answers/$TOOL" args "$KEY"; then
    exit "$st"
fi

if [ "$TOOL" = fastboot ]; then
    # As Debian's fastboot reads them: an option may stand anywhere on the command line, up to
    # a "--"; every word after "--" is a command word, whatever it begins with.
    WIPE=
    ends=
    n=$#
    while [ "$n" -gt 0 ]; do
        a=$1
        shift
        n=$((n - 1))
        if [ -z "$ends" ]; then
            case $a in
            --) ends=1; continue ;;
            -w) WIPE=1; continue ;;
            -h | --help) echo "usage: fastboot [OPTION...] COMMAND..."; exit 0 ;;
            -s) [ "$n" -gt 0 ] && { shift; n=$((n - 1)); }; continue ;;
            -?*) echo "fastboot: unrecognized option '$a'" >&2; exit 1 ;;
            esac
        fi
        set -- "$@" "$a"
    done
else
    [ "$1" = "-s" ] && shift 2
fi

if [ "$TOOL" = adb ]; then
    case $1 in
    start-server | kill-server) exit 0 ;;
    devices)
        echo "List of devices attached"
        [ "$MODE" = adb ] && printf '%s\tdevice\n' "$SERIAL"
        echo
        exit 0
        ;;
    esac
    if [ "$MODE" != adb ]; then
        echo "error: no devices/emulators found" >&2
        exit 1
    fi
    case $1 in
    reboot) request "${2:-reboot}"; exit 0 ;;
    root) echo "restarting adbd as root"; exit 0 ;;
    push)
        # Its own options before a "--"; after it every word is a path, the last the remote one.
        shift
        paths=0
        src=
        ends=
        for a in "$@"; do
            if [ -z "$ends" ]; then
                case $a in
                --) ends=1; continue ;;
                --sync) continue ;;
                -?*) echo "adb: unrecognized option '$a'" >&2; exit 1 ;;
                esac
            fi
            paths=$((paths + 1))
            [ "$paths" -eq 1 ] && src=$a
        done
        if [ "$paths" -lt 2 ]; then
            echo "adb: push requires an argument" >&2
            exit 1
        fi
        if [ ! -e "$src" ]; then
            echo "adb: error: cannot stat '$src': No such file or directory" >&2
            exit 1
        fi
        printf '%s: 1 file pushed, 0 skipped. 1.0 MB/s (%s bytes in 0.001s)\n' "$src" "$(wc -c < "$src")"
        exit 0
        ;;
    shell)
        shift
        [ $# -eq 0 ] && shell_session
        shell_line "$*"
        exit "$st"
        ;;
    esac
    exit 0
fi

# fastboot answers on stderr, as the real one does
if [ "$1" = devices ]; then
    [ "$MODE" = fastboot ] && printf '%s\tfastboot\n' "$SERIAL"
    exit 0
fi
if [ "$MODE" != fastboot ]; then
    echo "< waiting for any device >" >&2
    hang
fi
case $1 in
getvar)
    if [ -f "$STATE/vars/$2" ]; then
        IFS= read -r v < "$STATE/vars/$2"
        echo "$2: $v" >&2
    else
        echo "getvar:$2 FAILED (remote: 'GetVar Variable Not found')" >&2
    fi
    echo "Finished. Total time: 0.001s" >&2
    ;;
flash)
    if [ ! -f "$3" ]; then
        echo "fastboot: error: cannot load '$3': No such file or directory" >&2
        exit 1
    fi
    printf '%s %s\n' "$2" "$(md5sum < "$3" | cut -d' ' -f1)" >> "$STATE/flashed.log"
    echo "Sending '$2' ($(($(wc -c < "$3") / 1024)) KB)  OKAY [  0.010s]" >&2
    echo "Writing '$2'  OKAY [  0.020s]" >&2
    echo "Finished. Total time: 0.030s" >&2
    ;;
erase)
    echo "Erasing '$2'  OKAY [  0.010s]" >&2
    echo "Finished. Total time: 0.010s" >&2
    ;;
flashing)
    case $2 in
    lock) echo no > "$STATE/vars/unlocked" ;;
    unlock) echo yes > "$STATE/vars/unlocked" ;;
    esac
    echo "OKAY [  0.040s]" >&2
    echo "Finished. Total time: 0.040s" >&2
    ;;
reboot)
    echo "Rebooting  OKAY [  0.001s]" >&2
    echo "Finished. Total time: 0.001s" >&2
    request reboot
    ;;
esac
# -w wipes userdata once the commands are done, as the real one does.
[ -n "$WIPE" ] && printf '%s\n' "userdata wiped" >> "$STATE/flashed.log"
exit 0
