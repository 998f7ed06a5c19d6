#!/bin/sh
# frequenza-esatta as its users meet it: the dialogues through a pipe, the
# one-line answers, bad arguments, an output that cannot be written, a
# picture written and one refused (before the calculation where the target
# is no place for it, nothing half-written, an existing file left as it
# was, nothing left by a run stopped), a picture of a million points in
# little memory, memory running out under an address-space limit, and the
# weights of --pesi: the example's, and files that are no weights, each
# refused and left as it was.
#   exact_executable_test.sh PROGRAM EXAMPLES
program=$1
examples=$2
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expect NAME STATUS OUT_PATTERN ERR_TEXT: the last run's status, a fixed
# string its output must hold (empty: the output must be empty) and its whole
# standard error.
expect() {
  name=$1
  if [ "$status" -ne "$2" ]; then
    echo "$name: status $status, expected $2"; failures=$((failures + 1))
  fi
  if [ -n "$3" ]; then
    grep -qF -- "$3" "$work/out" || { echo "$name: output lacks '$3'"; cat "$work/out"; failures=$((failures + 1)); }
  elif [ -s "$work/out" ]; then
    echo "$name: unexpected output"; cat "$work/out"; failures=$((failures + 1))
  fi
  if [ "$(cat "$work/err")" != "$4" ]; then
    echo "$name: standard error '$(cat "$work/err")', expected '$4'"; failures=$((failures + 1))
  fi
}

printf '365\n23\n2\nx\n' | "$program" > "$work/out" 2> "$work/err"; status=$?
expect "dialogue through a pipe" 0 \
  "La probabilita' per cui se ne ottengano almeno 2 uguali, e': 0.50729723432398541" ""

"$program" 0x16D 23 2 > "$work/out" 2> "$work/err"; status=$?
expect "three arguments" 0 "0.49975739248819043 0.50729723432398541" ""

"$program" 365 23 > "$work/out" 2> "$work/err"; status=$?
expect "two arguments" 2 "" "frequenza-esatta: servono tre numeri, N K Z, o nessuno (frequenza-esatta --help)"

printf '365\n2\n0.5\nx\n' | "$program" --minimo > "$work/out" 2> "$work/err"; status=$?
expect "the least K's dialogue through a pipe" 0 "La probabilita' con 23 estrazioni, e': 0.50729723432398541" ""

"$program" --minimo 365 2 0.5 > "$work/out" 2> "$work/err"; status=$?
expect "the least K on one line" 0 "23 0.47569530766255007 0.50729723432398541" ""

"$program" --minimo 365 2 1.5 > "$work/out" 2> "$work/err"; status=$?
expect "a probability past 1" 2 "" "frequenza-esatta: probabilita' fuori da (0, 1]: '1.5' (frequenza-esatta --help)"

"$program" 2^64 5056937541 2 > "$work/out" 2> "$work/err"; status=$?
expect "a 64-bit ID's even chance" 0 "0.49999999997442473 0.50000000000609429" ""
"$program" 2^64 5056937541 1x > "$work/out" 2> "$work/err"; status=$?
expect "Z not a number" 2 "" "frequenza-esatta: Z non valido: '1x', 'x' dopo il numero (frequenza-esatta --help)"

# Z past 2^32 on few values: no method takes it, and the program says so
# at once, the bounds on the line, status 6.
"$program" 2 2^40 2^33 > "$work/out" 2> "$work/err"; status=$?
expect "an answer that cannot be proven" 6 "[0,1] 1" \
  "frequenza-esatta: cifre non dimostrate: nessun metodo le decide entro i suoi limiti, se ne danno i limiti [a,b]"

# Few values drawn past 2^110 times with Z = 2: "exactly 2" is 2 C(K,2)/2^K,
# a plain tiny number, and the answer comes at once (it ran for hours).
timeout 20 "$program" 2 2^120 2 > "$work/out" 2> "$work/err"; status=$?
expect "two values drawn 2^120 times" 0 "3.2548342765176559e-400137497807575639648484801758215681 1" ""

# pictures: the only files left in $work/pictures are those expected.
mkdir "$work/pictures" "$work/pictures/folder"
pictures_hold() {
  found=$(cd "$work/pictures" && ls -A | tr '\n' ' ')
  [ "$found" = "$1" ] || { echo "$2: the pictures' folder holds '$found', expected '$1'"; failures=$((failures + 1)); }
}
"$program" --curva 365 2 20 25 --grafico "$work/pictures/curve.svg" > "$work/out" 2> "$work/err"; status=$?
expect "a curve and its picture" 0 "$(printf '23\t0.49975739248819043\t0.50729723432398541')" ""
head -c 5 "$work/pictures/curve.svg" | grep -q '<?xml' || { echo "the picture is no SVG"; failures=$((failures + 1)); }
pictures_hold "curve.svg folder " "a curve and its picture"

refused="frequenza-esatta: il grafico non si puo' scrivere in"
"$program" --curva 365 2 20 25 --grafico "$work/pictures/none/curve.svg" > "$work/out" 2> "$work/err"; status=$?
expect "a picture in a folder that is not there" 1 "" "$refused '$work/pictures/none/curve.svg'"
"$program" --curva 365 2 20 25 --grafico "$work/pictures/folder" > "$work/out" 2> "$work/err"; status=$?
expect "a picture over a folder, refused before the calculation" 1 "" "$refused '$work/pictures/folder'"
"$program" --curva 365 2 20 25 --grafico "" > "$work/out" 2> "$work/err"; status=$?
expect "a picture of no name, refused before the calculation" 1 "" "$refused ''"
# A link (/dev/stdout is one) would be replaced, not written through.
ln -s curve.svg "$work/pictures/link.svg"
"$program" --curva 365 2 20 25 --grafico "$work/pictures/link.svg" > "$work/out" 2> "$work/err"; status=$?
expect "a picture over a link, refused before the calculation" 1 "" "$refused '$work/pictures/link.svg'"
[ -L "$work/pictures/link.svg" ] || { echo "the link was replaced"; failures=$((failures + 1)); }
rm "$work/pictures/link.svg"
pictures_hold "curve.svg folder " "a picture refused"

# SIGTERM during a long calculation leaves nothing beside the target: the
# picture's file is made only once the points are there.
"$program" --curva 2^64 3 1 2^40 --grafico "$work/pictures/slow.svg" > /dev/null 2>&1 &
sleep 1
kill -TERM $!
wait $!
pictures_hold "curve.svg folder " "a curve stopped by SIGTERM"

# A million points under 40 MB of address space: the picture keeps what it
# can show, not every point.
(ulimit -v 40000; "$program" --curva 1 5 1 1000000 --grafico "$work/pictures/million.svg" > /dev/null 2> "$work/err"); status=$?
: > "$work/out"
expect "a picture of a million points in little memory" 0 "" ""
grep -q '<polyline' "$work/pictures/million.svg" || { echo "the million points' picture has no curve"; failures=$((failures + 1)); }
rm -f "$work/pictures/million.svg"

# A file size limit of 1 KB stops the picture's writes (the lines go to a
# device, which it does not limit): the picture already there stays as it
# was.
printf 'the old picture\n' > "$work/pictures/curve.svg"
(ulimit -f 2; "$program" --curva 365 2 20 25 --grafico "$work/pictures/curve.svg" > /dev/null 2> "$work/err"); status=$?
: > "$work/out"
expect "a picture cut short by a file size limit" 1 "" "$refused '$work/pictures/curve.svg'"
[ "$(cat "$work/pictures/curve.svg")" = "the old picture" ] ||
  { echo "the old picture was changed"; failures=$((failures + 1)); }
pictures_hold "curve.svg folder " "a picture cut short"

"$program" 365 23 2 > /dev/full 2> "$work/err"; status=$?
: > "$work/out"
expect "a full output device" 1 "" ""
# A curve whose lines cannot be written stops at once, not at its end (ten
# million points ran on into the timeout).
timeout 10 "$program" --curva 365 2 1 10000000 > /dev/full 2> "$work/err"; status=$?
: > "$work/out"
expect "a long curve to a full output device" 1 "" ""

# Under 40 MB of address space a small case runs; one whose windows and
# transform need some 370 MB ends with frequenza's message and status 3.
(ulimit -v 40000; "$program" 365 23 2 > "$work/out" 2> "$work/err"); status=$?
expect "a small case in little memory" 0 "0.49975739248819043 0.50729723432398541" ""
(ulimit -v 40000; "$program" 3 2000000000 666700000 > "$work/out" 2> "$work/err"); status=$?
expect "memory running out" 3 "" "$(printf '\r\nAbnormal program termination\r')"

# --pesi: the example's births by day (the README's figures), and a table
# of files that are no weights: each refused with status 2, its message and
# nothing on standard output, at once (a device or a pipe is never read),
# and left as it was.
births="$examples/us_births_1994_2003_by_day.csv"
"$program" --pesi "$births" 23 2 > "$work/out" 2> "$work/err"; status=$?
expect "the example's weights" 0 "0.50032076127240645 0.50790115692526135" ""
"$program" --pesi "$births" --minimo 2 0.5 > "$work/out" 2> "$work/err"; status=$?
expect "the example's least K" 0 "23 0.47628289009321684 0.50790115692526135" ""
"$program" --pesi "$births" --minimo 3 0.5 > "$work/out" 2> "$work/err"; status=$?
expect "the example's least K for three" 0 "87 0.48972289796012674 0.50136828855931474" ""

weights="$work/weights"
mkdir "$weights" "$weights/folder"
printf '1\n2\nabc\n' > "$weights/words.txt"
printf '01-01,80185\n\n# a comment\n01-02,-12\n' > "$weights/negative.csv"
printf '0\n0.0\n' > "$weights/zeros.txt"
: > "$weights/empty.txt"
head -c 65536 /dev/zero | tr '\0' '7' > "$weights/long.txt"
printf '1\n2\0\n' > "$weights/nul.txt"
"$program" --curva 365 2 20 22 --grafico "$weights/picture.svg" > /dev/null
head -c 4096 /dev/urandom > "$weights/random.bin"
mkfifo "$weights/pipe"
ln -s folder "$weights/link-to-folder"
(cd "$weights" && cksum words.txt negative.csv zeros.txt empty.txt long.txt nul.txt picture.svg random.bin) \
  > "$work/sums"
help=" (frequenza-esatta --help)"
refuse_weights() {  # NAME FILE MESSAGE
  timeout 20 "$program" --pesi "$2" 23 2 > "$work/out" 2> "$work/err"; status=$?
  expect "$1" 2 "" "frequenza-esatta: $3$help"
}
refuse_weights "a word for a weight" "$weights/words.txt" "'$weights/words.txt', riga 3: non e' un peso: 'abc'"
refuse_weights "a negative weight" "$weights/negative.csv" "'$weights/negative.csv', riga 4: peso negativo: '-12'"
refuse_weights "no weight above 0" "$weights/zeros.txt" "'$weights/zeros.txt': nessun peso sopra 0"
refuse_weights "an empty file" "$weights/empty.txt" "'$weights/empty.txt': nessun peso sopra 0"
refuse_weights "a line of 64 KB" "$weights/long.txt" "'$weights/long.txt', riga 1: oltre 4096 byte"
refuse_weights "a NUL byte" "$weights/nul.txt" "'$weights/nul.txt', riga 2: non e' un peso"
refuse_weights "a picture" "$weights/picture.svg" \
  "'$weights/picture.svg', riga 1: non e' un peso: '<?xml version=\"1.0\" encoding=\"UTF-8\"?>'"
refuse_weights "a folder" "$weights/folder" "il file dei pesi '$weights/folder' e' una cartella"
refuse_weights "a link to a folder" "$weights/link-to-folder" \
  "il file dei pesi '$weights/link-to-folder' e' una cartella"
refuse_weights "a missing file" "$weights/none.txt" "il file dei pesi '$weights/none.txt' non esiste"
refuse_weights "a device" /dev/zero "il file dei pesi '/dev/zero' non e' un file regolare"
refuse_weights "a pipe without a writer" "$weights/pipe" "il file dei pesi '$weights/pipe' non e' un file regolare"
# A pipe another process holds open, writing for ever.
yes 1 > "$weights/pipe" 2> /dev/null &
writer=$!
refuse_weights "a pipe another process writes" "$weights/pipe" \
  "il file dei pesi '$weights/pipe' non e' un file regolare"
{ kill "$writer"; wait "$writer"; } 2> /dev/null
if [ "$(id -u)" -ne 0 ]; then
  printf '1\n' > "$weights/secret.txt"
  chmod 000 "$weights/secret.txt"
  refuse_weights "a file not to be read" "$weights/secret.txt" \
    "il file dei pesi '$weights/secret.txt' non si puo' leggere: permesso negato"
  chmod 600 "$weights/secret.txt"
fi
# Random bytes: some line of them is no weight.
timeout 20 "$program" --pesi "$weights/random.bin" 23 2 > "$work/out" 2> "$work/err"; status=$?
: > "$work/none"
[ "$status" -eq 2 ] && [ ! -s "$work/out" ] && grep -q "^frequenza-esatta: '$weights/random.bin', riga [0-9]*: " "$work/err" ||
  { echo "random bytes: status $status, standard error '$(cat "$work/err")'"; failures=$((failures + 1)); }
(cd "$weights" && cksum words.txt negative.csv zeros.txt empty.txt long.txt nul.txt picture.svg random.bin) \
  | cmp -s - "$work/sums" || { echo "a weights' file was changed"; failures=$((failures + 1)); }

# --grafico naming the weights' own file: refused before the calculation,
# the weights left as they were, nothing on standard output; the same
# where the weights are named through a symbolic link.
printf '3\n1\n2\n' > "$weights/own.txt"
ln -s own.txt "$weights/own-link.txt"
cksum < "$weights/own.txt" > "$work/own-sum"
for source in "$weights/own.txt" "$weights/own-link.txt"; do
  "$program" --pesi "$source" --curva 2 1 3 --grafico "$weights/own.txt" > "$work/out" 2> "$work/err"; status=$?
  [ "$status" -ne 0 ] && [ ! -s "$work/out" ] ||
    { echo "a picture over the weights' file ($source): status $status, output '$(cat "$work/out")'"; failures=$((failures + 1)); }
  cksum < "$weights/own.txt" | cmp -s - "$work/own-sum" ||
    { echo "a picture over the weights' file ($source) replaced the weights"; failures=$((failures + 1)); }
  printf '3\n1\n2\n' > "$weights/own.txt"
done

[ "$failures" -eq 0 ]
