#!/usr/bin/env bash
# Sets up, builds everything and runs the whole test suite.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"
configure -DMIRROWEN_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"

# Window tests need an X display; give them a virtual one when there is none.
cd "$build_dir"
if [[ -z "${DISPLAY:-}" ]]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs"
else
    ctest --output-on-failure -j "$jobs"
fi
