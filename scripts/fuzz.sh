#!/usr/bin/env bash
# Fuzzes restoring saved state, with libFuzzer targets built with clang in
# the sanitizer build. Each runs on a copy of its seeds and of the inputs
# that once broke it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() {
    cat <<'USAGE'
usage: fuzz.sh [SECONDS]
Fuzzes restoring saved state for SECONDS (default 60) in each of four ways,
as many at once as there are cores:
  state    the bytes go straight to the plug-in's setStateInformation
  module   to the built VST3 module's component and controller, as a host
           hands them back, through the framework's VST3 client
  clap     to the built CLAP module's state.load, in reads of sizes the
           input chooses, through the CLAP wrapper
  lv2      to the built LV2 bundle's state interface, as the property a host
           hands back, through the framework's LV2 client
Installs clang and libFuzzer (scripts/setup.sh fuzz, with sudo when not run
as root) and builds in build-sanitize/ (or MIRROWEN_SANITIZE_BUILD_DIR).
MIRROWEN_FUZZ_RUNS, MIRROWEN_MODULE_FUZZ_RUNS, MIRROWEN_CLAP_FUZZ_RUNS and
MIRROWEN_LV2_FUZZ_RUNS run that many inputs instead of SECONDS, and
MIRROWEN_FUZZ_SEED fixes the seed, to make a run repeatable. Exits non-zero
if any input crashes, hangs or breaks an invariant, keeping it as
build-sanitize/fuzz-<target>/crash-* (or timeout-*).
USAGE
}

expect_arguments 1 "$@"
seconds="${1:-60}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || refuse "SECONDS must be a whole number, 1 or more"

"$root/scripts/setup.sh" fuzz
configure_sanitized
cmake --build "$build_dir" --target mirrowen_state_fuzzer mirrowen_module_fuzzer mirrowen_clap_fuzzer \
    mirrowen_lv2_fuzzer -j "$jobs"

# The words a saved state is made of, so mutations produce plausible states
# rather than noise the envelope reader refuses at once.
state_words='"VC2!"
"\x56\x43\x32\x21"
"<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
"<MirrowenState>"
"</MirrowenState>"
"<PARAM"
"/>"
" id=\"gain\""
" id=\"bias\""
" id=\"mix\""
" id=\"output\""
" value=\""
"\""
"<!--"
"-->"
"<![CDATA["
"]]>"
"<!DOCTYPE"
"<!ENTITY"
"&amp;"
"&#"
"nan"
"inf"
"e-45"
"e+38"
"1e400"'

# The framework's record after the plug-in's state: its tag, the property it
# holds, and sizes that fit or lie.
client_words='"JUCEPrivateData"
"Bypass"
"\x00\x00\x00\x00\x00\x00\x00\x00"
"\xff\xff\xff\x7f\x00\x00\x00\x00"
"\x00\x00\x00\x80\x00\x00\x00\x00"
"\xff\xff\xff\xff\xff\xff\xff\xff"'

# The LV2 property is the state in the framework's base64, "<size>.<characters>":
# sizes that fit or lie, and the zero byte that closes a text.
lv2_words='"."
"0."
"1."
"-1."
"2147483647."
"4294967296."
"\x00"'

# run_fuzzer NAME RUNS WORDS: runs build-sanitize's mirrowen_NAME_fuzzer on
# tests/fuzz/NAME-seeds and NAME-crashes, RUNS inputs if RUNS is set, else
# for the given seconds.
run_fuzzer() {
    local name="$1" runs="$2" words="$3"
    local seeds="$root/tests/fuzz/$name-seeds" crashes="$root/tests/fuzz/$name-crashes"

    # A fixed seed and count make the run repeatable, as the test suite needs;
    # by default every run explores anew.
    local limit=(-max_total_time="$seconds")
    [[ -n "$runs" ]] && limit=(-runs="$runs")
    [[ -n "${MIRROWEN_FUZZ_SEED:-}" ]] && limit+=(-seed="$MIRROWEN_FUZZ_SEED")

    local work="$build_dir/fuzz-$name"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    # Inputs that once failed go in with the seeds, so each run replays them first.
    cp "$seeds"/* "$work/corpus/"
    cp "$crashes"/* "$work/corpus/" 2> /dev/null || true
    printf '%s\n' "$words" > "$work/words.dict"

    local status=0
    (
        cd "$work"
        "$build_dir/tests/fuzz/mirrowen_${name}_fuzzer" corpus \
            -dict=words.dict -max_len=65536 -timeout=10 "${limit[@]}" \
            -print_final_stats=1 > fuzz.log 2>&1
    ) || status=$?

    # libFuzzer's last status line: total executions and coverage reached.
    local last execs
    last="$(grep -E '^#[0-9]+' "$work/fuzz.log" | tail -n 1 || true)"
    execs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$work/fuzz.log")"

    if (( status == 0 )); then
        echo "fuzz ($name): passed: ${execs:-?} inputs, ${last:-no status line}"
        return 0
    fi

    # The report of the failing input: its error, stack and the input kept.
    sed -n '/^==[0-9]*==ERROR\|^\*\*\* Mirrowen\|^ALARM\|deadly signal/,$p' "$work/fuzz.log" | head -n 120
    local reason kept
    reason="$(grep -m 1 -E '^SUMMARY|^\*\*\* Mirrowen' "$work/fuzz.log" || true)"
    kept="$(cd "$work" && ls -d crash-* timeout-* leak-* oom-* 2> /dev/null | tr '\n' ' ')"
    echo "fuzz ($name): FAILED (exit $status) after ${execs:-?} inputs: ${reason:-see $work/fuzz.log}; input kept as $work/${kept:-?}"
    return "$status"
}

names=(state module clap lv2)
declare -A runs=([state]="${MIRROWEN_FUZZ_RUNS:-}" [module]="${MIRROWEN_MODULE_FUZZ_RUNS:-}"
                 [clap]="${MIRROWEN_CLAP_FUZZ_RUNS:-}" [lv2]="${MIRROWEN_LV2_FUZZ_RUNS:-}")
declare -A words=([state]="$state_words" [module]="$state_words
$client_words" [clap]="$state_words" [lv2]="$lv2_words")

# A fuzzer keeps one core busy, so they run side by side, as many at once as
# there are cores, each with a core of its own; their reports follow, in order.
for name in "${names[@]}"; do
    while (( $(jobs -rp | wc -l) >= jobs )); do
        wait -n || true
    done
    (
        status=0
        run_fuzzer "$name" "${runs[$name]}" "${words[$name]}" > "$build_dir/fuzz-$name.report" 2>&1 || status=$?
        echo "$status" > "$build_dir/fuzz-$name.status"
    ) &
done
wait

status=0
for name in "${names[@]}"; do
    cat "$build_dir/fuzz-$name.report"
    fuzzer_status="$(cat "$build_dir/fuzz-$name.status")"
    (( fuzzer_status == 0 )) || status="$fuzzer_status"
done
exit "$status"
