#!/bin/sh
# Whole runs of frequenza against the floor, by the wall clock: each case's
# run (long enough that the engine races its candidates) on the processor
# given, the program of BUILD and, where given, of OTHER (an earlier
# version) taken in turn, the least of the rounds, as nanoseconds a draw
# and as a multiple of the floor: what only generating the same draws with
# the widest kernels of this processor costs (BUILD's engine_bench, the
# least of 9 repetitions, measured before the rounds).
#   sh bench/floor_runs.sh PROCESSOR BUILD [OTHER] [ROUNDS]
# PROCESSOR: a processor of this machine kept for benchmarks (taskset -c).
set -u
processor=$1
build=$2
other=${3:-}
rounds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/whole_run_seconds.sh"

# The widest kernels' floor, ns a draw: the last "floor" line of the summary.
floor=$(taskset -c "$processor" "$build/bench/engine_bench" --benchmark_filter='^floor/' \
  --benchmark_repetitions=9 --benchmark_report_aggregates_only=true 2>/dev/null |
  awk '/: floor [0-9.]+ ns per draw/ { isa = $1; value = $3 } END { print value, isa }')
echo "floor: $floor"

# name trials N K Z: some 0.2 to 1 s of a run each on this processor.
cases='birthday 20000000 365 23 2
dice 100000000 6 6 2
wide 500000 1000 1000 3
histogram_16 500000 16 1000 60
long_draw 500 3 1000000 333333
sparse 300000 100000 1000 2
huge_n 20000 1000000000 10000 2
n_min 200000 -2147483648 1000 2
birthday_32 12000000 365 32 2
birthday_33 10000000 365 33 2
birthday_64 5000000 365 64 2
birthday_88_3 3500000 365 88 3
birthday_100_3 3000000 365 100 3
values_1000_40 8000000 1000 40 2
values_100_15 20000000 100 15 2
hash_bound_32 4000 2147483647 54562 2'

for round in $(seq 1 "$rounds"); do
  printf '%s\n' "$cases" | while read -r name trials n k z; do
    answers="$trials\n$n\n$k\n$z\nx\n"
    echo "$name $trials $k now $(seconds taskset -c "$processor" "$build/frequenza")" >>"$work/times"
    if [ -n "$other" ]; then
      echo "$name $trials $k before $(seconds taskset -c "$processor" "$other/frequenza")" >>"$work/times"
    fi
  done
done
awk -v floor="${floor%% *}" '
  { key = $1 " " $4; ns = $5 * 1e9 / ($2 * $3)
    if (!(key in least) || ns < least[key]) least[key] = ns
    if (!($1 in seen)) { seen[$1] = 1; order[++names] = $1 } }
  END { printf "%-16s %10s %9s %10s %9s %8s\n", "case", "now ns", "x floor", "before ns", "x floor", "faster"
        for (i = 1; i <= names; ++i) {
          name = order[i]; now = least[name " now"]; before = least[name " before"]
          if (before == "") printf "%-16s %10.3f %9.2f\n", name, now, now / floor
          else printf "%-16s %10.3f %9.2f %10.3f %9.2f %8.2f\n", name, now, now / floor, before, before / floor, before / now
        } }' "$work/times"
