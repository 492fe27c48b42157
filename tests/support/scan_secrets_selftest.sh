#!/bin/sh
# The secret scan must fail on a leak and pass on a coincidence; otherwise its green light at
# the end of the test run means nothing.
scan="$(dirname "$0")/scan_secrets.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
expect() { # expect <rc> <what>
    sh "$scan" "$dir" >/dev/null; rc=$?
    if [ "$rc" -ne "$1" ]; then echo "FAIL: $2 (rc $rc, wanted $1)"; fail=1; else echo "ok: $2"; fi
}
printf '%s\n' 123456 'tok-En_0123456789abcdef' > "$dir/secrets.txt"
echo "request took 1765812345678 ms" > "$dir/a.log"
expect 0 "an SMS code inside a longer number is not a leak"
echo "sent code 123456" > "$dir/b.log"
expect 1 "an SMS code on its own is a leak"
rm "$dir/b.log"
echo "Authorization: Bearer tok-En_0123456789abcdef" > "$dir/c.log"
expect 1 "a token is a leak wherever it stands"
rm "$dir"/*.log
expect 1 "no captured output at all is an error"
exit $fail
