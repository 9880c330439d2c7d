#!/usr/bin/env bash
# Runs the plug-in world's own checkers on a built bundle. The VST3
# validator and pluginval are prebuilt, as no package carries them;
# lv2_validate comes with Debian's lv2-dev (scripts/setup.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() {
    cat <<'USAGE'
usage: check-plugin.sh [--no-gui|--windows|--arm64] BUNDLE
Runs the plug-in world's checkers on a built bundle:
  BUNDLE            Steinberg's VST3 validator (extensive), then pluginval at
                    strictness 10, headless and then with its editor tests
                    on a virtual display (xvfb-run)
  --no-gui BUNDLE   the validator and headless pluginval only
  --windows BUNDLE  the Windows validator under Wine, on a cross-built bundle,
                    in the Windows build's prefix (or WINEPREFIX)
  --arm64 BUNDLE    the aarch64 validator and headless pluginval under
                    qemu-user, on a 64-bit ARM bundle
An LV2 bundle (BUNDLE.lv2) gets lv2_validate on its TTL files in place of the
VST3 validator. The checkers come from ../shared/tools beside the checkout,
or the folder MIRROWEN_TOOLS names (linux/, linux-aarch64/: vst3-validator and
pluginval; windows/vst3-validator.exe); one that is not there is skipped, or fails the
run under CI=true. MIRROWEN_PLUGINVAL_SEED sets pluginval's seed. Any
failure but the one the validator is meant to find fails the run; each full
log is kept in checker-logs/<bundle> in the build's artefact folder.
USAGE
}

mode=all
case "${1:-}" in
    -h|--help) usage; exit 0 ;;
    --no-gui|--windows|--arm64) mode="${1#--}"; shift ;;
esac

expect_arguments 1 "$@"
(( $# == 1 )) || refuse "no bundle named"

bundle="$(realpath "$1")"
tools="${MIRROWEN_TOOLS:-$root/../shared/tools}"

[[ -d "$bundle" ]] || { echo "check-plugin.sh: no bundle at $bundle" >&2; exit 2; }
# Not beside the bundle: hosts take every folder there for a bundle of theirs.
logs="$(dirname "$(dirname "$bundle")")/checker-logs/$(basename "$bundle")"
mkdir -p "$logs"

# The one failure the validator is meant to find: Mirrowen's single program
# has no name, by design.
expected_error="Programlist 000->Program 000: has no name"

failures=0

# True if the prebuilt checker is there; else says where to get it (or fails
# under CI=true) and is false.
have_checker() {
    local file="$tools/$1" name="$2" where="$3"
    [[ -x "$file" || ( "$file" == *.exe && -f "$file" ) ]] && return 0
    require_or_skip "$name" "$file is missing: build it from $where, or name its folder in MIRROWEN_TOOLS"
    return 1
}

vst3_validator_source="Steinberg's VST3 SDK (github.com/steinbergmedia/vst3sdk, its validator target)"
pluginval_source="Tracktion's pluginval (github.com/Tracktion/pluginval)"

# Prints the checker's failing lines, each with the test it belongs to, and
# its last lines; the run fails once every checker has run.
fail_check() {
    local checker="$1" log="$2" why="$3"
    echo "FAILED: $checker on $bundle: $why"
    echo "---- failures, by test (whole log: $log)"
    awk '{ sub (/\r$/, "") }
         /^Starting tests in: / { test = substr($0, 20); running = test }
         /^Completed tests in / { test = running = "" }
         /^\[[^]]+\]$/ && !/Succeeded|Failed/ { test = $0; running = test }
         /^\[(Succeeded|XXXXXXX Failed)\]$/ { running = "" }
         /ERROR|!!!|FAILED|Failed\]|\*\*\* |^error: / { print (test == "" ? "" : test ": ") $0 }
         END { if (running != "") print running ": never completed; the checker died in it" }' "$log" | head -n 60
    echo "---- last lines"
    tail -n 20 "$log"
    failures=$((failures + 1))
}

vst3_validator() {
    local checker="$1" log="$logs/$2.log"
    shift 2
    echo "== $checker: $bundle"
    local status=0
    "$@" > "$log" 2>&1 || status=$?

    local result errors
    result="$(grep -E 'Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n 1 || true)"
    errors="$(grep -E 'ERROR:' "$log" || true)"

    local failed
    failed="$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<< "$result")"

    # 255 is the validator's own word for "some tests failed"; anything else
    # but 0 means it died.
    if (( status != 0 && status != 255 )); then
        fail_check "$checker" "$log" "it died with status $status"
    elif [[ -z "$result" ]]; then
        fail_check "$checker" "$log" "no result line (status $status)"
    elif [[ "$failed" != 1 || "$(grep -c . <<< "$errors")" != 1 || "$errors" != *"$expected_error"* ]]; then
        fail_check "$checker" "$log" "$failed tests failed; only \"$expected_error\" is expected"
    else
        echo "$checker: $result (the one failure is \"$expected_error\", as intended)"
    fi
}

# lv2_validate runs sord_validate on the bundle's TTL files together with the
# specifications' own, and ends with "Found N errors among ...": only that
# line says the bundle passed.
lv2_validator() {
    local log="$logs/lv2-validate.log"
    echo "== lv2_validate: $bundle"

    if ! command -v lv2_validate > /dev/null || ! command -v sord_validate > /dev/null; then
        fail_check "lv2_validate" /dev/null "lv2_validate or sord_validate is not installed (scripts/setup.sh)"
        return
    fi

    local status=0
    lv2_validate "$bundle"/*.ttl > "$log" 2>&1 || status=$?

    local result
    result="$(grep -E '^Found [0-9]+ errors' "$log" | tail -n 1 || true)"

    if [[ -z "$result" ]]; then
        fail_check "lv2_validate" "$log" "no result line (status $status)"
    elif [[ "$result" != "Found 0 errors "* ]]; then
        fail_check "lv2_validate" "$log" "$result"
    elif (( status != 0 )); then
        fail_check "lv2_validate" "$log" "it died with status $status"
    else
        echo "lv2_validate: $result"
    fi
}

pluginval() {
    local checker="$1" log="$logs/$2.log"
    shift 2
    echo "== $checker: $bundle"
    local status=0
    # A fixed seed, so that a run that passed once passes again.
    "$@" --strictness-level 10 --random-seed "${MIRROWEN_PLUGINVAL_SEED:-20261214}" \
        --validate "$bundle" > "$log" 2>&1 || status=$?

    if (( status != 0 )); then
        fail_check "$checker" "$log" "exit status $status"
    elif ! grep -q '^SUCCESS' "$log"; then
        fail_check "$checker" "$log" "no SUCCESS line"
    else
        echo "$checker: SUCCESS at strictness 10"
    fi
}

case "$mode" in
    windows)
        use_windows_wine
        if have_checker windows/vst3-validator.exe "Windows VST3 validator" "$vst3_validator_source, built for Windows"; then
            vst3_validator "VST3 validator (Windows, under Wine)" vst3-validator-windows \
                "$(wine_launcher)" "$tools/windows/vst3-validator.exe" -e "Z:${bundle//\//\\}"
        fi
        ;;
    *)
        # The aarch64 checkers run under qemu-user, with / as their root.
        platform=linux target=() on=""
        if [[ "$mode" == arm64 ]]; then
            platform=linux-aarch64 target=(qemu-aarch64-static -L /) on=" (aarch64, under qemu)"
        fi

        if [[ "$bundle" == *.lv2 ]]; then
            lv2_validator
            # pluginval finds an LV2 by its URI, searching ~/.lv2 too, where
            # an installed copy (scripts/build.sh puts one there) would win
            # over the bundle under test: it runs with a home of its own.
            HOME="$(mktemp -d)"
            export HOME
            trap 'rm -rf "$HOME"' EXIT
        elif have_checker $platform/vst3-validator "VST3 validator$on" "$vst3_validator_source"; then
            vst3_validator "VST3 validator$on" vst3-validator-$platform "${target[@]}" "$tools/$platform/vst3-validator" -e "$bundle"
        fi

        if have_checker $platform/pluginval "pluginval$on" "$pluginval_source"; then
            pluginval "pluginval$on (headless)" pluginval-headless-$platform "${target[@]}" "$tools/$platform/pluginval" --skip-gui-tests

            if [[ "$mode" == all ]]; then
                pluginval "pluginval (with its editor tests)" pluginval-gui \
                    on_virtual_display "$tools/linux/pluginval"
            fi
        fi
        ;;
esac

if (( failures > 0 )); then
    echo "FAILED: $failures checker run(s) failed on $bundle"
    exit 1
fi
