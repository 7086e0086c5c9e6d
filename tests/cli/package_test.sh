#!/usr/bin/env bash
# Builds the Debian package from the build tree with cpack, unpacks it into a
# scratch root, checks what it installs and what it depends on, and runs the
# installed binary's --version.
set -euo pipefail
build_dir=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/*.deb)
echo "built $(basename "$deb") ($(du -h "$deb" | cut -f1))"

dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/tarnwick usr/share/applications/tarnwick.desktop \
  usr/share/icons/hicolor/128x128/apps/tarnwick.png; do
  [ -s "$work/root/$f" ] || fail "the package lacks /$f"
done
grep -qx 'Exec=tarnwick %F' "$work/root/usr/share/applications/tarnwick.desktop" || fail "desktop entry: Exec"
grep -qx 'MimeType=text/plain;text/x-log;' "$work/root/usr/share/applications/tarnwick.desktop" ||
  fail "desktop entry: MimeType"
grep -qx 'Icon=tarnwick' "$work/root/usr/share/applications/tarnwick.desktop" || fail "desktop entry: Icon"

[ "$(dpkg-deb -f "$deb" Package)" = tarnwick ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for p in xdg-utils zenity; do
  grep -qw -- "$p" <<<"$depends" || fail "Depends lacks $p, a program we start"
done
# Every shared library the binary needs comes from a package it depends on.
while read -r lib; do
  # awk reads to the end: an early exit would end ldconfig with SIGPIPE, which
  # pipefail turns into a failure.
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64|x86_64|64bit/ && !found {print $NF; found = 1}')
  [ -n "$path" ] || path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !found {print $NF; found = 1}')
  [ -n "$path" ] || fail "cannot find $lib"
  owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1) ||
    owner=$(dpkg -S "$path" | head -n1 | cut -d: -f1)
  grep -qx -- "$owner" < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//') ||
    fail "$lib comes from $owner, which Depends does not name"
done < <(objdump -p "$work/root/usr/bin/tarnwick" | awk '$1 == "NEEDED" {print $2}')

out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/tarnwick" --version)
[ "$out" = "tarnwick $version" ] || fail "installed binary printed '$out'"
echo "package test passed"
