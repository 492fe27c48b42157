#!/usr/bin/env bash
# Builds the client and the dev server, starts the dev server on 127.0.0.1:8631 with the demo
# account (phone 13800138000, password zelvo123), and runs the client against it. The dev
# server stops when the client exits. Without a display the client runs in a virtual one (Xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build build/dev -j"$(nproc)" --target zelvo zelvo-devserver

port="${ZELVO_DEVSERVER_PORT:-8631}"
data="${ZELVO_DEVSERVER_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/zelvo-devserver}"
mkdir -p "$data"
build/dev/bin/zelvo-devserver --port "$port" --data "$data" --demo &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

# Wait until the server answers before the client's first call.
for _ in $(seq 1 50); do
    if curl -s -o /dev/null -X POST "http://127.0.0.1:$port/api/user/getUserInfo"; then break; fi
    sleep 0.1
done

export ZELVO_SERVICE_ORIGIN="${ZELVO_SERVICE_ORIGIN:-http://127.0.0.1:$port}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found; running the client in a virtual display (Xvfb)"
    xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/bin/zelvo
else
    build/dev/bin/zelvo
fi
