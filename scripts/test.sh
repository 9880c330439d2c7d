#!/usr/bin/env bash
# Sets up, builds everything and runs the whole test suite: the plain
# Release build, then the same suite under AddressSanitizer and UBSan, the
# concurrency test under ThreadSanitizer, and a minute of fuzzing the state
# restore. MIRROWEN_QUICK=1 runs the plain suite only.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"
configure -DMIRROWEN_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"
run_tests

if [[ "${MIRROWEN_QUICK:-0}" != 1 ]]; then
    "$root/scripts/sanitize.sh" address
    "$root/scripts/sanitize.sh" thread
    "$root/scripts/fuzz.sh" "${MIRROWEN_FUZZ_SECONDS:-60}"
fi
