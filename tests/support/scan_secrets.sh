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
count=0
found=0
while IFS= read -r secret; do
    [ ${#secret} -ge 6 ] || continue
    count=$((count + 1))
    # A short all-digit secret (an SMS code) counts only as a number of its own: inside a
    # longer run of digits (a timestamp, a byte count) it is a coincidence, not a leak.
    case "$secret" in
        *[!0-9]*) hits=$(grep -l -F -- "$secret" $logs) ;;
        *) hits=$(grep -l -w -F -- "$secret" $logs) ;;
    esac
    if [ -n "$hits" ]; then
        echo "secret leaked into debug output: $(echo "$secret" | cut -c1-3)... in $hits"
        found=1
    fi
done < "$dir/secrets.txt"
echo "checked $count secrets against $(echo "$logs" | wc -w) debug logs"
exit $found
