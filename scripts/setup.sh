#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the client needs.
# Idempotent: packages already present are skipped, and the package index is refreshed
# at most once per run.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config git ccache mold
    clang-14 libclang-rt-14-dev
    # client
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-image-formats-plugins
    qcoro-qt6-dev nlohmann-json3-dev libssl-dev qtkeychain-qt6-dev
    libqrencode-dev libmpv-dev libaria2-0-dev libgl1-mesa-dri libgl-dev libqt6opengl6-dev libpng-dev
    fonts-noto-cjk xdg-utils
    # dev server
    libcpp-httplib-dev libsqlite3-dev
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    dbus dbus-bin dbus-daemon gnome-keyring xvfb xauth aria2 curl
    # media made at test time, and the reference player of the preview benchmark
    ffmpeg mpv
    # the Debian package and its checks
    dpkg-dev desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
