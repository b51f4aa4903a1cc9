#!/usr/bin/env bash
# Usage: check.sh [RUNS]
# How long doc/exercises/check takes to answer on a built tree, as a learner
# asks it: on the program as it ships, and on each exercise planted, which
# the sanitizer stops for hundreds of the check's inputs (its slowest case).
# Each is timed RUNS times (default 5) after one run that builds what the
# check keeps, and the medians are printed; then once more with what the
# check kept of the last run, as a check of the same sources again takes it. Run it as
# `taskset -c 0,1 bench/check.sh` for the figures of a 2-core machine.
set -euo pipefail
export LC_ALL=C
runs=${1:-5}
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A cache of its own, so that the first check builds what it keeps, as a
# learner's first does.
export XDG_CACHE_HOME=$work/cache
git clone -q . "$work/intro"
cd "$work/intro"
cmake --preset default >/dev/null && cmake --build --preset default >/dev/null

seconds() {
    local start=$EPOCHREALTIME end
    "$@" >"$work/last.log" 2>&1 || true
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# What the check keeps of your program's runs, which each timed run but the
# last removes first: a check of sources that it has not run yet.
unkept() { rm -rf "$XDG_CACHE_HOME"/intro/exercises/*/results; }
timed() { # label patch exercise
    local times=()
    [ -z "$2" ] || git apply "$2"
    seconds doc/exercises/check "$3" >/dev/null
    for ((i = 0; i < runs; i++)); do
        unkept
        times+=("$(seconds doc/exercises/check "$3")")
    done
    again=$(seconds doc/exercises/check "$3")
    [ -z "$2" ] || git apply -R "$2"
    printf '%-28s %6.2f s (median of %d), %.2f s again\n' "$1:" "$(printf '%s\n' "${times[@]}" | median)" \
        "$runs" "$again"
}

printf 'cores:                       %d\n' "$(nproc)"
printf 'first check on a built tree: %6.2f s\n' "$(seconds doc/exercises/check no-name)"
timed "as it ships" "" no-name
timed "overflow planted" doc/overflow.patch overflow
for exercise in no-name near-name spoiled; do
    timed "$exercise planted" "doc/exercises/$exercise.patch" "$exercise"
done
