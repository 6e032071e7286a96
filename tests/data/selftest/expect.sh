#!/bin/sh
# expect.sh RC REGEX... -- COMMAND [ARG...]: runs the command and passes when it exits with
# RC and every REGEX (grep -E) matches some line of its output (standard output and error).
want_rc=$1
shift
regexes=""
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  regexes="$regexes$1
"
  shift
done
[ "$#" -gt 1 ] || { echo "usage: expect.sh RC REGEX... -- COMMAND [ARG...]"; exit 2; }
shift
out=$("$@" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$rc" -ne "$want_rc" ]; then
  echo "expect.sh: exit code $rc, expected $want_rc"
  exit 1
fi
status=0
while IFS= read -r regex; do
  [ -n "$regex" ] || continue
  if ! printf '%s\n' "$out" | grep -Eq -- "$regex"; then
    echo "expect.sh: no line matches: $regex"
    status=1
  fi
done <<END
$regexes
END
exit $status
