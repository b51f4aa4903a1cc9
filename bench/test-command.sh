#!/usr/bin/env bash
# Usage: test-command.sh [RUNS]
# What the README's test command costs on fresh clones of this checkout's
# commit: its first run, in each of RUNS clones (default 3), and the tests
# other than the analysers on their own, once after each first run; then,
# in the last clone, a run with nothing changed and a run after one test
# file changed. Medians are printed, and the tests that took longest in the
# last run of the tests alone, which bound how short a run can be. Run it as
# `taskset -c 0,1 bench/test-command.sh` for the figures of a 2-core machine.
set -euo pipefail
export LC_ALL=C
runs=${1:-3}
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seconds taken by "$@", its output kept in the work directory.
seconds() {
    local start=$EPOCHREALTIME end
    "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log" >&2; echo "test-command.sh: $* failed" >&2; exit 1; }
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
list() { printf '%s\n' "$@" | sort -g | tr '\n' ' '; }

first=() alone=()
for ((i = 0; i < runs; i++)); do
    rm -rf "$work/intro"
    git clone -q . "$work/intro"
    first+=("$(cd "$work/intro" && seconds cmake --workflow --preset check)")
    alone+=("$(cd "$work/intro" && seconds ctest --preset check --label-exclude analysis \
        --output-junit "$work/alone.xml")")
done
cd "$work/intro"
again=$(seconds cmake --workflow --preset check)
touch tests/intro_test.cpp
changed=$(seconds cmake --workflow --preset check)

printf 'cores:                          %d\n' "$(nproc)"
printf 'first run:                      %6.2f s (median of %d: %s)\n' \
    "$(printf '%s\n' "${first[@]}" | median)" "$runs" "$(list "${first[@]}")"
printf 'the tests without the analysers:%6.2f s (median of %d: %s)\n' \
    "$(printf '%s\n' "${alone[@]}" | median)" "$runs" "$(list "${alone[@]}")"
printf 'again, nothing changed:         %6.2f s\n' "$again"
printf 'after one test file changed:    %6.2f s\n' "$changed"
echo 'the longest tests of the last run of the tests alone:'
grep -o '<testcase name="[^"]*"[^>]*time="[0-9.]*"' "$work/alone.xml" |
    sed -E 's/<testcase name="([^"]*)".*time="([0-9.]*)"/\2 \1/; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g' |
    sort -g -r | awk 'NR <= 8 { printf "  %7.2f s  %s\n", $1, substr($0, index($0, " ") + 1) }'
