#!/bin/sh
# Fails when any secret that the test run handed out or typed (tokens, refresh tokens, SMS codes,
# passwords, cookie values, device keys; one per line in secrets.txt) appears in the debug output
# that the tests captured (*.log).
dir="$1"
logs=$(ls "$dir"/*.log 2>/dev/null)
if [ -z "$logs" ]; then
    echo "no debug output was captured in $dir"
    exit 1
fi
if [ ! -s "$dir/secrets.txt" ]; then
    echo "no secrets were recorded by this run; nothing to look for"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One grep per kind of secret over all logs: a run records thousands of secrets, and a grep per
# secret took longer than most tests.
awk 'length($0) >= 6' "$dir/secrets.txt" | sort -u > "$work/all"
grep -v -x '[0-9]*' "$work/all" > "$work/words"
# A short all-digit secret (an SMS code) counts only as a number of its own: inside a longer run
# of digits (a timestamp, a byte count) it is a coincidence, not a leak.
grep -x '[0-9]*' "$work/all" > "$work/numbers"
: > "$work/hits"
if [ -s "$work/words" ]; then
    grep -o -H -F -f "$work/words" $logs >> "$work/hits"
fi
if [ -s "$work/numbers" ]; then
    grep -o -H -w -F -f "$work/numbers" $logs >> "$work/hits"
fi
found=0
# Each hit is "file:secret"; say which file and only the secret's first characters.
sort -u "$work/hits" | while IFS= read -r hit; do
    file=${hit%%:*}
    secret=${hit#*:}
    echo "secret leaked into debug output: $(printf %s "$secret" | cut -c1-3)... in $file"
done
[ -s "$work/hits" ] && found=1
echo "checked $(wc -l < "$work/all") secrets against $(echo "$logs" | wc -w) debug logs"
exit $found
