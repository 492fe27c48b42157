#!/bin/sh
# Renders the image assets (assets/images/*.png and app_icon.ico) from our own SVG drawings in
# assets/images/src/. Run after changing a drawing and commit the results.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/assets}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target zelvo_render_assets
QT_QPA_PLATFORM=offscreen "$build/bin/zelvo_render_assets" "$root/assets"
