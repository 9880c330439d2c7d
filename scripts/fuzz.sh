#!/usr/bin/env bash
# Fuzzes restoring saved state for SECONDS (default 60): builds the
# instrumented fuzzer with clang in the sanitizer build (build-sanitize) and
# runs it on a copy of the seed corpus and the kept reproducers. Exits
# non-zero if any input crashes, hangs or breaks an invariant; the input is
# then kept as build-sanitize/fuzz/crash-* (or timeout-*).
set -euo pipefail
source "$(dirname "$0")/common.sh"

seconds="${1:-60}"

# A fixed seed and count (MIRROWEN_FUZZ_SEED, MIRROWEN_FUZZ_RUNS) make the run
# repeatable, as the test suite needs; by default every run explores anew.
limit=(-max_total_time="$seconds")
[[ -n "${MIRROWEN_FUZZ_RUNS:-}" ]] && limit=(-runs="$MIRROWEN_FUZZ_RUNS")
[[ -n "${MIRROWEN_FUZZ_SEED:-}" ]] && limit+=(-seed="$MIRROWEN_FUZZ_SEED")

"$root/scripts/setup.sh" fuzz
configure_sanitized
cmake --build "$build_dir" --target mirrowen_state_fuzzer -j "$jobs"

work="$build_dir/fuzz"
rm -rf "$work"
mkdir -p "$work/corpus"
# Inputs that once failed go in with the seeds, so each run replays them first.
cp "$root"/tests/fuzz/seeds/* "$work/corpus/"
cp "$root"/tests/fuzz/crashes/* "$work/corpus/" 2> /dev/null || true

# The words a saved state is made of, so mutations produce plausible XML
# rather than noise the envelope reader refuses at once.
cat > "$work/state.dict" <<'EOF'
"VC2!"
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
"1e400"
EOF

cd "$work"
status=0
"$build_dir/tests/fuzz/mirrowen_state_fuzzer" corpus \
    -dict=state.dict -max_len=65536 -timeout=10 "${limit[@]}" \
    -print_final_stats=1 > fuzz.log 2>&1 || status=$?

# libFuzzer's last status line: total executions and coverage reached.
last="$(grep -E '^#[0-9]+' fuzz.log | tail -n 1 || true)"
execs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' fuzz.log)"
shopt -s nullglob
crashes=(crash-* timeout-* leak-* oom-*)

if (( status == 0 )); then
    echo "fuzz: passed: ${execs:-?} inputs, ${last:-no status line}"
else
    # The report of the failing input: its error, stack and the input kept.
    sed -n '/^==[0-9]*==ERROR\|^\*\*\* Mirrowen\|^ALARM\|deadly signal/,$p' fuzz.log | head -n 120
    reason="$(grep -m 1 -E '^SUMMARY|^\*\*\* Mirrowen' fuzz.log || true)"
    echo "fuzz: FAILED (exit $status) after ${execs:-?} inputs: ${reason:-see $work/fuzz.log}; input kept as $work/${crashes[*]:-?}"
fi
exit "$status"
