#!/bin/sh
# The mirror between two processes: `quorvane-example --write | quorvane-example
# --read` prints what `quorvane-example --dump` does; a malformed stream (cut,
# a flipped byte, garbage, nothing) ends the reader with its message and exit
# status 1, never a crash or a sanitizer report.
# usage: pipeline.sh <quorvane-example> <scratch directory>
set -u
example=$1
dir=$2
mkdir -p "$dir"
fail=0

"$example" --dump > "$dir/dump.txt" || { echo "--dump failed"; exit 1; }
"$example" --write 2> "$dir/writer.txt" | "$example" --read > "$dir/read.txt" 2> "$dir/reader.txt"
if ! cmp -s "$dir/dump.txt" "$dir/read.txt"; then
  echo "the reader's dump differs from --dump:"
  diff "$dir/dump.txt" "$dir/read.txt" | head -20
  fail=1
fi
grep -q "records delivered" "$dir/reader.txt" || { echo "reader said:"; cat "$dir/reader.txt"; fail=1; }

"$example" --write > "$dir/stream.bin" 2> /dev/null || { echo "--write failed"; exit 1; }
size=$(wc -c < "$dir/stream.bin")

# Each case: a name and the bytes it feeds the reader.
malformed() {
  name=$1
  "$example" --read < "$dir/case.bin" > /dev/null 2> "$dir/case.err"
  status=$?
  if [ "$status" -ne 1 ] || ! grep -q "^quorvane-example --read: malformed stream" "$dir/case.err" ||
     grep -q -e "Sanitizer" -e "runtime error" "$dir/case.err"; then
    echo "$name: status $status, said:"
    head -5 "$dir/case.err"
    fail=1
  fi
}

head -c $((size / 2)) "$dir/stream.bin" > "$dir/case.bin"; malformed "cut in half"
head -c $((size - 1)) "$dir/stream.bin" > "$dir/case.bin"; malformed "the last byte missing"
: > "$dir/case.bin"; malformed "empty"
printf 'not an attribute-log stream at all, just text\n' > "$dir/case.bin"; malformed "text"
# The length of the first frame set to 0xffffffff.
{ printf '\377\377\377\377'; tail -c +5 "$dir/stream.bin"; } > "$dir/case.bin"; malformed "a 4 GB frame"
# The first record's end token replaced (byte 23 of the entity-creation frame).
{ head -c 40 "$dir/stream.bin"; printf '\125'; tail -c +42 "$dir/stream.bin"; } > "$dir/case.bin"
"$example" --read < "$dir/case.bin" > /dev/null 2> "$dir/case.err"
status=$?
if [ "$status" -gt 1 ] || grep -q -e "Sanitizer" -e "runtime error" "$dir/case.err"; then
  echo "a flipped byte: status $status"; head -5 "$dir/case.err"; fail=1
fi
exit $fail
