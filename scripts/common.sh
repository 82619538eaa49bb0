# Shared set-up for scripts/run and scripts/test: Debian packages, ccache, configure, build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${LYRELLE_BUILD_DIR:-$ROOT/build}"
JOBS="${LYRELLE_JOBS:-$(nproc)}"

BUILD_PACKAGES=(
    build-essential cmake pkg-config ccache
    juce-modules-source libgtest-dev
    libasound2-dev libjack-jackd2-dev
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libstk-dev clang libclang-rt-14-dev
)

# What the tests in real windows need beyond the build: an X server of their
# own (xvfb), keys and clicks (xdotool), screenshots (imagemagick's import) and
# window facts (x11-utils), and two window managers to run them under (icewm,
# openbox); the application's end-to-end tests also need a JACK server with a
# recorder (jackd2, jack-capture), and sox to read the recordings; the scenarios
# that need file modes in force make a user of their own (passwd's useradd) and
# run as it (util-linux's setpriv).
TEST_PACKAGES=(
    xvfb xdotool imagemagick x11-utils icewm openbox
    jackd2 jack-capture sox
    passwd util-linux
)

log() { printf '==> %s\n' "$*" >&2; }

# Installs whatever of the given Debian packages is missing (needs root).
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    log "installing Debian packages: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

setup_ccache() {
    # The cache lives outside the clone, so a fresh clone rebuilds from it.
    export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vellamor-santoor-ccache}"
    export CCACHE_BASEDIR="$ROOT"
    export CCACHE_SLOPPINESS="time_macros"
    export CCACHE_NOHASHDIR=1
    mkdir -p "$CCACHE_DIR"
    ccache --max-size=5G >/dev/null
}

# configure_and_build BUILD_DIR [extra cmake args...]; builds every default target,
# or only $BUILD_TARGET when that is set.
configure_and_build() {
    local dir="$1"; shift
    setup_ccache
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        log "configuring $dir"
        cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
    fi
    log "building $dir with $JOBS jobs"
    cmake --build "$dir" --parallel "$JOBS" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
}

# run_in_shards PROGRAM: runs a GoogleTest program as $JOBS processes, each on its
# share of the tests; prints a failing share's output and fails if any share fails.
run_in_shards() {
    local program="$1"
    local logs
    logs="$(mktemp -d)"
    local pids=()
    local i
    for ((i = 0; i < JOBS; ++i)); do
        GTEST_TOTAL_SHARDS="$JOBS" GTEST_SHARD_INDEX="$i" "$program" --gtest_brief=1 >"$logs/$i.log" 2>&1 &
        pids+=("$!")
    done
    local failed=0
    for ((i = 0; i < JOBS; ++i)); do
        if ! wait "${pids[$i]}"; then
            cat "$logs/$i.log" >&2
            failed=1
        fi
    done
    local total
    total="$(sed -n 's/^\[  \(PASSED\|SKIPPED\) *\] \([0-9]*\) tests*.*/\1 \2/p' "$logs"/*.log \
        | awk '{ n[$1] += $2 } END { printf "%d passed, %d skipped", n["PASSED"], n["SKIPPED"] }')"
    log "$(basename "$program") in $JOBS shards: $total"
    rm -rf "$logs"
    return "$failed"
}
