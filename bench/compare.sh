#!/usr/bin/env bash
# Usage: compare.sh PROGRAM BASELINE [RUNS]
# Runs PROGRAM and BASELINE alternately RUNS times each (default 101), both with
# the known name and output to /dev/null, and prints the median of the per-pair
# ratios of their wall-clock run times. Alternating keeps drift in the machine's
# load from favouring either side.
set -euo pipefail
# EPOCHREALTIME, awk and sort write and read numbers the locale's way; a
# decimal comma would break the arithmetic.
export LC_ALL=C

program=$1 baseline=$2 runs=${3:-101}
(( runs >= 50 )) || { echo "compare.sh: use at least 50 runs" >&2; exit 2; }

# Microseconds taken by one run of "$@".
micros() {
    local start=$EPOCHREALTIME end
    "$@" >/dev/null
    end=$EPOCHREALTIME
    echo $(( ${end/./} - ${start/./} ))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

micros "$program" Zelvaine >/dev/null # warm the page cache for both
micros "$baseline" >/dev/null
p=() b=() ratios=()
for (( i = 0; i < runs; i++ )); do
    p+=("$(micros "$program" Zelvaine)")
    b+=("$(micros "$baseline")")
    ratios+=("$(awk -v p="${p[i]}" -v b="${b[i]}" 'BEGIN { printf "%.4f", p / b }')")
done

printf 'runs:            %d of each\n' "$runs"
printf 'program median:  %s us\n' "$(printf '%s\n' "${p[@]}" | median)"
printf 'baseline median: %s us\n' "$(printf '%s\n' "${b[@]}" | median)"
printf 'median ratio:    %.3f\n' "$(printf '%s\n' "${ratios[@]}" | median)"
