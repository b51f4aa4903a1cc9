#!/usr/bin/env bash
# Usage: test-command.sh [RUNS]
# What the README's test command costs on a fresh clone of this checkout's
# commit: its first run, a run with nothing changed, and a run after one test
# file changed; beside them, the tests other than the analysers on their own.
# The unchanged run and the tests alone are timed alternately RUNS times each
# (default 5), and the medians and their ratio are printed. Run it as
# `taskset -c 0,1 bench/test-command.sh` for the figures of a 2-core machine.
set -euo pipefail
export LC_ALL=C
runs=${1:-5}
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q . "$work/intro"
cd "$work/intro"

# Seconds taken by "$@", its output kept in the work directory.
seconds() {
    local start=$EPOCHREALTIME end
    "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log" >&2; echo "test-command.sh: $* failed" >&2; exit 1; }
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

first=$(seconds cmake --workflow --preset check)
again=() alone=()
for ((i = 0; i < runs; i++)); do
    again+=("$(seconds cmake --workflow --preset check)")
    alone+=("$(seconds ctest --preset check --label-exclude analysis)")
done
touch tests/intro_test.cpp
changed=$(seconds cmake --workflow --preset check)

again=$(printf '%s\n' "${again[@]}" | median)
alone=$(printf '%s\n' "${alone[@]}" | median)
printf 'cores:                          %d\n' "$(nproc)"
printf 'first run:                      %6.2f s\n' "$first"
printf 'again, nothing changed:         %6.2f s (median of %d)\n' "$again" "$runs"
printf 'after one test file changed:    %6.2f s\n' "$changed"
printf 'the tests without the analysers:%6.2f s (median of %d)\n' "$alone" "$runs"
printf 'unchanged run / tests alone:    %6.3f\n' "$(awk -v a="$again" -v t="$alone" 'BEGIN { print a / t }')"
