# What the whole-run benchmarks share, sourced after setting answers (printf
# escapes) and work (a folder of the benchmark's own):
#   seconds COMMAND...   the wall-clock seconds of COMMAND fed the answers;
#                        its result line in $work/line.
seconds() {
  start=$(date +%s.%N)
  printf "$answers" | "$@" 2>/dev/null | grep -a -o "e': .*" >"$work/line"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
