#!/usr/bin/env bash
# Runs the test suites again and again beside a CPU hog. Use it on a test
# that failed once and passed when run again, and before landing anything
# that changes threads, timing or lifetimes: tests that fail at random fail
# on a shared, busy machine such as CI's, and one run on a quiet machine
# rarely shows them. Not part of CI.
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() {
    cat <<'USAGE'
usage: stress.sh [N]
Runs the plain test suite N times (default 10), and the Windows suite under
Wine where build-windows/ (or MIRROWEN_WINDOWS_BUILD_DIR) holds it
(scripts/test-windows.sh builds it), beside stress-ng keeping every core
busy. Installs stress-ng and what building needs (scripts/setup.sh stress,
with sudo when not run as root) and builds in build/ (or MIRROWEN_BUILD_DIR).
Every failing test's output is kept in build/stress/<suite>-<run>/<test>.log;
the last lines name each test that ever failed and how often.
USAGE
}

expect_arguments 1 "$@"
runs="${1:-10}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || refuse "N must be a whole number of runs, 1 or more"

"$root/scripts/setup.sh" stress
configure_native -DMIRROWEN_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"

logs="$build_dir/stress"
rm -rf "$logs"
mkdir -p "$logs"

suites=("plain=$build_dir")

if [[ -f "$windows_build_dir/CTestTestfile.cmake" ]]; then
    use_windows_wine
    suites+=("windows=$windows_build_dir")
else
    echo "stress.sh: no Windows suite in $windows_build_dir (scripts/test-windows.sh builds it); Linux only"
fi

stress-ng --cpu "$jobs" --quiet &
hog=$!
trap 'kill "$hog" 2> /dev/null || true' EXIT

for (( run = 1; run <= runs; ++run )); do
    for suite in "${suites[@]}"; do
        name="${suite%%=*}"
        echo "== run $run of $runs: the $name suite, beside stress-ng --cpu $jobs"
        # ctest keeps each test's output in its JUnit report, whatever ended
        # the test: a crash, a signal or its time limit.
        build_dir="${suite#*=}" run_tests --output-junit "$logs/$name-$run.xml" \
            > "$logs/$name-$run.txt" 2>&1 || true
        grep -E "tests passed|tests failed" "$logs/$name-$run.txt" || tail -n 5 "$logs/$name-$run.txt"
    done
done

python3 - "$logs" << 'EOF'
import collections, pathlib, re, sys
import xml.etree.ElementTree as ElementTree

logs = pathlib.Path(sys.argv[1])
failures = collections.Counter()
runs = collections.Counter()

for report in sorted(logs.glob("*.xml")):
    suite = re.sub(r"-\d+$", "", report.stem)
    runs[suite] += 1

    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.get("status") != "fail":
            continue

        name = case.get("name")
        failures[(suite, name)] += 1
        folder = logs / report.stem
        folder.mkdir(exist_ok=True)
        output = case.findtext("system-out") or ""
        (folder / (re.sub(r"[^\w.-]", "_", name) + ".log")).write_text(output)

print("== stress.sh: %s" % ", ".join("%d runs of the %s suite" % (n, s) for s, n in sorted(runs.items())))

if not failures:
    print("no test ever failed")

for (suite, name), count in sorted(failures.items()):
    print("FAILED %d of %d: %s %s (output in %s/%s-<run>/)" % (count, runs[suite], suite, name, logs, suite))

sys.exit(1 if failures else 0)
EOF
