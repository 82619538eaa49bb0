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

#-------------------------------------------------------------------------------
# JACK server

JACK_PID=""

start_jack() {
    export JACK_DEFAULT_SERVER="santoor-e2e-$$"
    JACK_NO_AUDIO_RESERVATION=1 jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r $RATE -p 256 -P 4 \
        >>"$OUT/jackd.log" 2>&1 &
    JACK_PID=$!
    BACKGROUND+=("$JACK_PID")
    jack_wait -w -t 10 >/dev/null || fail "the JACK server did not start"
    log "JACK server $JACK_DEFAULT_SERVER"
}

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

# The command that runs the application: as this user, or with AS_OWNER set by
# as_unprivileged_user, as that user.
AS_OWNER=()

# start_app HOME [VAR=value...]: starts the test build with its own command pipe.
start_app() {
    local home=$1
    shift
    mkdir -p "$home"
    COMMANDS="$home.commands"
    rm -f "$COMMANDS"
    mkfifo "$COMMANDS"
    if [ ${#AS_OWNER[@]} -gt 0 ]; then
        chown "$E2E_USER:" "$home" "$COMMANDS"
    fi
    "${AS_OWNER[@]}" env HOME="$home" LYRELLE_TEST_COMMANDS="$COMMANDS" "$@" "$E2E_APP" >>"$OUT/app.log" 2>&1 &
    APP_PID=$!
    BACKGROUND+=("$APP_PID")
    log "application started (pid $APP_PID)"
}

# The application's main window, once it shows.
app_window() {
    xdotool search --onlyvisible --name "^$NAME\$" 2>/dev/null | head -n 1
}

has_window() { [ -n "$(app_window)" ]; }

WINDOW=""
wait_window() {
    until_true 30 has_window || fail "the window did not appear"
    WINDOW=$(app_window)
    log "window $WINDOW: $(geometry "$WINDOW")"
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
    start_x
    start_jack
    local home="$OUT/home"
    start_app "$home"
    wait_window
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

    kill -TERM "$APP_PID"
    wait_quit 10
}

scenario_midi_plays_in_tune() {
    start_x
    start_jack
    start_app "$OUT/home"
    wait_window
    take_report
    [ "$(reported devicePlaying)" = 1 ] || fail "no device playing"

    record 8 midi.wav
    sleep 1
    play_passage
    probe midi.wav "${PASSAGE_HZ[@]}"

    kill -TERM "$APP_PID"
    wait_quit 10
}

# Leaves a changed instrument, quits it with QUIT (close or sigterm), starts it
# again and checks that everything came back.
quit_and_restore() {
    local quit=$1
    start_x
    start_jack
    local home="$OUT/home"
    start_app "$home"
    wait_window

    # The next preset, the keyboard hidden, a larger scale.
    take_report
    click_design "$(reported editor)" 640 30   # ">"
    click_design "$(reported editor)" 36 639   # the keyboard button
    until_true 5 editor_height_is 531 || fail "the keyboard did not hide: $(reported editor)"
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

menu_open() { xdotool search --onlyvisible --name '^menu$' >/dev/null; }
dialog_open() { xdotool search --onlyvisible --name '^Audio/MIDI Settings$' >/dev/null; }

scenario_quit_with_settings_dialog() {
    start_x
    start_jack
    local home="$OUT/home"
    start_app "$home"
    wait_window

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

scenario_second_launch() {
    start_x
    start_jack
    local home="$OUT/home"
    start_app "$home"
    wait_window
    local first_pid=$APP_PID first_window=$WINDOW

    # Another window over the instrument.
    IFS=, read -r x y w h <<<"$(geometry "$WINDOW")"
    "$E2E_XTOOL" cover "$x" "$y" "$w" "$h" >"$OUT/cover.txt" &
    BACKGROUND+=("$!")
    until_true 5 test -s "$OUT/cover.txt" || fail "no covering window"
    local cover
    cover=$(cat "$OUT/cover.txt")
    stacked_above "$cover" "$first_window" || fail "the covering window is not on top"

    local started=$SECONDS
    start_app "$home"
    wait_quit 5
    log "the second launch ended after $((SECONDS - started)) s"

    is_running "$first_pid" || fail "the first instance is gone"
    [ "$(xdotool search --onlyvisible --name "^$NAME\$" | wc -l)" -eq 1 ] || fail "a second window opened"
    until_true 5 stacked_above "$first_window" "$cover" || fail "the running window was not raised"
    [ "$(xdotool getwindowfocus)" = "$first_window" ] || fail "the raised window has not the keyboard focus"
    WINDOW=$first_window
    screenshot raised

    APP_PID=$first_pid
    kill -TERM "$APP_PID"
    wait_quit 10
}

scenario_stale_lock_after_kill() {
    start_x
    start_jack
    local home="$OUT/home"
    start_app "$home"
    wait_window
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
    start_x
    start_jack
    start_app "$OUT/home"
    wait_window

    send "on 60 100"
    sleep 0.3
    stop_jack
    log "JACK server stopped while a note played"
    sleep 2
    is_running "$APP_PID" || fail "the application ended with its audio server"
    take_report
    log "after the loss: device '$(reported device)', open $(reported deviceOpen), playing $(reported devicePlaying)"
    send "off 60"

    start_jack
    send "reselect"
    take_report
    [ "$(reported deviceOpen)" = 1 ] && [ "$(reported devicePlaying)" = 1 ] \
        || fail "choosing the device again did not open it: $(tr '\n' ' ' <"$REPORT")"
    until_true 10 connected "$NAME:out_1" system:playback_1 || fail "the outputs were not connected again"

    record 3 again.wav
    sleep 1
    send "on 67 100"
    sleep 0.8
    send "off 67"
    probe again.wav 392.438

    kill -TERM "$APP_PID"
    wait_quit 10
}

#-------------------------------------------------------------------------------
# The settings file
#
# Each case starts in a HOME of its own. File modes mean nothing to the superuser:
# the cases about them run the application as an unprivileged user (made here
# when the harness runs as root).

E2E_USER="${E2E_USER:-santoor-e2e}"

as_unprivileged_user() {
    [ "$(id -u)" -eq 0 ] || return 0
    if ! id -u "$E2E_USER" >/dev/null 2>&1; then
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$E2E_USER" \
            || id -u "$E2E_USER" >/dev/null 2>&1 || fail "could not make the user $E2E_USER"
    fi
    AS_OWNER=(setpriv --reuid="$E2E_USER" --regid="$E2E_USER" --init-groups --)
    # No JACK server of this user's: the application runs without an audio device.
    export JACK_NO_START_SERVER=1
    chmod a+rx "$OUT"
}

# owned_home NAME: CASE_HOME, a HOME for a case, owned by the user the
# application runs as, where its reports go too.
CASE_HOME=""
owned_home() {
    CASE_HOME="$OUT/$1"
    mkdir -p "$CASE_HOME/.config"
    if [ ${#AS_OWNER[@]} -gt 0 ]; then
        chown -R "$E2E_USER:" "$CASE_HOME"
    fi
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
    grep -qF "moved to $aside" "$OUT/app.log" || fail "the application did not say where the file went"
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
            mode-000) chown "${E2E_USER}:" "$settings"; chmod 000 "$settings" ;;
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
    [ ${#AS_OWNER[@]} -eq 0 ] || chown "$E2E_USER:" "$settings"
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
    start_x
    start_jack
    start_app "$OUT/home"
    wait_window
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
