#!/usr/bin/env bash
# End-to-end scenarios of the standalone application, one per run:
#
#   e2e.sh SCENARIO
#
# Each scenario gets a folder of its own (its HOME, logs, recordings and
# screenshots, kept in $E2E_OUT/SCENARIO), its own X server (Xvfb, no window
# manager, through tests/support/run-with-xvfb.sh) and its own JACK server on
# the dummy driver, which runs in real time.
# The application is the test build (E2E_APP), which reads MIDI and device
# commands from a pipe; E2E_XTOOL and E2E_PROBE are the X11 and recording helpers
# (all three default to the ones in build/tests/app, or in $E2E_BUILT).
# CTest runs the scenarios one at a time; "measure" (not a test) prints the
# application's CPU and memory figures.
set -euo pipefail

SCENARIO="${1:?usage: e2e.sh SCENARIO}"
SOURCES="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILT="${E2E_BUILT:-$SOURCES/build/tests/app}"
E2E_APP="${E2E_APP:-$BUILT/santoor_test_app}"
E2E_XTOOL="${E2E_XTOOL:-$BUILT/x_window_tool}"
E2E_PROBE="${E2E_PROBE:-$BUILT/audio_probe}"
OUT="${E2E_OUT:-$BUILT/e2e-output}/$SCENARIO"
NAME="Vellamor Santoor"
RATE=48000
# Concert (Bilawal on C, just intonation, A4 = 440 Hz): Sa = C4 is 440 * 2^(-9/12);
# E, G and A are Sa * 5/4, 3/2 and 5/3 (the just E and A lie 14 and 16 cents below
# equal temperament).
PASSAGE_NOTES=(60 64 67 69)
PASSAGE_HZ=(261.626 327.032 392.438 436.043)

# JACK keeps a machine-wide registry of at most eight servers in /dev/shm, and a
# server that is killed (a test runner's timeout, a crash) stays in it: eight of
# those and no JACK server starts on the machine again. Run as root, a scenario
# has a /dev/shm of its own, and what it leaves there goes with it.
if [ -z "${E2E_OWN_SHM:-}" ] && [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    E2E_OWN_SHM=1 exec unshare --mount --propagation private -- bash -c \
        'mount -t tmpfs -o mode=1777 tmpfs /dev/shm; exec bash "$0" "$@"' "${BASH_SOURCE[0]}" "$@"
fi

# Every scenario in an X server of its own, whether CTest or a person runs it.
if [ -z "${E2E_IN_XVFB:-}" ]; then
    E2E_IN_XVFB=1 exec "$SOURCES/tests/support/run-with-xvfb.sh" --atoms "$BUILT/../support/x_intern_atoms" \
        -- bash "${BASH_SOURCE[0]}" "$@"
fi

rm -rf "$OUT"
mkdir -p "$OUT"
cd "$OUT"

BACKGROUND=()   # every process started here, ended at exit
APP_PID=""
COMMANDS=""

log() { printf '[%s] %s\n' "$(date +%T.%N | cut -c1-12)" "$*"; }

show_logs() {
    local f
    for f in "$OUT"/*.log; do
        [ -s "$f" ] || continue
        echo "---- ${f##*/}"
        tail -n 40 "$f"
    done
}

fail() {
    log "FAIL: $*"
    show_logs
    exit 1
}

cleanup() {
    local pid
    for pid in "${BACKGROUND[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${BACKGROUND[@]}"; do
        wait_gone "$pid" 5 || kill -KILL "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

for tool in Xvfb xdotool xwininfo jackd jack_wait jack_lsp jack_capture sox; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/test installs it)"
done
for helper in "$E2E_APP" "$E2E_XTOOL" "$E2E_PROBE"; do
    [ -x "$helper" ] || fail "$helper is not built (E2E_APP, E2E_XTOOL and E2E_PROBE name the helpers)"
done

#-------------------------------------------------------------------------------
# Processes

is_running() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
    [ "$state" != Z ]
}

# wait_gone PID SECONDS: true once the process has ended.
wait_gone() {
    local deadline=$((SECONDS + $2))
    while is_running "$1"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}

# until_true SECONDS COMMAND...: runs the command until it succeeds.
until_true() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

#-------------------------------------------------------------------------------
# X server

# The X server comes from tests/support/run-with-xvfb.sh, which this script
# runs itself under (below): a server of its own on a free display, with the
# window-manager atoms JUCE needs to hear a close request.
start_x() {
    log "X server on $DISPLAY"
}

# A display number with no server: what JUCE sees when there is no display.
no_display() {
    local n
    for n in $(seq $((600 + RANDOM % 300)) 999); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo ":$n"; return; }
    done
}

# An X server of the scenario's own, which it can take away from the application
# (the harness's server stays for the rest). Sets DISPLAY to it. Never on :0,
# which JUCE programs without DISPLAY find by themselves; Xvfb's own lock on the
# number settles a race with a neighbour.
OWN_X_PID=""
start_own_x() {
    local number="$OUT/own-x.display" n fd
    for n in $(seq $((500 + RANDOM % 300)) 999); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        : >"$number"
        exec {fd}>"$number"
        Xvfb ":$n" -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -noreset >>"$OUT/own-xvfb.log" 2>&1 &
        OWN_X_PID=$!
        exec {fd}>&-
        BACKGROUND+=("$OWN_X_PID")
        until_true 10 test -s "$number" || ! is_running "$OWN_X_PID" || fail "the scenario's own X server did not start"
        if test -s "$number"; then
            export DISPLAY=":$n"
            log "own X server on $DISPLAY (pid $OWN_X_PID)"
            return
        fi
    done
    fail "no display number free for the scenario's own X server"
}

#-------------------------------------------------------------------------------
# JACK server

JACK_PID=""

# As APP_USER when it is set: a JACK server serves its own user only.
start_jack() {
    export JACK_DEFAULT_SERVER="santoor-e2e-$$"
    # (setpriv takes the server's place: the process started here is the server.)
    JACK_NO_AUDIO_RESERVATION=1 "${AS_APP_USER[@]}" jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r $RATE -p 256 -P 4 \
        >>"$OUT/jackd.log" 2>&1 &
    JACK_PID=$!
    BACKGROUND+=("$JACK_PID")
    as_app_user jack_wait -w -t 10 >/dev/null || fail "the JACK server did not start"
    log "JACK server $JACK_DEFAULT_SERVER"
}

as_app_user() { "${AS_APP_USER[@]}" "$@"; }

stop_jack() {
    kill -TERM "$JACK_PID"
    wait_gone "$JACK_PID" 10 || fail "the JACK server did not stop"
}

# connected OUTPUT_PORT INPUT_PORT
connected() {
    jack_lsp -c "$1" 2>/dev/null | grep -qx "   $2"
}

#-------------------------------------------------------------------------------
# The application

# start_app HOME [VAR=value...]: starts the test build with its own command pipe,
# as the user APP_USER when it is set (HOME and the pipe are then that user's).
APP_USER=""
AS_APP_USER=(env)   # the command prefix that runs a program as APP_USER
start_app() {
    local home=$1
    shift
    mkdir -p "$home"
    COMMANDS="$home.commands"
    rm -f "$COMMANDS"
    mkfifo "$COMMANDS"
    [ -z "$APP_USER" ] || chown "$APP_USER:" "$home" "$COMMANDS"
    env HOME="$home" LYRELLE_TEST_COMMANDS="$COMMANDS" "$@" "${AS_APP_USER[@]}" "$E2E_APP" >>"$OUT/app.log" 2>&1 &
    APP_PID=$!
    BACKGROUND+=("$APP_PID")
    log "application started (pid $APP_PID${APP_USER:+, user $APP_USER})"
}

# The application's main window, once it shows. (A search that meets a window
# going away, as a killed instance's does, fails: that is no window found yet.)
app_window() {
    xdotool search --onlyvisible --name "^$NAME\$" 2>/dev/null | head -n 1 || true
}

has_window() { [ -n "$(app_window)" ]; }

WINDOW=""
wait_window() {
    until_true 30 has_window || fail "the window did not appear"
    WINDOW=$(app_window)
    log "window $WINDOW: $(geometry "$WINDOW")"
}

# start_all HOME [VAR=value...]: the X server, the JACK server and the application
# (as start_app), up to its window.
start_all() {
    start_x
    start_jack
    start_app "$@"
    wait_window
}

at_position() { [ "$(geometry "$WINDOW" | cut -d, -f1-2)" = "$1" ]; }

# x,y,width,height of a window on the screen.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                             /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x "," y "," w "," h }'
}

send() {
    timeout 5 bash -c 'printf "%s\n" "$1" >"$2"' _ "$1" "$COMMANDS" || fail "the application took no command"
}

# report KEY: one value of the running application's report, written into
# REPORTS (a folder the application may write).
REPORT=""
REPORTS="$OUT"
take_report() {
    REPORT="$REPORTS/report.$RANDOM.txt"
    send "report $REPORT"
    until_true 10 test -f "$REPORT" || fail "the application wrote no report (message thread stuck?)"
}
reported() {
    sed -n "s/^$1=//p" "$REPORT"
}

# quit_and_wait SECONDS: the application must end by itself, with status 0.
wait_quit() {
    wait_gone "$APP_PID" "$1" || fail "the application did not quit within $1 s"
    local status=0
    wait "$APP_PID" || status=$?
    [ $status -eq 0 ] || fail "the application ended with status $status"
    log "application ended"
}

# click_design EDITOR_BOUNDS X Y: a click at a point of the editor's design space
# (1000 units wide), wherever and however large the editor is.
click_design() {
    local ex ey ew eh
    IFS=, read -r ex ey ew eh <<<"$1"
    xdotool mousemove $((ex + $2 * ew / 1000)) $((ey + $3 * ew / 1000)) click 1
    sleep 0.3
}

editor_height_is() { take_report; [ "$(reported editor | cut -d, -f4)" = "$1" ]; }
editor_width_is() { take_report; [ "$(reported editor | cut -d, -f3)" = "$1" ]; }

# The notice bar between the title bar and the editor: its lines, " | " between them.
NO_DEVICE_NOTICE="No audio device is playing, so the instrument is silent. Choose one in Options > Audio/MIDI Settings..."
NO_OUTPUTS_NOTICE="The audio device plays to no outputs, so the instrument is silent. Choose outputs in Options > Audio/MIDI Settings..."
NOTICE_LINE_HEIGHT=30
notice_is() { take_report; [ "$(reported notice)" = "$1" ]; }

# bar_above_editor LINES: in the last report, the bar holds LINES lines and lies
# right above the editor, as wide as it, and the window ends where the editor does
# (give or take its border): the bar takes no room from the editor.
bar_above_editor() {
    local ex ey ew eh bx by bw bh wx wy ww wh
    IFS=, read -r ex ey ew eh <<<"$(reported editor)"
    IFS=, read -r bx by bw bh <<<"$(reported noticeBar)"
    IFS=, read -r wx wy ww wh <<<"$(reported window)"
    [ -n "$bh" ] || fail "no notice bar shows: $(tr '\n' ' ' <"$REPORT")"
    [ "$bh" -eq $(($1 * NOTICE_LINE_HEIGHT)) ] || fail "the bar is $bh high for $1 line(s)"
    [ "$bx,$bw" = "$ex,$ew" ] && [ $((by + bh)) -eq "$ey" ] \
        || fail "the bar $(reported noticeBar) is not right above the editor $(reported editor)"
    [ $((wy + wh - ey - eh)) -ge 0 ] && [ $((wy + wh - ey - eh)) -le 4 ] \
        || fail "the window $(reported window) does not end with the editor $(reported editor)"
}

# The editor at scale 0.8 with the keyboard shown, as it opens in a new HOME.
editor_at_its_size() {
    [ "$(reported editor | cut -d, -f3-4)" = 800,608 ] || fail "the editor is not 800 x 608: $(reported editor)"
}

window_height() { reported window | cut -d, -f4; }

device_let_go() { take_report; [ -z "$(reported device)" ]; }

# drag_resize_corner PIXELS: drags the window's bottom right corner to the right.
drag_resize_corner() {
    local x y w h
    IFS=, read -r x y w h <<<"$(geometry "$WINDOW")"
    xdotool mousemove $((x + w - 2)) $((y + h - 2)) mousedown 1
    sleep 0.2
    xdotool mousemove $((x + w - 2 + $1 / 2)) $((y + h - 2))
    sleep 0.2
    xdotool mousemove $((x + w - 2 + $1)) $((y + h - 2))
    sleep 0.2
    xdotool mouseup 1
}

click_close_button() {
    local w
    w=$(geometry "$WINDOW" | cut -d, -f3)
    # Without a window manager JUCE draws the title bar: the close button is at its right end.
    xdotool mousemove --window "$WINDOW" $((w - 14)) 12 click 1
}

settings_file() { echo "$1/.config/$NAME.settings"; }

setting() {
    sed -n "s/.*<VALUE name=\"$2\" val=\"\\([^\"]*\\)\".*/\\1/p" "$(settings_file "$1")"
}

screenshot() {
    /usr/bin/import -window "$WINDOW" "$OUT/$1.png" 2>>"$OUT/import.log" || true
}

#-------------------------------------------------------------------------------
# Recordings

CAPTURE_PID=""
# record SECONDS FILE: starts recording the application's outputs.
record() {
    jack_capture --daemon -d "$1" -p "$NAME:out_1" -p "$NAME:out_2" "$OUT/$2" >>"$OUT/capture.log" 2>&1 &
    CAPTURE_PID=$!
    BACKGROUND+=("$CAPTURE_PID")
    until_true 10 connected "$NAME:out_1" "jack_capture:input1" || fail "the recorder did not connect"
}

# probe FILE HZ...: the recording holds these notes, in tune, after silence.
probe() {
    local file=$1
    shift
    wait_gone "$CAPTURE_PID" 30 || fail "the recording did not end"
    sox "$OUT/$file" -t raw -e floating-point -b 32 -c 2 "$OUT/$file.f32"
    "$E2E_PROBE" "$OUT/$file.f32" $RATE "$@" | tee "$OUT/$file.probe.txt"
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "the recording $file is not what was played"
}

# A passage over the MIDI road: each note held 1.2 s, one every 1.5 s.
play_passage() {
    local note
    for note in "${PASSAGE_NOTES[@]}"; do
        send "on $note 100"
        sleep 1.2
        send "off $note"
        sleep 0.3
    done
}

# CPU seconds the process has used so far.
cpu_seconds() {
    awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"
}

#-------------------------------------------------------------------------------
# Scenarios

scenario_fresh_start() {
    local home="$OUT/home"
    start_all "$home"
    screenshot fresh

    # No saved position: the window is centred on the 1280 x 800 screen.
    IFS=, read -r x y w h <<<"$(geometry "$WINDOW")"
    local cx=$((x + w / 2)) cy=$((y + h / 2))
    [ $cx -ge 630 ] && [ $cx -le 650 ] && [ $cy -ge 390 ] && [ $cy -le 410 ] \
        || fail "the window is not centred: $x,$y ${w}x$h"

    # The default device, connected to the system's first two outputs.
    take_report
    [ "$(reported deviceType)" = JACK ] && [ "$(reported devicePlaying)" = 1 ] || fail "no JACK device playing"
    connected "$NAME:out_1" system:playback_1 && connected "$NAME:out_2" system:playback_2 \
        || fail "the outputs are not connected to the system's"
    [ "$(reported preset)" = factory/Concert ] || fail "the start-up preset is $(reported preset)"
    [ ! -e "$(settings_file "$home")" ] || fail "a settings file exists before anything changed"

    # At its size: the editor at scale 0.8 with the keyboard shown.
    [ "$(reported editor | cut -d, -f3-4)" = 800,608 ] || fail "the editor is not 800 x 608: $(reported editor)"

    # Computer keys without any click first, most of them long after the window's own
    # focus-in (about two seconds after it shows), which on X11 took the keyboard focus
    # from the editor: a, d, g and h play C, E, G and A of the fourth octave.
    record 11 keys.wav
    sleep 2.5
    local key
    for key in a d g h; do
        xdotool keydown $key
        sleep 1.2
        xdotool keyup $key
        sleep 0.3
    done
    probe keys.wav "${PASSAGE_HZ[@]}"
    take_report
    [[ "$(reported focus)" == *EditorContent* ]] || fail "the keyboard focus is on $(reported focus)"
    # Playing is no change of the state: still nothing written, long after the start.
    [ ! -e "$(settings_file "$home")" ] || fail "a settings file was written with no change"

    kill -TERM "$APP_PID"
    wait_quit 10
}

scenario_midi_plays_in_tune() {
    start_all "$OUT/home"
    take_report
    [ "$(reported devicePlaying)" = 1 ] || fail "no device playing"

    record 8 midi.wav
    sleep 1
    play_passage
    probe midi.wav "${PASSAGE_HZ[@]}"

    kill -TERM "$APP_PID"
    wait_quit 10
}

# Two changes of the instrument's state, made as the player makes them: the next
# preset (">"), then the keyboard hidden.
step_preset_and_hide_keys() {
    take_report
    click_design "$(reported editor)" 640 30   # ">"
    click_design "$(reported editor)" 36 639   # the keyboard button
    until_true 5 editor_height_is 531 || fail "the keyboard did not hide: $(reported editor)"
    take_report
    [ "$(reported preset)" = "factory/Bright Mallets" ] || fail "the preset did not step: $(reported preset)"
    [ "$(reported showKeys)" = 0 ] || fail "the keyboard is still shown"
    log "preset stepped, keyboard hidden"
}

# restart_and_find_changes HOME: a new start finds both changes.
restart_and_find_changes() {
    start_app "$1"
    wait_window
    take_report
    [ "$(reported preset)" = "factory/Bright Mallets" ] || fail "the preset after the restart is $(reported preset)"
    [ "$(reported showKeys)" = 0 ] || fail "the keyboard is shown again after the restart"
}

# Leaves a changed instrument, quits it with QUIT (close, sigterm or sighup), starts
# it again and checks that everything came back.
quit_and_restore() {
    local quit=$1
    local home="$OUT/home"
    start_all "$home"

    # The next preset, the keyboard hidden, a larger scale.
    step_preset_and_hide_keys
    drag_resize_corner 200
    until_true 5 editor_width_is 1000 || fail "the editor did not grow: $(reported editor)"
    take_report
    [ "$(reported preset)" = "factory/Bright Mallets" ] || fail "the preset did not step: $(reported preset)"
    [ "$(reported showKeys)" = 0 ] || fail "the keyboard is still shown"
    [ "$(reported uiScale)" = 1.000 ] || fail "the scale is $(reported uiScale)"

    # Another place on the screen (where the larger window still fits: a window that
    # would reach past the screen's edge is moved back onto it at the next start),
    # and the outputs 3 and 4 of the system.
    xdotool windowmove "$WINDOW" 100 50
    until_true 5 at_position 100,50 || fail "the window did not move"
    # (JUCE gives its JACK client one port per output of the device and connects the chosen ones.)
    send "outputs 3 4"
    until_true 5 connected "$NAME:out_3" system:playback_3 || fail "the outputs did not change"
    take_report
    local before_state=$REPORT

    case $quit in
        close) click_close_button ;;
        sigterm) kill -TERM "$APP_PID" ;;
        sighup) kill -HUP "$APP_PID" ;;
    esac
    wait_quit 10

    [ -n "$(setting "$home" filterState)" ] || fail "no state was stored"
    [ "$(setting "$home" windowX),$(setting "$home" windowY)" = 100,50 ] || fail "the window position was not stored"

    start_app "$home"
    wait_window
    [ "$(geometry "$WINDOW" | cut -d, -f1-2)" = 100,50 ] || fail "the window is not where it was: $(geometry "$WINDOW")"
    until_true 10 connected "$NAME:out_3" system:playback_3 || fail "the audio outputs did not come back"
    connected "$NAME:out_4" system:playback_4 || fail "the second output did not come back"
    connected "$NAME:out_1" system:playback_1 && fail "the outputs are connected as by default"
    take_report
    local key
    for key in deviceType device outputChannels preset presetDirty showKeys uiScale; do
        [ "$(sed -n "s/^$key=//p" "$before_state")" = "$(reported $key)" ] \
            || fail "$key was $(sed -n "s/^$key=//p" "$before_state") and is $(reported $key) after the restart"
    done

    kill -TERM "$APP_PID"
    wait_quit 10
}

scenario_close_button_restores() { quit_and_restore close; }
scenario_sigterm_restores() { quit_and_restore sigterm; }
# The terminal it was started from is closed.
scenario_sighup_restores() { quit_and_restore sighup; }

# The X server goes away (a logout, a display server that crashes) one second
# after a change: before it ends, the application has stored the change, the
# device set-up and the window's place.
scenario_x_server_lost() {
    start_x
    start_jack
    local home="$OUT/home" harness_display=$DISPLAY
    start_own_x
    start_app "$home"
    wait_window

    xdotool windowmove "$WINDOW" 100 50
    until_true 5 at_position 100,50 || fail "the window did not move"
    send "outputs 3 4"
    until_true 5 connected "$NAME:out_3" system:playback_3 || fail "the outputs did not change"
    step_preset_and_hide_keys
    sleep 1
    { kill -KILL "$OWN_X_PID" && wait "$OWN_X_PID"; } 2>/dev/null || true
    log "X server killed"
    wait_gone "$APP_PID" 10 || fail "the application did not end with its display"
    local status=0
    wait "$APP_PID" || status=$?
    log "application ended with status $status"

    [ -n "$(setting "$home" filterState)" ] || fail "the state was not stored"
    [ "$(setting "$home" windowX),$(setting "$home" windowY)" = 100,50 ] || fail "the window position was not stored"
    export DISPLAY=$harness_display
    restart_and_find_changes "$home"
    until_true 10 connected "$NAME:out_3" system:playback_3 || fail "the audio outputs did not come back"
    kill -TERM "$APP_PID"
    wait_quit 10
}

# kill -9 (or a crash) a few seconds after a change: the change was written.
scenario_kill9_after_change() {
    local home="$OUT/home"
    start_all "$home"
    step_preset_and_hide_keys
    # The state is written about two seconds after the last change.
    sleep 5
    kill -KILL "$APP_PID"
    wait_gone "$APP_PID" 5 || fail "kill -9 did not end the application"
    [ -n "$(setting "$home" filterState)" ] || fail "nothing of the change was written before the kill"
    restart_and_find_changes "$home"
    kill -TERM "$APP_PID"
    wait_quit 10
}

menu_open() { xdotool search --onlyvisible --name '^menu$' >/dev/null; }
dialog_open() { xdotool search --onlyvisible --name '^Audio/MIDI Settings$' >/dev/null; }

scenario_quit_with_settings_dialog() {
    local home="$OUT/home"
    start_all "$home"

    # Options (top left of the title bar), then its first item, "Audio/MIDI Settings...".
    xdotool mousemove --window "$WINDOW" 30 12 click 1
    until_true 5 menu_open || fail "the Options menu did not open"
    # A menu takes no click in its first moments (it would be the click that opened it).
    sleep 0.5
    xdotool mousemove --window "$(xdotool search --onlyvisible --name '^menu$' | head -n 1)" 60 12
    sleep 0.2
    xdotool click 1
    until_true 10 dialog_open || fail "the audio settings dialog did not open"
    screenshot dialog

    # A window manager's close button, while the dialog holds the input.
    "$E2E_XTOOL" close "$WINDOW"
    wait_quit 10
    [ -n "$(setting "$home" filterState)" ] || fail "no state was stored"
    [ -n "$(setting "$home" windowX)" ] || fail "the window position was not stored"
}

stacked_above() { "$E2E_XTOOL" above "$1" "$2" >/dev/null; }

# Another window over the instrument's; its id in COVER.
COVER=""
cover_window() {
    IFS=, read -r x y w h <<<"$(geometry "$WINDOW")"
    "$E2E_XTOOL" cover "$x" "$y" "$w" "$h" >"$OUT/cover.txt" &
    BACKGROUND+=("$!")
    until_true 5 test -s "$OUT/cover.txt" || fail "no covering window"
    COVER=$(cat "$OUT/cover.txt")
    stacked_above "$COVER" "$WINDOW" || fail "the covering window is not on top"
}

# second_launch_raises_the_first HOME [VAR=value...]: with the first instance's
# window covered, a second launch ends within seconds, opens no window, and brings
# the first one's window up with the keyboard focus. The first one is then quit.
second_launch_raises_the_first() {
    local first_pid=$APP_PID first_window=$WINDOW
    cover_window

    local started=$SECONDS
    start_app "$@"
    wait_quit 5
    log "the second launch ended after $((SECONDS - started)) s"

    is_running "$first_pid" || fail "the first instance is gone"
    [ "$(xdotool search --onlyvisible --name "^$NAME\$" | wc -l)" -eq 1 ] || fail "a second window opened"
    until_true 5 stacked_above "$first_window" "$COVER" || fail "the running window was not raised"
    [ "$(xdotool getwindowfocus)" = "$first_window" ] || fail "the raised window has not the keyboard focus"
    WINDOW=$first_window
    # The whole screen: a shot of the window alone shows what covered it before.
    sleep 1
    /usr/bin/import -window root "$OUT/raised.png" 2>>"$OUT/import.log" || true

    APP_PID=$first_pid
    kill -TERM "$APP_PID"
    wait_quit 10
}

scenario_second_launch() {
    local home="$OUT/home"
    start_all "$home"
    second_launch_raises_the_first "$home"
}

# A folder where the lock should be: the lock and the pipe go to the user's runtime
# folder, where a second launch finds them.
scenario_lock_path_is_folder() {
    start_x
    start_jack
    local home="$OUT/home" runtime="$OUT/runtime"
    mkdir -p "$home/.config/$NAME.lock" "$runtime"
    chmod 700 "$runtime"
    start_app "$home" XDG_RUNTIME_DIR="$runtime"
    wait_window
    second_launch_raises_the_first "$home" XDG_RUNTIME_DIR="$runtime"
    # (The lock file stays after the instance; the pipe goes with it.)
    compgen -G "$runtime/$NAME-*.lock" >/dev/null || fail "no lock in the runtime folder"
}

# The user who runs the scenarios that need file modes in force (root ignores them).
E2E_USER=santoor-e2e
use_unprivileged_user() {
    [ "$(id -u)" -eq 0 ] || fail "this scenario makes and uses an unprivileged user, which needs root"
    id -u "$E2E_USER" >/dev/null 2>&1 \
        || useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$E2E_USER" \
        || id -u "$E2E_USER" >/dev/null 2>&1 || fail "the user $E2E_USER could not be made"
    APP_USER=$E2E_USER
    AS_APP_USER=(setpriv --reuid="$APP_USER" --regid="$APP_USER" --init-groups --)
}

# A read-only ~/.config, for a user other than root and without $XDG_RUNTIME_DIR:
# the lock and the pipe go to the user's own folder under /tmp, and a second launch
# raises the first instead of running beside it.
scenario_read_only_config() {
    use_unprivileged_user
    start_x
    start_jack
    local home="$OUT/home"
    mkdir -p "$home/.config"
    chown -R "$APP_USER:" "$home"
    chmod 555 "$home/.config"
    as_app_user touch "$home/.config/probe" 2>/dev/null && fail "the user can write into the read-only folder"
    start_app "$home" XDG_RUNTIME_DIR=
    wait_window
    until_true 10 as_app_user jack_lsp "$NAME:out_1" >/dev/null || fail "the application has no audio"
    second_launch_raises_the_first "$home" XDG_RUNTIME_DIR=
    local runtime
    runtime="/tmp/vellamor-santoor-$(id -u "$APP_USER")"
    compgen -G "$runtime/$NAME-*.lock" >/dev/null || fail "no lock in $runtime"
}

# 100 000 raise requests (a zero byte each) written into the pipe: the window is
# raised, and a SIGTERM after them ends the program as quickly as ever.
scenario_pipe_flood() {
    local home="$OUT/home" pipe
    start_all "$home"
    pipe="$home/.config/$NAME.pipe"
    [ -p "$pipe" ] || fail "no pipe at $pipe"
    cover_window

    timeout 60 head -c 100000 /dev/zero >"$pipe" &
    local writer=$!
    BACKGROUND+=("$writer")
    wait_gone "$writer" 10 || fail "the flood was not taken in"
    until_true 5 stacked_above "$WINDOW" "$COVER" || fail "the running window was not raised"

    local started=$SECONDS
    kill -TERM "$APP_PID"
    wait_quit 10
    log "SIGTERM after the flood ended the program after $((SECONDS - started)) s"
}

scenario_stale_lock_after_kill() {
    local home="$OUT/home"
    start_all "$home"
    kill -KILL "$APP_PID"
    wait_gone "$APP_PID" 5 || fail "kill -9 did not end the application"
    [ -p "$home/.config/$NAME.pipe" ] || fail "the killed instance left no pipe behind (nothing stale was tested)"

    # What the killed instance left keeps nobody from starting...
    start_app "$home"
    wait_window
    local first_pid=$APP_PID
    # ...and the new instance is the one a later launch reaches.
    start_app "$home"
    wait_quit 5
    is_running "$first_pid" || fail "the restarted instance is gone"
    APP_PID=$first_pid
    kill -TERM "$APP_PID"
    wait_quit 10
}

scenario_no_display() {
    start_jack
    local home="$OUT/home"
    start_app "$home" DISPLAY="$(no_display)"
    sleep 3
    is_running "$APP_PID" || fail "the application did not keep running without a display"
    local cpu
    cpu=$(cpu_seconds "$APP_PID")
    sleep 3
    log "CPU without a display: $(awk -v a="$cpu" -v b="$(cpu_seconds "$APP_PID")" 'BEGIN { printf "%.1f %%", (b - a) / 3 * 100 }')"
    jack_lsp | grep -q "^$NAME:" && fail "the application opened audio without a display"

    kill -INT "$APP_PID"
    wait_quit 5
    [ ! -e "$(settings_file "$home")" ] || fail "settings were written without a display"
}

scenario_jack_server_lost() {
    start_all "$OUT/home"
    take_report
    [ -z "$(reported notice)" ] || fail "a notice shows while the device plays: $(reported notice)"
    local playing_window playing_editor
    playing_window=$(reported window)
    playing_editor=$(reported editor)

    send "on 60 100"
    sleep 0.3
    stop_jack
    log "JACK server stopped while a note played"
    until_true 5 notice_is "$NO_DEVICE_NOTICE" || fail "the window does not say that nothing sounds: '$(reported notice)'"
    screenshot lost
    # The dead device is let go (the settings dialog then shows none chosen).
    until_true 5 device_let_go || fail "the lost device is still the current one: $(tr '\n' ' ' <"$REPORT")"
    is_running "$APP_PID" || fail "the application ended with its audio server"
    log "after the loss: device '$(reported device)', open $(reported deviceOpen), playing $(reported devicePlaying)"
    bar_above_editor 1
    [ "$(reported editor | cut -d, -f3-4)" = "$(cut -d, -f3-4 <<<"$playing_editor")" ] \
        || fail "the editor changed size with the bar: $playing_editor, then $(reported editor)"
    [ "$(window_height)" -eq $(($(cut -d, -f4 <<<"$playing_window") + NOTICE_LINE_HEIGHT)) ] \
        || fail "the window did not grow by the bar: $playing_window, then $(reported window)"
    send "off 60"

    start_jack
    send "reselect"
    take_report
    [ "$(reported deviceOpen)" = 1 ] && [ "$(reported devicePlaying)" = 1 ] \
        || fail "choosing the device again did not open it: $(tr '\n' ' ' <"$REPORT")"
    until_true 10 connected "$NAME:out_1" system:playback_1 || fail "the outputs were not connected again"
    until_true 5 notice_is "" || fail "the notice stays while the device plays again: '$(reported notice)'"
    [ "$(reported window | cut -d, -f3-4)" = "$(cut -d, -f3-4 <<<"$playing_window")" ] \
        && [ "$(reported editor | cut -d, -f3-4)" = "$(cut -d, -f3-4 <<<"$playing_editor")" ] \
        || fail "window and editor are not back at their size: $(reported window), $(reported editor)"
    [ -z "$(reported noticeBar)" ] || fail "the bar still shows at $(reported noticeBar)"
    screenshot back

    record 4 again.wav
    sleep 1
    # Held as long as a note of the passage: the measured second is all sustain.
    send "on 67 100"
    sleep 1.2
    send "off 67"
    probe again.wav 392.438

    kill -TERM "$APP_PID"
    wait_quit 10
}

scenario_outputs_disconnected() {
    start_all "$OUT/home"
    until_true 10 connected "$NAME:out_2" system:playback_2 || fail "the outputs are not connected"
    take_report
    [ -z "$(reported notice)" ] || fail "a notice shows while the device plays: $(reported notice)"

    # Another program (a patchbay) takes the instrument's outputs away: JACK's device
    # then plays to none.
    jack_disconnect "$NAME:out_1" system:playback_1
    jack_disconnect "$NAME:out_2" system:playback_2
    until_true 5 notice_is "$NO_OUTPUTS_NOTICE" || fail "the window does not say that nothing sounds: '$(reported notice)'"
    [ "$(reported devicePlaying)" = 1 ] || fail "the device stopped"
    bar_above_editor 1
    screenshot no_outputs

    # Choosing the outputs again (the settings dialog's channel list) plays again.
    send "outputs 1 2"
    until_true 10 connected "$NAME:out_1" system:playback_1 || fail "the outputs were not connected again"
    until_true 5 notice_is "" || fail "the notice stays while the device plays: '$(reported notice)'"

    kill -TERM "$APP_PID"
    wait_quit 10
}

scenario_no_audio_device_at_start() {
    start_x
    # No JACK server of this name, none started on demand, and no ALSA device here.
    export JACK_DEFAULT_SERVER="santoor-e2e-none-$$" JACK_NO_START_SERVER=1
    start_app "$OUT/home"
    wait_window
    until_true 5 notice_is "$NO_DEVICE_NOTICE" || fail "the window does not say that nothing sounds: '$(reported notice)'"
    screenshot no_device
    [ -z "$(reported device)" ] || fail "a device was found: $(reported device)"
    bar_above_editor 1
    editor_at_its_size

    # The editor changing its own height (the keyboard hidden) keeps the bar above it.
    click_design "$(reported editor)" 36 639   # the keyboard button
    until_true 5 editor_height_is 531 || fail "the keyboard did not hide: $(reported editor)"
    bar_above_editor 1
    screenshot no_device_no_keys

    kill -TERM "$APP_PID"
    wait_quit 10
}

# audio_setup HOME: the stored device set-up, on one line.
audio_setup() {
    tr -d '\n' <"$(settings_file "$1")" | sed -n 's/.*<VALUE name="audioSetup">[[:space:]]*\(<DEVICESETUP[^>]*>\).*/\1/p'
}

scenario_garbage_output_channels() {
    start_x
    start_jack
    local home="$OUT/home"
    mkdir -p "$home/.config"
    # The JACK device's set-up as JUCE stores it, with a damaged channel list.
    cat >"$(settings_file "$home")" <<'SETTINGS'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000.0" audioDeviceOutChans="zz"/>
  </VALUE>
</PROPERTIES>
SETTINGS

    start_app "$home"
    wait_window
    take_report
    [ "$(reported device)" = system ] && [ "$(reported devicePlaying)" = 1 ] \
        || fail "the stored device is not playing: $(tr '\n' ' ' <"$REPORT")"
    [ "$(reported outputChannels)" = 11 ] || fail "the device plays to the outputs '$(reported outputChannels)', not to its first two"
    until_true 10 connected "$NAME:out_1" system:playback_1 || fail "the outputs are not connected to the system's"
    connected "$NAME:out_2" system:playback_2 || fail "the second output is not connected to the system's"
    [ -z "$(reported notice)" ] || fail "a notice shows while the device plays: $(reported notice)"

    record 4 defaults.wav
    sleep 1
    # Held as long as a note of the passage: the measured second is all sustain.
    send "on 67 100"
    sleep 1.2
    send "off 67"
    probe defaults.wav 392.438

    kill -TERM "$APP_PID"
    wait_quit 10
    local stored
    stored=$(audio_setup "$home")
    log "stored: $stored"
    [ -n "$stored" ] || fail "no device set-up was stored"
    # The defaults (no channel list), or a list that names an output.
    if [[ $stored == *audioDeviceOutChans=* ]]; then
        [[ $stored =~ audioDeviceOutChans=\"[01]*1[01]*\" ]] || fail "the set-up was stored back with no outputs: $stored"
    fi

    # The next start plays to them as well.
    start_app "$home"
    wait_window
    take_report
    [ "$(reported outputChannels)" = 11 ] && [ "$(reported devicePlaying)" = 1 ] \
        || fail "after a restart: $(tr '\n' ' ' <"$REPORT")"
    kill -TERM "$APP_PID"
    wait_quit 10
}

scenario_settings_notice() {
    local text="The settings could not be read. They were moved to ~/.config/Vellamor Santoor.settings.unreadable and the defaults apply."
    start_all "$OUT/home" LYRELLE_TEST_SETTINGS_NOTICE="$text"
    until_true 5 notice_is "$text" || fail "the notice does not show: '$(reported notice)'"
    screenshot notice
    bar_above_editor 1
    editor_at_its_size

    # Dragged larger with the bar shown (high on the screen, so that all of it shows),
    # the editor takes the new size in its own proportions, under the bar.
    xdotool windowmove "$WINDOW" 100 10
    until_true 5 at_position 100,10 || fail "the window did not move"
    drag_resize_corner 100
    until_true 5 editor_width_is 900 || fail "the editor did not grow: $(reported editor)"
    take_report
    [ "$(reported editor | cut -d, -f3-4)" = 900,684 ] || fail "the editor is not 900 x 684: $(reported editor)"
    [ "$(reported uiScale)" = 0.900 ] || fail "the scale is $(reported uiScale)"
    bar_above_editor 1
    screenshot notice_larger

    local with_notice dismiss_x dismiss_y w h
    with_notice=$(window_height)
    IFS=, read -r dismiss_x dismiss_y w h <<<"$(reported noticeDismiss)"
    [ -n "$h" ] || fail "the notice has no x"

    xdotool mousemove $((dismiss_x + w / 2)) $((dismiss_y + h / 2)) click 1
    until_true 5 notice_is "" || fail "the notice stays after a click on its x: '$(reported notice)'"
    screenshot dismissed
    [ "$(reported editor | cut -d, -f3-4)" = 900,684 ] || fail "the editor changed size with the bar: $(reported editor)"
    [ "$(window_height)" -eq $((with_notice - NOTICE_LINE_HEIGHT)) ] \
        || fail "the window did not give back the bar's height: $with_notice, then $(reported window)"
    [[ "$(reported focus)" == *EditorContent* ]] || fail "the keyboard focus is on $(reported focus)"

    kill -TERM "$APP_PID"
    wait_quit 10
}

#-------------------------------------------------------------------------------
# The settings file
#
# Each case starts in a HOME of its own. File modes mean nothing to the superuser:
# the cases about them run the application as an unprivileged user (made here
# when the harness runs as root).

# As an unprivileged user when the harness runs as root (as any other user, as
# that user), with no JACK server of that user's: no audio device.
as_unprivileged_user() {
    [ "$(id -u)" -eq 0 ] || return 0
    use_unprivileged_user
    export JACK_NO_START_SERVER=1
    chmod a+rx "$OUT"
}

# owned_home NAME: CASE_HOME, a HOME for a case, owned by the user the
# application runs as, where its reports go too.
CASE_HOME=""
owned_home() {
    CASE_HOME="$OUT/$1"
    mkdir -p "$CASE_HOME/.config"
    [ -z "$APP_USER" ] || chown -R "$APP_USER:" "$CASE_HOME"
    REPORTS="$CASE_HOME"
}

# write_settings FILE [VALUE_LINES]: a settings file as JUCE writes it, with the
# window at 100,50 and these further VALUE lines.
write_settings() {
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '' '<PROPERTIES>' \
        '  <VALUE name="shouldMuteInput" val="1"/>' '  <VALUE name="windowX" val="100"/>' \
        '  <VALUE name="windowY" val="50"/>' "${2:-}" '</PROPERTIES>' >"$1"
}

file_mode() { stat -c %a "$1"; }

# move_window X,Y: moves the window there and waits until the application knows.
app_window_at() { take_report; [ "$(reported window | cut -d, -f1-2)" = "$1" ]; }
move_window() {
    xdotool windowmove "$WINDOW" "${1%,*}" "${1#*,}"
    until_true 5 app_window_at "$1" || fail "the window did not move: $(reported window)"
}

# The one file beside the settings file that a file moved aside became.
moved_aside() {
    local found=("$1/.config/$NAME.settings.unreadable-"*)
    [ ${#found[@]} -eq 1 ] && [ -e "${found[0]}" ] || return 1
    echo "${found[0]}"
}

centred() {
    IFS=, read -r x y w h <<<"$(geometry "$WINDOW")"
    local cx=$((x + w / 2)) cy=$((y + h / 2))
    [ $cx -ge 630 ] && [ $cx -le 650 ] && [ $cy -ge 390 ] && [ $cy -le 410 ]
}

# starts_with_defaults_after HOME ORIGINAL_COPY: the application, started on a
# settings file it cannot use (saved beforehand as ORIGINAL_COPY), shows its
# window with the defaults, has moved the file aside unchanged and said where,
# and at its quit writes a new file of its own, leaving the old one be.
starts_with_defaults_after() {
    local home=$1 original=$2 settings
    settings="$(settings_file "$home")"
    start_app "$home"
    wait_window
    centred || fail "the window is not centred as by default: $(geometry "$WINDOW")"
    take_report
    [ "$(reported preset)" = factory/Concert ] && [ "$(reported presetDirty)" = 0 ] \
        || fail "not the start-up preset: $(reported preset) $(reported presetDirty)"

    local aside
    aside="$(moved_aside "$home")" || fail "the settings file was not moved aside: $(ls -a "$home/.config")"
    if [ -p "$original" ]; then
        [ -p "$aside" ] || fail "what was moved aside is no longer the pipe"
    else
        cmp -s "$aside" "$original" || fail "the file moved aside is not the original"
    fi
    grep -qF "moved to ~/${aside#"$home"/}" "$OUT/app.log" || fail "the application did not say where the file went"
    [ ! -e "$settings" ] || fail "a settings file is at the old place before any change"

    kill -TERM "$APP_PID"
    wait_quit 10
    [ -n "$(setting "$home" filterState)" ] || fail "no state was stored in a new settings file"
    if [ ! -p "$original" ]; then
        cmp -s "$aside" "$original" || fail "the file moved aside changed at the quit"
    fi
    log "moved aside to ${aside##*/}; a new file written at the quit"
}

scenario_settings_unreadable() {
    start_x
    as_unprivileged_user
    local case home settings
    for case in mode-000 root-owned-0600; do
        owned_home "$case"
        home=$CASE_HOME
        settings="$(settings_file "$home")"
        write_settings "$settings"
        case $case in
            mode-000) [ -z "$APP_USER" ] || chown "$APP_USER:" "$settings"; chmod 000 "$settings" ;;
            root-owned-0600) chown 0:0 "$settings"; chmod 600 "$settings" ;;
        esac
        cp -p "$settings" "$OUT/$case.original"
        log "case $case"
        starts_with_defaults_after "$home" "$OUT/$case.original"
    done

    # Where it cannot be moved aside either, it is left as it was and nothing is written.
    owned_home read-only-folder
    home=$CASE_HOME
    settings="$(settings_file "$home")"
    write_settings "$settings"
    chmod 000 "$settings"
    chmod 555 "$home/.config"
    cp -p "$settings" "$OUT/read-only-folder.original"
    log "case read-only-folder"
    start_app "$home"
    wait_window
    centred || fail "the window is not centred as by default: $(geometry "$WINDOW")"
    grep -qF "$settings could not be read nor moved aside" "$OUT/app.log" || fail "the application did not say so"
    move_window 200,60
    kill -TERM "$APP_PID"
    wait_quit 10
    cmp -s "$settings" "$OUT/read-only-folder.original" && [ "$(file_mode "$settings")" = 0 ] \
        || fail "the settings file was changed"
    [ "$(ls -A "$home/.config" | wc -l)" -eq 1 ] || fail "something was written beside it: $(ls -A "$home/.config")"
}

scenario_settings_unparseable() {
    start_x
    start_jack
    local case home settings
    for case in truncated doctype-entity-loop; do
        owned_home "$case"
        home=$CASE_HOME
        settings="$(settings_file "$home")"
        case $case in
            truncated) write_settings "$settings"; truncate -s 150 "$settings" ;;
            doctype-entity-loop)
                write_settings "$OUT/full"
                { echo '<?xml version="1.0" encoding="UTF-8"?>'
                  echo '<!DOCTYPE PROPERTIES [ <!ENTITY a "&a;&a;"> ]>'
                  tail -n +3 "$OUT/full" | sed 's/val="100"/val="\&a;"/'; } >"$settings" ;;
        esac
        cp "$settings" "$OUT/$case.original"
        log "case $case"
        starts_with_defaults_after "$home" "$OUT/$case.original"
    done
}

# Both hung the start for good (no window, SIGTERM ignored) and, holding the
# single-instance lock, sent every later launch away.
scenario_settings_hang() {
    start_x
    start_jack
    local case home settings
    for case in instruction-then-text fifo; do
        owned_home "$case"
        home=$CASE_HOME
        settings="$(settings_file "$home")"
        case $case in
            instruction-then-text) write_settings "$settings" '  <VALUE name="audioSetup"><?pi x?>text</VALUE>' ;;
            fifo) mkfifo "$settings" ;;
        esac
        cp -a "$settings" "$OUT/$case.original"
        log "case $case"
        starts_with_defaults_after "$home" "$OUT/$case.original"
    done
}

# JUCE's holder allocated what the state's size prefix said: std::bad_alloc at
# every start. The state is refused; the other keys are kept.
scenario_settings_bad_state_prefix() {
    start_x
    start_jack
    local prefix home settings
    for prefix in -13 3000000000; do
        owned_home "prefix$prefix"
        home=$CASE_HOME
        settings="$(settings_file "$home")"
        write_settings "$settings" "  <VALUE name=\"filterState\" val=\"$prefix.VMjLgnJ....O+fWarAhckI2bo8la8\"/>"
        cp "$settings" "$OUT/prefix$prefix.original"
        log "case prefix $prefix"
        start_app "$home"
        wait_window
        [ "$(geometry "$WINDOW" | cut -d, -f1-2)" = 100,50 ] || fail "the window is not where the settings say: $(geometry "$WINDOW")"
        take_report
        [ "$(reported preset)" = factory/Concert ] || fail "not the start-up preset: $(reported preset)"
        cmp -s "$settings" "$OUT/prefix$prefix.original" || fail "the settings file changed at the start"
        [ -z "$(ls "$home/.config" | grep unreadable)" ] || fail "a file with a refused state was moved aside"
        kill -TERM "$APP_PID"
        wait_quit 10
        [ "$(setting "$home" windowX),$(setting "$home" windowY)" = 100,50 ] || fail "the window's place was lost"
        [[ "$(setting "$home" filterState)" =~ ^[0-9]+\. ]] || fail "no sound state was stored at the quit"
    done
}

# 40 000 levels overflowed the stack at every start; 5 000 to 20 000 made the
# first quit write one indent per level (36 KB grew to 50 MB, 141 KB to 800 MB).
scenario_settings_deep_nesting() {
    start_x
    start_jack
    local depth home settings size
    for depth in 40000 5000 20000; do
        owned_home "depth$depth"
        home=$CASE_HOME
        settings="$(settings_file "$home")"
        write_settings "$settings" "  <VALUE name=\"audioSetup\">$(printf '<a>%.0s' $(seq $depth))$(printf '</a>%.0s' $(seq $depth))</VALUE>"
        cp "$settings" "$OUT/depth$depth.original"
        log "case $depth levels ($(stat -c %s "$settings") bytes)"
        starts_with_defaults_after "$home" "$OUT/depth$depth.original"
        size=$(stat -c %s "$settings")
        log "the new settings file: $size bytes"
        [ "$size" -lt 20000 ] || fail "the settings file grew to $size bytes"
    done
}

# A dotfile manager's link: written through to its target, and still a link.
scenario_settings_symlink() {
    start_x
    start_jack
    local home target link
    owned_home home
    home=$CASE_HOME
    target="$home/dotfiles/santoor.settings"
    link="$(settings_file "$home")"
    mkdir -p "$home/dotfiles"
    write_settings "$target"
    ln -s ../dotfiles/santoor.settings "$link"
    start_app "$home"
    wait_window
    [ "$(geometry "$WINDOW" | cut -d, -f1-2)" = 100,50 ] || fail "the settings were not read through the link"
    move_window 200,60
    kill -TERM "$APP_PID"
    wait_quit 10
    [ -L "$link" ] || fail "the link was replaced by a file"
    [ "$(readlink "$link")" = ../dotfiles/santoor.settings ] || fail "the link points elsewhere: $(readlink "$link")"
    grep -q 'name="windowX" val="200"' "$target" || fail "the link's target was not written"
    [ -n "$(grep filterState "$target")" ] || fail "no state was stored in the link's target"
}

# Read, used, and left as it was, with its mode.
scenario_settings_read_only() {
    start_x
    as_unprivileged_user
    local home settings
    owned_home home
    home=$CASE_HOME
    settings="$(settings_file "$home")"
    write_settings "$settings"
    chmod 444 "$settings"
    [ -z "$APP_USER" ] || chown "$APP_USER:" "$settings"
    cp -p "$settings" "$OUT/original"
    start_app "$home"
    wait_window
    [ "$(geometry "$WINDOW" | cut -d, -f1-2)" = 100,50 ] || fail "the read-only settings were not read"
    move_window 200,60
    kill -TERM "$APP_PID"
    wait_quit 10
    cmp -s "$settings" "$OUT/original" || fail "the read-only settings file was rewritten"
    [ "$(file_mode "$settings")" = 444 ] || fail "the settings file's mode is now $(file_mode "$settings")"
    [ -z "$(ls -A "$home/.config" | grep -v -e '\.settings$' -e '\.lock$' -e '\.pipe$')" ] \
        || fail "something was left beside the settings: $(ls -A "$home/.config")"
}

# Not a test: CPU and memory of the running application, idle with its window
# open and while a passage plays over the MIDI road.
cpu_share() { # cpu_share CPU_BEFORE WALL_BEFORE: percent of one core since then
    awk -v c0="$1" -v t0="$2" -v c1="$(cpu_seconds "$APP_PID")" -v t1="$(date +%s.%N)" \
        'BEGIN { printf "%.1f %% of one core over %.1f s", (c1 - c0) / (t1 - t0) * 100, t1 - t0 }'
}

# thread name and CPU seconds of each of the application's threads
thread_times() {
    local task
    for task in /proc/"$APP_PID"/task/*; do
        local name
        name=$(cat "$task/comm")
        [ "${task##*/}" = "$APP_PID" ] && name="$name (main)"
        awk -v hz="$(getconf CLK_TCK)" -v name="$name" '{ print name "\t" ($14 + $15) / hz }' "$task/stat"
    done
}

# thread_shares BEFORE_FILE SECONDS: the busiest threads since then
thread_shares() {
    thread_times | awk -F '\t' -v seconds="$2" 'NR == FNR { before[$1] += $2; next } { now[$1] += $2 }
        END { for (n in now) if (now[n] - before[n] > 0) printf "    %5.1f %%  %s\n", (now[n] - before[n]) / seconds * 100, n }' \
        "$1" - | sort -rn
}

scenario_measure() {
    start_all "$OUT/home"
    sleep 3
    local c t round note
    c=$(cpu_seconds "$APP_PID"); t=$(date +%s.%N)
    thread_times >"$OUT/threads.txt"
    sleep 10
    log "idle, window open: $(cpu_share "$c" "$t")"
    thread_shares "$OUT/threads.txt" 10
    c=$(cpu_seconds "$APP_PID"); t=$(date +%s.%N)
    thread_times >"$OUT/threads.txt"
    for round in 1 2; do
        for note in 55 60 62 64 67 69 72 74 76 79 81 84; do
            send "on $note 90"; sleep 0.25; send "off $note"; sleep 0.17
        done
    done
    log "playing a passage: $(cpu_share "$c" "$t")"
    thread_shares "$OUT/threads.txt" "$(awk -v t="$t" -v now="$(date +%s.%N)" 'BEGIN { print now - t }')"
    log "memory: $(awk '/VmRSS|VmHWM/ { printf "%s %s %s  ", $1, $2, $3 }' "/proc/$APP_PID/status")"
    kill -TERM "$APP_PID"
    wait_quit 10
}

declare -F "scenario_$SCENARIO" >/dev/null || fail "no scenario $SCENARIO"
log "scenario $SCENARIO"
"scenario_$SCENARIO"
log "PASS $SCENARIO"
