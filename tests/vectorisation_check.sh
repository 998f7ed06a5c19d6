#!/bin/sh
# Usage: tests/vectorisation_check.sh COMPILER BASELINE
# Compiles the draw kernels with COMPILER (GCC: g++ for x86-64,
# aarch64-linux-gnu-g++ for ARM64) for its baseline and requires every loop
# marked "// vectorised: ... BASELINE ..." (BASELINE: sse2 or neon) to be
# reported vectorised with 16-byte vectors. Fails on a missing report.
set -eu
compiler=$1
baseline=$2
root=$(cd "$(dirname "$0")/.." && pwd)
source=src/draws/draw_kernels.cpp
report=$(cd "$root" && "$compiler" -std=c++17 -O3 -Isrc -fopt-info-vec-optimized -c "$source" -o /dev/null 2>&1)
lines=$(grep -n "[;{] *// vectorised:.*\b$baseline\b" "$root/$source" | cut -d: -f1)
if [ -z "$lines" ]; then
    echo "no loop of $source is marked for $baseline"
    exit 1
fi
status=0
for line in $lines; do
    if printf '%s\n' "$report" | grep -q "^$source:$line:[0-9]*: optimized: loop vectorized using 16 byte vectors"; then
        echo "$source:$line: vectorised for $baseline"
    else
        echo "$source:$line: NOT vectorised for $baseline by $compiler:"
        sed -n "${line}p" "$root/$source"
        status=1
    fi
done
exit $status
