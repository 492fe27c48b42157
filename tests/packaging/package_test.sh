#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it as a user's machine would see it:
# its fields and dependencies, its file list, the desktop entry and the AppStream metainfo, and a
# client unpacked into a throw-away root that answers --version and, started through
# /usr/bin/zelvo, loads its plug-ins from the unpacked folder.
# Usage: package_test.sh <build dir> <app id> <version>
set -uo pipefail
build=$1 app_id=$2 version=$3

work=$(mktemp -d /tmp/zelvo-package-test.XXXXXX)
client_pid=""
cleanup() {
    if [ -n "$client_pid" ]; then kill "$client_pid" 2>/dev/null; wait "$client_pid" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { # check <description> <command...>
    local what=$1; shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

echo "== cpack"
start=$(date +%s)
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack did not build the package"
    exit 1
fi
debs=("$work"/out/zelvo_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    ls -l "$work/out"
    echo "FAIL: expected one zelvo_*.deb"
    exit 1
fi
deb=${debs[0]}
echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes, built in $(($(date +%s) - start)) s"

echo "== fields"
field() { dpkg-deb -f "$deb" "$1"; }
check "Package is zelvo" test "$(field Package)" = zelvo
check "Version is $version" test "$(field Version)" = "$version"
check "Architecture is $(dpkg --print-architecture)" test "$(field Architecture)" = "$(dpkg --print-architecture)"
check "Maintainer is set" test -n "$(field Maintainer)"
check "Section is set" test -n "$(field Section)"
depends=$(field Depends)
echo "Depends: $depends"
# Names of packages, without version constraints, one per line.
depends_names=$(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | grep -v '^$')
has_depend() { printf '%s\n' "$depends_names" | grep -qx -- "$1"; }
# Loaded at run time, not linked, so named by hand.
for package in libqt6svg6 xdg-utils; do
    check "Depends names $package" has_depend "$package"
done

echo "== contents"
dpkg-deb -c "$deb" >"$work/contents.txt"
paths=$(awk '{print $6}' "$work/contents.txt" | sed -e 's|^\./|/|' -e 's|/$||')
has_path() { printf '%s\n' "$paths" | grep -qx -- "$1"; }
for path in /usr/bin/zelvo /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/$app_id.svg; do
    check "contains $path" has_path "$path"
done
# The application folder holds exactly the client, its libraries, both plug-ins and the assets it
# reads from disk: nothing built for tests, benchmarks or the dev server.
expected_appdir=$(printf '%s\n' zelvo libzelvo_embedding.so libaria2_c_api.so libaria2link_plugin.so \
    libshellreveal_plugin.so assets/images/app_icon.ico assets/images/app_icon.png | sort)
actual_appdir=$(grep '^-' "$work/contents.txt" | awk '{print $6}' | sed -n 's|^\./usr/lib/zelvo/||p' | sort)
if [ "$actual_appdir" = "$expected_appdir" ]; then
    pass "/usr/lib/zelvo holds the client, its libraries, the plug-ins and the assets only"
else
    fail "/usr/lib/zelvo differs:"; diff <(echo "$expected_appdir") <(echo "$actual_appdir")
fi
stray=$(printf '%s\n' "$paths" | grep -E '_test$|/bench_|devserver|zelvo_(hicolor_icons|render_assets|screenshots)|\.a$|/include/' || true)
check "no test, benchmark, dev server or build tool is packaged" test -z "$stray"
[ -z "$stray" ] || echo "$stray"
link=$(grep ' \./usr/bin/zelvo -> ' "$work/contents.txt" || true)
check "/usr/bin/zelvo is a relative symlink to ../lib/zelvo/zelvo" \
    test "${link%% *}" != "" -a "${link#*-> }" = "../lib/zelvo/zelvo" -a "${link:0:1}" = l

echo "== unpacked root"
root="$work/root"
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
appdir="$root/usr/lib/zelvo"
# Its hints count too: an entry without a main category lands in a catch-all menu section.
validation=$(desktop-file-validate "$root/usr/share/applications/$app_id.desktop" 2>&1)
check "the desktop entry passes desktop-file-validate without a hint" test $? = 0 -a -z "$validation"
[ -z "$validation" ] || echo "$validation"
check "the metainfo passes appstreamcli validate" \
    appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$app_id.metainfo.xml"
desktop_key() { sed -n "s/^$1=//p" "$root/usr/share/applications/$app_id.desktop"; }
check "the desktop entry starts zelvo" test "$(desktop_key Exec)" = zelvo
check "the desktop entry names the packaged icon" test "$(desktop_key Icon)" = "$app_id"
check "the metainfo launches the packaged desktop entry" \
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$root/usr/share/metainfo/$app_id.metainfo.xml"
check "the metainfo names release $version" \
    grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$app_id.metainfo.xml"
png_side() { # width and height from the PNG header
    od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'
}
for side in 16 24 32 48 64 128 256; do
    icon="$root/usr/share/icons/hicolor/${side}x${side}/apps/$app_id.png"
    check "hicolor icon ${side}x${side} is a PNG of that size" test -f "$icon" -a "$(png_side "$icon" 2>/dev/null)" = "${side}x${side}"
done

# Every ELF file finds all its libraries from the unpacked root alone, our own from its folder.
unset LD_LIBRARY_PATH
for elf in zelvo libzelvo_embedding.so libaria2_c_api.so libaria2link_plugin.so libshellreveal_plugin.so; do
    out=$(ldd "$appdir/$elf" 2>&1)
    code=$?
    check "$elf: every library resolves" test "$code" = 0 -a -z "$(printf '%s\n' "$out" | grep 'not found')"
    runpath=$(readelf -d "$appdir/$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
    check "$elf: run path is \$ORIGIN" test "$runpath" = '$ORIGIN'
    for own in libzelvo_embedding.so libaria2_c_api.so; do
        line=$(printf '%s\n' "$out" | grep "^[[:space:]]*$own " || true)
        [ -z "$line" ] || check "$elf: $own comes from the unpacked folder" test "$(echo "$line" | awk '{print $3}')" = "$appdir/$own"
    done
done

# What shlibdeps found: each library a packaged file links is a dependency of the package.
needed=$(for elf in "$appdir"/zelvo "$appdir"/*.so; do readelf -d "$elf"; done | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
while read -r soname package required; do
    if printf '%s\n' "$needed" | grep -qx -- "$soname"; then
        check "Depends names $package (for $soname)" has_depend "$package"
    elif [ "$required" = required ]; then
        fail "no packaged file links $soname"
    fi
done <<'TABLE'
libQt6Widgets.so.6 libqt6widgets6 required
libQt6Network.so.6 libqt6network6 required
libQt6DBus.so.6 libqt6dbus6 required
libaria2.so.0 libaria2-0 required
libqt6keychain.so.1 libqt6keychain1 required
libqrencode.so.4 libqrencode4 required
libmpv.so.2 libmpv2 optional
TABLE

echo "== running the unpacked client"
# No display at all: --version must not need one.
for option in --version -v; do
    answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/zelvo" "$option" 2>"$work/version.err")
    code=$?
    check "zelvo $option prints \"zelvo $version\" and exits 0 without a display" \
        test "$code" = 0 -a "$answer" = "zelvo $version"
    [ "$code" = 0 ] || cat "$work/version.err"
done
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/zelvo" --help 2>&1)
check "zelvo --help lists --version" grep -q -- '--version' <<<"$help"

# Started through the /usr/bin symlink, as the menu and the shell do: the plug-ins must load from
# the unpacked folder (next to the real file), not from the build tree.
home="$work/home"
mkdir -p "$home" && mkdir -m 700 "$work/runtime"
log="$work/client.log"
env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    ZELVO_SERVICE_ORIGIN=http://127.0.0.1:9 \
    "$root/usr/bin/zelvo" >"$log" 2>&1 &
client_pid=$!
for _ in $(seq 1 600); do
    grep -q '已加载插件' "$log" && break
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.1
done
check "the client started by the symlink loads both plug-ins" grep -q '已加载插件: aria2link, shellreveal' "$log"
if kill -0 "$client_pid" 2>/dev/null; then
    maps=$(cat "/proc/$client_pid/maps" 2>/dev/null)
    for plugin in libaria2link_plugin.so libshellreveal_plugin.so libzelvo_embedding.so; do
        check "$plugin is mapped from the unpacked folder" grep -q " $appdir/$plugin\$" <<<"$maps"
    done
    check "nothing is mapped from the build tree" test -z "$(grep -F " $build/" <<<"$maps")"
    kill "$client_pid"; wait "$client_pid" 2>/dev/null
else
    fail "the client ended during start-up"
fi
client_pid=""
# The client's debug output joins the others, so that the secret scan reads it too.
if [ -n "${ZELVO_TEST_LOG:-}" ]; then cp "$log" "$ZELVO_TEST_LOG"; fi
grep -q '已加载插件' "$log" || cat "$log"

echo "== $failures failure(s)"
[ "$failures" -eq 0 ]
