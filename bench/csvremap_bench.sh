#!/bin/sh
# Times two csvremap programs (e.g. this build and an older one) on the same
# inputs through the example workbook, in interleaved pairs pinned to the
# same CPUs: inputs of N lines whose IDs the workbook lacks, and of N lines
# whose IDs it holds. Both must print and write the same bytes.
# Usage: bench/csvremap_bench.sh NEW OLD [rounds] [lines...]
# CSVREMAP_BENCH_KINDS picks the cases ("lacking found"), and
# CSVREMAP_BENCH_CPUS the CPUs (6,7). Prints one line per case and size:
# seconds as min and median of each program.
set -eu
new=$1
old=$2
rounds=${3:-3}
shift 2
[ $# -gt 0 ] && shift
sizes=${*:-100000 200000 400000}
cpus=${CSVREMAP_BENCH_CPUS:-6,7}
kinds=${CSVREMAP_BENCH_KINDS:-lacking found}

here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/csvremap-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here/csvremap/example/conversion.fods" "$work/t.fods"

# $1 lines, $2 "lacking" or "found"
make_input() {
    awk -v n="$1" -v kind="$2" 'BEGIN {
        split("P1-01 P1-02 P1-05 P2-10 P3-01", ids, " ");
        for (i = 0; i < n; i++) {
            if (kind == "lacking") printf "X%d;%d\r\n", i, i % 100;
            else printf "%s;%d.5\r\n", ids[i % 5 + 1], i % 100;
        }
    }' > "$work/in.csv"
}

# Runs the program on the input; leaves its console text and output file
# under the tag and prints the wall seconds.
run_one() {
    start=$(date +%s.%N)
    taskset -c "$cpus" "$1" "/i:$work/in.csv" "/t:$work/t.fods" > "$work/$2.console" || true
    end=$(date +%s.%N)
    mv "$work/in_out.csv" "$work/$2.out"
    echo "$end - $start" | bc
}

summary() {
    sort -n | awk '{ v[NR] = $1 } END { printf "min %.2f s  median %.2f s", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

for kind in $kinds; do
    for n in $sizes; do
        make_input "$n" "$kind"
        : > "$work/new.times"
        : > "$work/old.times"
        r=0
        while [ "$r" -lt "$rounds" ]; do
            # Alternate which program goes first.
            if [ $((r % 2)) -eq 0 ]; then
                run_one "$new" new >> "$work/new.times"
                run_one "$old" old >> "$work/old.times"
            else
                run_one "$old" old >> "$work/old.times"
                run_one "$new" new >> "$work/new.times"
            fi
            cmp -s "$work/new.console" "$work/old.console" || { echo "consoles differ: $kind $n" >&2; exit 1; }
            cmp -s "$work/new.out" "$work/old.out" || { echo "outputs differ: $kind $n" >&2; exit 1; }
            r=$((r + 1))
        done
        printf '%-8s %7d lines  new: %s   old: %s\n' "$kind" "$n" "$(summary < "$work/new.times")" \
            "$(summary < "$work/old.times")"
    done
done
