#!/usr/bin/env bash
# scripts/package makes the Debian package from this build and lintian finds no error in
# it; its fields and files are those a Debian user expects.
# Catches: a package lintian rejects, Depends not computed from the shared libraries, a
# missing Recommends or Section, files below /usr/local or owned by the builder.
# usage: check_package.sh SOURCE_DIR BUILD_DIR      (exit 77: a packaging tool is missing)
set -euo pipefail
source="$1"
build="$2"
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (./scripts/setup package installs dpkg-dev and lintian)"
    exit 77
  fi
done
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$source/scripts/package" --from "$build" --out "$out" | tee "$out/package.log"
deb="$(tail -n 1 "$out/package.log")"

status=0
field() { dpkg-deb -f "$deb" "$1"; }
expect() {  # what, got, a pattern it must match
  if ! [[ "$2" =~ $3 ]]; then echo "FAIL: $1 is \"$2\""; status=1; fi
}
expect Package "$(field Package)" '^ploverix$'
expect Version "$(field Version)" '^1\.0\.0$'
expect Section "$(field Section)" '^utils$'
expect Depends "$(field Depends)" 'libc6 \(>= [0-9.]+\).*libqt6core6 \(>= .*libqt6widgets6 \(>= .*zlib1g'
expect Recommends "$(field Recommends)" '^libreoffice-calc \| gnumeric$'
expect Description "$(field Description | head -n 1)" '^[a-z].{10,79}$'

listing="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/ploverix ./usr/share/applications/org.example.ploverix.desktop \
         ./usr/share/metainfo/org.example.ploverix.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/org.example.ploverix.svg \
         ./usr/share/icons/hicolor/48x48/apps/org.example.ploverix.png \
         ./usr/share/man/man1/ploverix.1.gz ./usr/share/doc/ploverix/copyright \
         ./usr/share/doc/ploverix/changelog.gz; do
  grep -q " $f\$" <<<"$listing" || { echo "FAIL: the package lacks $f"; status=1; }
done
if grep -q '\./usr/local' <<<"$listing"; then echo "FAIL: the package has files below /usr/local"; status=1; fi
if awk '{print $2}' <<<"$listing" | grep -qv '^root/root$'; then echo "FAIL: a file is not owned by root"; status=1; fi
exit $status
