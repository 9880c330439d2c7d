#!/usr/bin/env bash
# Renders the editor, as the plug-in paints it, to docs/editor.png (or the
# path given). Run it again whenever the face changes.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh"
configure
cmake --build "$build_dir" --target mirrowen-editor-snapshot -j "$jobs"
"$build_dir/tools/editor-snapshot/mirrowen-editor-snapshot" "${1:-$root/docs/editor.png}"
