#!/bin/sh
# Renders the client's main screens into screenshots/ (not committed) and small copies of the
# ones the README shows into docs/screenshots/.
#   scripts/screenshots.sh            offscreen rendering (no display needed)
#   XVFB=1 scripts/screenshots.sh     the same through a virtual X display
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/screenshots}
out=$root/screenshots
small=$root/docs/screenshots
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target zelvo_screenshots zelvo_files_screenshots zelvo_download_screenshots zelvo_upload_screenshots \
    zelvo_update_screenshots zelvo_preview_screenshots

# A private home: the program must not see or change the user's session, keys or cookies.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$out" "$small" "$home/.runtime"
chmod 700 "$home/.runtime"
staging=$home/small
run() {
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/.runtime" \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent QT_SCALE_FACTOR=1 "$@"
}
if [ "${XVFB:-0}" = 1 ]; then
    run xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb \
        "$build/bin/zelvo_screenshots" "$out" "$staging" 800
else
    run env QT_QPA_PLATFORM=offscreen "$build/bin/zelvo_screenshots" "$out" "$staging" 800
fi

# The file browser against an in-process dev server with the demo account.
run env QT_QPA_PLATFORM=offscreen "$build/bin/zelvo_files_screenshots" "$out" "$staging" 800

# The download lists and the 设置 dialog, with real downloads from an in-process dev server.
run env QT_QPA_PLATFORM=offscreen "$build/bin/zelvo_download_screenshots" "$out" "$staging" 800
# The two upload lists with records in every state.
run env QT_QPA_PLATFORM=offscreen "$build/bin/zelvo_upload_screenshots" "$out" "$staging" 800
# The update offer and the "应用更新" dialog downloading and failed.
run env QT_QPA_PLATFORM=offscreen "$build/bin/zelvo_update_screenshots" "$out" "$staging" 800

# The player with a frame of the demo video, the audio page and the image viewer, opened by a
# double-click in the browser. Always on a virtual X display: the video view draws with OpenGL.
run xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb \
    "$build/bin/zelvo_preview_screenshots" "$out" "$staging" 800

# The README shows these; the rest stay in screenshots/ only.
for name in signin_wide signin_narrow main_frame account_menu profile_dialog \
    files_root files_nested files_search files_selection files_picker \
    files_scrollbar files_empty share_dialog share_result shares_list recycle_bin \
    downloads_running downloads_finished settings_dialog uploads_active uploads_finished \
    tray_menu close_confirmation update_offer update_progress update_failed \
    preview_video preview_audio preview_image; do
    cp "$staging/$name.png" "$small/$name.png"
done
echo "full size: $out"
echo "README copies: $small"
