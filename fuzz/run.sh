#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for SECONDS (default 60), from
# the seed corpus in fuzz/corpus/<target>. New inputs go to fuzz-out/<target>;
# a crash is written to fuzz-out/ and ends the script with a failure.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# libFuzzer's runtime comes with Clang's runtime libraries.
probe=$(mktemp -d)
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y clang libclang-rt-14-dev
fi
rm -rf "$probe"

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFREQUENZA_FUZZ=ON -DFREQUENZA_TESTS=OFF -DFREQUENZA_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2 --target console_fuzz engine_fuzz

for target in console_fuzz engine_fuzz; do
  corpus=fuzz/corpus/${target%_fuzz}
  work=fuzz-out/$target
  mkdir -p "$work"
  log=fuzz-out/$target.log
  echo "== $target for ${seconds}s"
  status=0
  ./build-fuzz/fuzz/$target "$work" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix=fuzz-out/ -print_final_stats=1 >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "$target failed (status $status); the input is in fuzz-out/"
    exit "$status"
  fi
done
