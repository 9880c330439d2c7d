#!/usr/bin/env bash
# Shared by the build and test scripts: where the build lives, how it is
# configured and how the tests run. Sourced, not run.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${MIRROWEN_BUILD_DIR:-$root/build}"
jobs="$(nproc)"
# Also what JUCE's configure step uses when it builds its helper tool.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
# A compiler cache, where there is one, hashes paths relative to the
# checkout, so that another clone or build folder can reuse what this one
# compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR-$root}"
# Room for every build of a test run (the release's objects carry their debug
# information), so that a later stage is served what an earlier compiled.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-25G}"

configure() {
    local launcher=()
    command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@"
}

# The sanitizer build (clang, with the state fuzzer), shared by
# scripts/sanitize.sh and scripts/fuzz.sh so that JUCE is compiled once.
configure_sanitized() {
    build_dir="${MIRROWEN_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
    CC=clang CXX=clang++ configure -DCMAKE_BUILD_TYPE=Debug \
        -DMIRROWEN_SANITIZE=address,undefined -DMIRROWEN_FUZZ=ON "$@"
}

# Runs a command on a virtual X display of its own. -noreset: by default the
# server resets each time its last client disconnects, and drops a client
# that connects in that moment, so a test opening the display while another
# closes the only connection would find no display.
on_virtual_display() {
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
}

# Window tests need an X display; give them a virtual one when there is none.
# The tests that skip themselves (the AVX-512 fold on a processor without
# it, say) are noted as skips; ctest names them among those that did not run.
run_tests() {
    (
        cd "$build_dir"
        local display=() line
        [[ -n "${DISPLAY:-}" ]] || display=(on_virtual_display)
        "${display[@]}" ctest --output-on-failure -j "$jobs" "$@" | while IFS= read -r line || [[ -n "$line" ]]; do
            echo "$line"
            if [[ "$line" =~ ^[[:space:]]*[0-9]+\ -\ (.+)\ \(Skipped\)$ ]]; then
                note_skipped "test ${BASH_REMATCH[1]}"
            fi
        done
        exit "${PIPESTATUS[0]}"
    )
}

# Wine's 64-bit loader: Debian keeps it out of PATH.
wine_launcher() {
    local candidate
    for candidate in "$(command -v wine64 || true)" "$(command -v wine || true)" /usr/lib/wine/wine64 /usr/lib64/wine/wine64; do
        if [[ -n "$candidate" && -x "$candidate" ]]; then
            echo "$candidate"
            return
        fi
    done
    echo "no Wine loader found (is wine64 installed?)" >&2
    return 1
}

# What ships is built with the release's settings (scripts/package.sh), and
# the native, Windows and ARM builds always take them, so that their tests
# test the very objects that ship, and the release's builds of those are
# served from the compiler cache. For the plug-in's code, the JUCE it
# compiles and the CLAP wrapper (MIRROWEN_RELEASE_FLAGS): debug information,
# kept in the release's symbols, and the checkout's path mapped away; for
# the linker of Linux modules, relocations read-only once loaded. GCC would
# name a header reached through "../" from JUCE's (system) include folders
# by its real path where that is shorter, which it is only in a checkout of
# a short path: -fno-canonical-system-headers keeps the name the same in any
# folder.
# The symbols give each address its function and line; variables' locations
# in the optimised code are not tracked, which costs a fifth of the compile.
release_flags="-g -fno-var-tracking-assignments -ffile-prefix-map=$root=. -fno-canonical-system-headers"
linux_release_options=("-DMIRROWEN_RELEASE_FLAGS=$release_flags -D_FORTIFY_SOURCE=2"
                       "-DCMAKE_MODULE_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now")

release_date() {
    if [[ "$(git -C "$root" rev-parse --show-toplevel 2> /dev/null)" == "$root" ]]; then
        git -C "$root" log -1 --format=%ct
    else
        local commit date
        read -r commit date < "$root/packaging/source-commit"
        echo "$date"
    fi
}

# configure_release CONFIGURE-FUNCTION ARGUMENTS...: configures with the
# release's settings, and sets what its builds compile in: the commit's time
# as the date the compilers write in, and the compiler cache, which every
# release build goes through. The cache hands the compiler paths relative to
# the checkout, so that what it writes is the same in any folder of any
# checkout of the commit, and what one build folder compiled serves another
# (the working folder, which the debug information names, is mapped away).
# The cache also tells compiles apart by their locale, which scripts/package.sh
# sets for its archives: every release build takes the same one.
configure_release() {
    if ! command -v ccache > /dev/null; then
        echo "$(basename "$0"): the release's builds compile through ccache (scripts/setup.sh installs it)" >&2
        exit 1
    fi

    SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(release_date)}"
    export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8 CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    unset CCACHE_DISABLE
    "$@" -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS=
}

# The native build in build/ (or MIRROWEN_BUILD_DIR), for every script that
# uses it: the release's settings too, so that what scripts/build.sh installs
# and the plain suite tests are the objects that ship, and the release's
# build is served what this one compiled.
configure_native() {
    configure_release configure "${linux_release_options[@]}" "$@"
}

# The Windows build's own quiet Wine prefix, for everything that runs the
# built programs.
windows_build_dir="${MIRROWEN_WINDOWS_BUILD_DIR:-$root/build-windows}"
use_windows_wine() {
    export WINEPREFIX="${WINEPREFIX:-$windows_build_dir/wine}" WINEDEBUG="${WINEDEBUG:--all}"
    # Wine makes the prefix, but not the folders above it.
    mkdir -p "$(dirname "$WINEPREFIX")"
    # No Mono or Gecko: nothing here needs .NET or a browser, and asking
    # for them would stall a fresh prefix.
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
}

# The Windows cross-build in build-windows (or MIRROWEN_WINDOWS_BUILD_DIR).
configure_windows() {
    build_dir="$windows_build_dir"
    use_windows_wine
    configure_release configure -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
        -DMIRROWEN_WINE="$(wine_launcher)" "-DMIRROWEN_RELEASE_FLAGS=$release_flags" "$@"
}

# The 64-bit ARM Linux cross-build in build-arm64 (or
# MIRROWEN_ARM64_BUILD_DIR); what it builds runs under qemu-user.
arm64_build_dir="${MIRROWEN_ARM64_BUILD_DIR:-$root/build-arm64}"
configure_arm64() {
    build_dir="$arm64_build_dir"
    configure_release configure -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux-gnu.cmake" \
        "${linux_release_options[@]}" "$@"
}

# A stage whose inputs are missing: under CI it fails, naming them; elsewhere
# it says why it skipped.
require_or_skip() {
    local stage="$1" why="$2"

    if [[ "${CI:-}" == true ]]; then
        echo "FAILED: $stage stage: $why" >&2
        exit 1
    fi

    echo "$stage stage: skipped, as $why"
    note_skipped "$stage"
}

# Skips are announced deep in a long log, some by child processes: each one
# is also noted in the file MIRROWEN_SKIPPED names, if any, so that
# scripts/test.sh can list them in its last line.
note_skipped() {
    [[ -z "${MIRROWEN_SKIPPED:-}" ]] || echo "$1" >> "$MIRROWEN_SKIPPED"
}

# A script's arguments, checked before it does anything: --help prints its
# usage (the script's usage function) and exits; an option it does not
# know, or more than MAX arguments, is refused.
#   expect_arguments MAX "$@"
expect_arguments() {
    local max="$1" argument
    shift

    for argument in "$@"; do
        case "$argument" in
            -h|--help) usage; exit 0 ;;
            -*) refuse "unknown option '$argument'" ;;
        esac
    done

    (( $# <= max )) || refuse "too many arguments"
}

# The reason and the usage on stderr, exit 2.
refuse() {
    echo "$(basename "$0"): $1" >&2
    usage >&2
    exit 2
}

# Run rather than sourced, it only says what it is for.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    usage() {
        cat <<'USAGE'
usage: common.sh --help
The settings and functions the other scripts of this folder share: where
each build lives, how it is configured (the release's settings among them)
and how its tests run. Those scripts source it,
  source "$(dirname "$0")/common.sh"
and it does nothing when run.
USAGE
    }

    expect_arguments 0 "$@"
    refuse "it is sourced by the other scripts, not run"
fi
