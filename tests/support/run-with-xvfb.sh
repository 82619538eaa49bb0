#!/usr/bin/env bash
# Runs one command inside an X server of its own: starts Xvfb on a free display
# (so tests running side by side never meet), interns the window-manager atoms
# JUCE needs, starts a window manager if asked, runs the command with DISPLAY
# set, stops the manager and the server and returns the command's status.
#
#   run-with-xvfb.sh [--screen WxHxDEPTH] [--atoms PATH_TO_x_intern_atoms] [--wm none|icewm|openbox]
#                    [--] COMMAND [ARGS...]
#
# The screen defaults to 1280x800x24 ($LYRELLE_XVFB_SCREEN overrides it); without
# --atoms, x_intern_atoms is looked for next to this script's build output
# ($LYRELLE_X_INTERN_ATOMS) and on the PATH. The window manager defaults to none
# ($LYRELLE_XVFB_WM overrides it); the command sees its name in $LYRELLE_WM.
set -uo pipefail

screen="${LYRELLE_XVFB_SCREEN:-1280x800x24}"
atoms="${LYRELLE_X_INTERN_ATOMS:-}"
wm="${LYRELLE_XVFB_WM:-none}"

while [ $# -gt 0 ]; do
    case "$1" in
        --screen) screen="$2"; shift 2 ;;
        --atoms) atoms="$2"; shift 2 ;;
        --wm) wm="$2"; shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done

if [ $# -eq 0 ]; then
    echo "usage: run-with-xvfb.sh [--screen WxHxD] [--atoms x_intern_atoms] [--wm none|icewm|openbox] [--] COMMAND [ARGS...]" >&2
    exit 2
fi

case "$wm" in
    none | icewm | openbox) ;;
    *) echo "run-with-xvfb.sh: unknown window manager '$wm' (none, icewm or openbox)" >&2; exit 2 ;;
esac

if [ -z "$atoms" ]; then
    atoms="$(command -v x_intern_atoms || true)"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/lyrelle-xvfb.XXXXXX")"
xvfb_pid=""
wm_pid=""

cleanup() {
    if [ -n "$wm_pid" ]; then
        kill "$wm_pid" 2>/dev/null
        wait "$wm_pid" 2>/dev/null
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Display numbers from 100 up, never :0: a JUCE program without DISPLAY set
# connects to ":0.0" by itself, and a test server there would be found (and
# lost when it stops) by the headless test programs running alongside. Xvfb's
# own lock on the number settles a race with a neighbour: the loser exits and
# the next number is tried. -displayfd says when the server accepts connections.
start_server() {
    local n="$1"
    : >"$work/display"
    exec {display_fd}>"$work/display"
    Xvfb ":$n" -displayfd "$display_fd" -screen 0 "$screen" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec {display_fd}>&-

    for _ in $(seq 1 500); do
        if [ -s "$work/display" ]; then
            return 0
        fi
        if ! kill -0 "$xvfb_pid" 2>/dev/null; then
            wait "$xvfb_pid" 2>/dev/null
            xvfb_pid=""
            return 1
        fi
        sleep 0.02
    done

    echo "run-with-xvfb.sh: Xvfb :$n gave no sign of life within 10 s" >&2
    exit 1
}

number=""
first=$((100 + $$ % 400))
for n in $(seq "$first" $((first + 200))); do
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
        continue
    fi
    if start_server "$n"; then
        number="$n"
        break
    fi
done

if [ -z "$number" ]; then
    echo "run-with-xvfb.sh: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

# Should this script be killed outright (a test runner's timeout), the server
# goes with it.
( while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "$xvfb_pid" 2>/dev/null ) &

export DISPLAY=":$number"

if [ -n "$atoms" ]; then
    "$atoms" || exit 1
else
    echo "run-with-xvfb.sh: no x_intern_atoms; JUCE windows will not see close requests" >&2
fi

# A window manager announces itself with a check window on the root window
# (_NET_SUPPORTING_WM_CHECK) once it manages the screen: the command starts after
# that, so its first window is already managed. The manager's own files (icewm
# writes some) go into the scratch folder, not into the user's home.
wm_ready() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

start_wm() {
    mkdir -p "$work/wm-home"
    case "$wm" in
        icewm) HOME="$work/wm-home" icewm >"$work/wm.log" 2>&1 & ;;
        openbox) HOME="$work/wm-home" openbox --sm-disable >"$work/wm.log" 2>&1 & ;;
    esac
    wm_pid=$!

    for _ in $(seq 1 500); do
        if wm_ready; then
            return 0
        fi
        if ! kill -0 "$wm_pid" 2>/dev/null; then
            break
        fi
        sleep 0.02
    done

    echo "run-with-xvfb.sh: $wm did not start:" >&2
    cat "$work/wm.log" >&2
    exit 1
}

if [ "$wm" != none ]; then
    start_wm
fi
export LYRELLE_WM="$wm"

"$@"
