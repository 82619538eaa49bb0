#!/usr/bin/env bash
# Runs one command inside an X server of its own: starts Xvfb on a free display
# (so tests running side by side never meet), interns the window-manager atoms
# JUCE needs, runs the command with DISPLAY set, stops the server and returns the
# command's status.
#
#   run-with-xvfb.sh [--screen WxHxDEPTH] [--atoms PATH_TO_x_intern_atoms] [--] COMMAND [ARGS...]
#
# The screen defaults to 1280x800x24 ($LYRELLE_XVFB_SCREEN overrides it); without
# --atoms, x_intern_atoms is looked for next to this script's build output
# ($LYRELLE_X_INTERN_ATOMS) and on the PATH.
set -uo pipefail

screen="${LYRELLE_XVFB_SCREEN:-1280x800x24}"
atoms="${LYRELLE_X_INTERN_ATOMS:-}"

while [ $# -gt 0 ]; do
    case "$1" in
        --screen) screen="$2"; shift 2 ;;
        --atoms) atoms="$2"; shift 2 ;;
        --) shift; break ;;
        *) break ;;
    esac
done

if [ $# -eq 0 ]; then
    echo "usage: run-with-xvfb.sh [--screen WxHxD] [--atoms x_intern_atoms] [--] COMMAND [ARGS...]" >&2
    exit 2
fi

if [ -z "$atoms" ]; then
    atoms="$(command -v x_intern_atoms || true)"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/lyrelle-xvfb.XXXXXX")"
xvfb_pid=""

cleanup() {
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

"$@"
