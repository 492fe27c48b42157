#!/bin/sh
# Runs a test binary twice against a real Secret Service that cannot serve it, each time in a
# private D-Bus session with a fresh HOME and no display, so that the keyring's unlock or create
# prompt fails as a cancelled one does:
#   locked   a login keyring exists but is locked
#   missing  there is no keyring at all yet
# Usage: with_refusing_keychain.sh <binary> [args]
set -u
run() { # run <mode> <binary> [args]
    mode="$1"; shift
    home=$(mktemp -d)
    (
        set -e
        export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" DISPLAY=
        unset WAYLAND_DISPLAY
        if [ "$mode" = locked ]; then
            # Made in a session of its own: the keyring it leaves on disk is locked in the next one.
            # The daemon writes the keyring file a moment after the unlock.
            dbus-run-session -- sh -c '
                printf %s "zelvo-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
                for i in $(seq 50); do [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] && break; sleep 0.1; done
                sleep 0.2' 2>/dev/null
            [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] || { echo "no keyring was made"; exit 1; }
        fi
        dbus-run-session -- sh -c \
            'gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1; exec "$@"' sh "$@"
    )
    rc=$?
    rm -rf "$home"
    echo "keychain $mode: exit $rc"
    return $rc
}
fail=0
run locked "$@" || fail=1
run missing "$@" || fail=1
exit $fail
