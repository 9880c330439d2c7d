# Shared by the build and test scripts: where the build lives, how it is
# configured and how the tests run. Sourced, not run.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${MIRROWEN_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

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

# Window tests need an X display; give them a virtual one when there is none.
run_tests() {
    (
        cd "$build_dir"
        if [[ -z "${DISPLAY:-}" ]]; then
            xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" "$@"
        else
            ctest --output-on-failure -j "$jobs" "$@"
        fi
    )
}
