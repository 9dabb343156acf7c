#!/usr/bin/env bash
# The installed program itself, started from the command line by an ordinary user in a
# folder that user may not write to, writes its text report into the user's documents
# folder and nowhere else.
# Catches: an installed program writing beside itself (failing for a user), or into the
# home, the working folder or the target instead of ~/Documents/Ploverix.
# usage: check_installed_cli.sh BUILD_DIR      (exit 77: cannot be tried here)
set -euo pipefail
build="$1"
dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT
chmod 755 "$dest"
DESTDIR="$dest" cmake --install "$build" >/dev/null
prefix="$dest$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
program="$prefix/bin/ploverix"
# The installed folders are root's, as a package's are: another user may not write there.
chmod -R go-w "$dest"

# The command line answers --help without a display; an installed program that cannot
# is broken, not untestable.
if ! help="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" --help 2>&1)"; then
  echo "FAIL: the installed program's --help failed:"
  printf '%s\n' "$help"
  exit 1
fi
case "$help" in
  "Usage: ploverix "*) ;;
  *) echo "FAIL: the installed program's --help does not begin with its usage: $(printf '%s' "$help" | head -3)"; exit 1 ;;
esac
wrapper=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || { echo "SKIP: setpriv is missing: cannot run as an ordinary user"; exit 77; }
  wrapper=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all)
fi
work="$(mktemp -d)"
trap 'rm -rf "$dest" "$work"' EXIT
mkdir -p "$work/home" "$work/cwd" "$work/tree/sub" "$work/runtime"
printf 'abc' >"$work/tree/a.txt"
printf 'defgh' >"$work/tree/sub/b.TXT"
chmod -R a+rX "$work"
chmod 700 "$work/home" "$work/cwd" "$work/runtime"
[ "$(id -u)" -eq 0 ] && chown 65534:65534 "$work/home" "$work/cwd" "$work/runtime"
before_tree="$(find "$work/tree" | sort)"
before_prefix="$(find "$dest" | sort)"

status=0
(cd "$work/cwd" && "${wrapper[@]}" env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime" \
   QT_QPA_PLATFORM=offscreen timeout 120 "$program" -t -q "$work/tree") || { echo "FAIL: exit status $?"; status=1; }
# The documents folder, its Ploverix folder and one text report in it: nothing else.
made="$(cd "$work/home" && find . -mindepth 1 | sort | tr '\n' ' ')"
[[ "$made" =~ ^'./Documents ./Documents/Ploverix ./Documents/Ploverix/'[^/\ ]+'.FileTypes.txt '$ ]] ||
  { echo "FAIL: the home holds \"$made\", not the documents folder with one report"; status=1; }
[ -z "$(ls -A "$work/cwd")" ] || { echo "FAIL: written into the working folder: $(ls -A "$work/cwd")"; status=1; }
[ "$(find "$work/tree" | sort)" = "$before_tree" ] || { echo "FAIL: the target was changed"; status=1; }
[ "$(find "$dest" | sort)" = "$before_prefix" ] || { echo "FAIL: written into the installed folders"; status=1; }
exit $status
