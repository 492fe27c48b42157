#!/usr/bin/env bash
# Builds the tree with AddressSanitizer + UBSan and runs every test. The tests run with a fresh
# HOME (their settings, cookies and keys land there) inside a private D-Bus session with an
# unlocked gnome-keyring, so that the keychain tests talk to a real Secret Service.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/setup.sh
cmake --preset asan >/dev/null
cmake --build build/asan -j"$(nproc)"

home="$(mktemp -d /tmp/zelvo-test-home.XXXXXX)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
unset DISPLAY WAYLAND_DISPLAY
# ctest's own arguments may be passed through, e.g. scripts/test.sh -R settings
# Four tests at a time on two cores: much of a test's time is spent waiting on the dev server,
# the engine or a timer; at two at a time the cores were idle for a third of the run, and four
# finished the suite 8 % sooner than three.
# A test that fails is run once more. LeakSanitizer's exit-time check has crashed on its own
# ("Tracer caught signal 11") after every case of a test had passed; a failure that comes back
# on the second run still fails the command, and the first run's output stays in the log.
dbus-run-session -- sh -c '
    printf %s "zelvo-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec ctest --test-dir build/asan --output-on-failure -j4 --repeat until-pass:2 "$@"
' sh "$@"
