#!/usr/bin/env bash
# Runs the test suite with the plug-in, JUCE and every test built with
# sanitizers.
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() {
    cat <<'USAGE'
usage: sanitize.sh [address|thread]
Builds with clang and sanitizers and runs the tests, after installing clang
and its sanitizer runtimes (scripts/setup.sh sanitize, with sudo when not
run as root):
  address  AddressSanitizer (with LeakSanitizer) and UBSan, the whole suite,
           in build-sanitize/ (or MIRROWEN_SANITIZE_BUILD_DIR); the default
  thread   ThreadSanitizer, the concurrency tests of the message queue, the
           processor, the CLAP module and the LV2 bundle, in build-tsan/
ASAN_OPTIONS and UBSAN_OPTIONS, if set, are added to its own.
USAGE
}

expect_arguments 1 "$@"
sanitizer="${1:-address}"
[[ "$sanitizer" == address || "$sanitizer" == thread ]] || refuse "unknown sanitizer '$sanitizer'"

"$root/scripts/setup.sh" sanitize

# Reports with the whole stack, so a finding can be traced from the CI log.
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

case "$sanitizer" in
    address)
        configure_sanitized
        cmake --build "$build_dir" -j "$jobs"
        run_tests
        ;;
    thread)
        build_dir="$root/build-tsan"
        CC=clang CXX=clang++ configure -DCMAKE_BUILD_TYPE=Debug -DMIRROWEN_SANITIZE=thread
        cmake --build "$build_dir" --target mirrowen_concurrency_suite -j "$jobs"
        run_tests -R Concurrency
        ;;
esac
