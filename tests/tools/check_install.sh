#!/usr/bin/env bash
# `cmake --install` into a temporary DESTDIR puts every file of a desktop application in
# place, and the desktop's validators accept the menu entry and the AppStream data.
# Catches: a file missing from the install (icon size, manual page, metainfo), a menu
# entry or metainfo the desktop would refuse or show wrongly.
# usage: check_install.sh BUILD_DIR      (exit 77: a validator is missing)
set -euo pipefail
build="$1"
for tool in desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (./scripts/setup test installs desktop-file-utils and appstream)"
    exit 77
  fi
done
dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" >/dev/null
prefix="$dest$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"

status=0
expected=(bin/ploverix
          share/applications/org.example.ploverix.desktop
          share/metainfo/org.example.ploverix.metainfo.xml
          share/icons/hicolor/scalable/apps/org.example.ploverix.svg
          share/man/man1/ploverix.1.gz
          share/doc/ploverix/copyright
          share/bash-completion/completions/ploverix)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/org.example.ploverix.png")
done
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || { echo "FAIL: not installed: $f"; status=1; }
done
[ -x "$prefix/bin/ploverix" ] || { echo "FAIL: bin/ploverix is not executable"; status=1; }
# Each PNG is as large as the folder it is in says.
if command -v identify >/dev/null; then
  for size in 16 22 24 32 48 64 128 256; do
    got="$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/org.example.ploverix.png")"
    [ "$got" = "${size}x${size}" ] || { echo "FAIL: the ${size}x${size} icon is $got"; status=1; }
  done
fi

echo "desktop-file-validate share/applications/org.example.ploverix.desktop:"
desktop-file-validate "$prefix/share/applications/org.example.ploverix.desktop" || status=1
echo "appstreamcli validate --no-net share/metainfo/org.example.ploverix.metainfo.xml:"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/org.example.ploverix.metainfo.xml" || status=1
echo "appstreamcli validate-tree --no-net (the menu entry, icon and metainfo together):"
appstreamcli validate-tree --no-net "$prefix" || status=1
# The entry starts the program that was installed beside it.
grep -qx 'Exec=ploverix' "$prefix/share/applications/org.example.ploverix.desktop" ||
  { echo "FAIL: the menu entry's Exec line is not the installed program"; status=1; }
exit $status
