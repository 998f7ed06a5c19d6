#!/bin/sh
# Runs the native build's core suites and the built program under qemu-x86_64
# as processors without AVX-512 (-cpu max: AVX2) and without AVX (-cpu
# Nehalem), so that the processor detection and the builds it chooses run
# where those instructions are missing. The program's result must be the one
# the processor it was built on gives for the same clock second: its output
# is compared with runs just before and after it. The two processors run
# side by side; the first not where this processor has AVX2 and no AVX-512
# (qemu's max processor is then this one).
#   sh tests/processor_profiles_test.sh build
set -eu
build=$1
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Whether the program under qemu-x86_64 -cpu $1 answers $2 as natively.
same_as_native() {
  answers=$2
  before=$(printf "$answers" | "$build/frequenza")
  emulated=$(printf "$answers" | qemu-x86_64 -cpu "$1" "$build/frequenza")
  after=$(printf "$answers" | "$build/frequenza")
  [ "$emulated" = "$before" ] || [ "$emulated" = "$after" ]
}

# Prints one line a check, "ok" or "FAILED", for the processor $1.
run_profile() {
  for module in console random trial draw_kernels draw_stream exact_counts hash_set part_filter radix_split engine strategy_race machine_limits process_chunks process_binding dialogue; do
    # The statistical check of the estimates and the long runs of the hash
    # cases compute the same integers on every processor, and the spread
    # over any number of threads is the same code on each: the native run's
    # are enough.
    if qemu-x86_64 -cpu "$1" "$build/tests/${module}_test" --gtest_brief=1 \
      --gtest_filter='-count_hits.estimates_the_exact_probability*:count_hits.equals_the_reference_over_long_runs*:count_hits.gives_one_threads_answer_on_any_number_of_processors:count_hits.*_on_threads' \
      >"$logs/$1.$module" 2>&1; then
      echo "ok $1: ${module}_test"
    else
      echo "FAILED $1: ${module}_test"
      cat "$logs/$1.$module"
    fi
  done
  for answers in '20000\n365\n23\n2\nx\n' '100000\n6\n6\n2\nx\n'; do
    if same_as_native "$1" "$answers"; then
      echo "ok $1: the program's result for $(printf "$answers" | tr '\n' ' ')"
    else
      echo "FAILED $1: the program's result for $(printf "$answers" | tr '\n' ' ')"
    fi
  done
}

# qemu's max processor has AVX2 and no AVX-512: on a processor with AVX2
# and no AVX-512 it is the native run's, which has just passed.
if grep -q avx512f /proc/cpuinfo || ! grep -q avx2 /proc/cpuinfo; then
  run_profile max >"$logs/max" &
else
  echo "ok max: the native processor's own instruction sets, tested natively" >"$logs/max"
fi
run_profile Nehalem >"$logs/Nehalem"
wait
cat "$logs/max" "$logs/Nehalem"
passed=$(cat "$logs/max" "$logs/Nehalem" | grep -c '^ok ' || true)
failed=$(cat "$logs/max" "$logs/Nehalem" | grep -c '^FAILED ' || true)
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
