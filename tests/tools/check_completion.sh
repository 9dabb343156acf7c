#!/usr/bin/env bash
# The bash completion offers what the program takes: every long option --help lists, the
# values of --format, folders as targets and for --output, parts after --merge.
# Catches: an option added to the program and missing from the completion, a value list
# or a file kind completed wrongly, a script that does not load in plain bash.
# usage: check_completion.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dir one" "$work/dir two"
touch "$work/part1.json" "$work/part2.json" "$work/notes.txt"
cd "$work"
# shellcheck source=/dev/null
source "$source_dir/packaging/ploverix.bash-completion" || { echo "FAIL: the script does not load"; exit 1; }

status=0
complete_line() {  # the words of a command line, the last one being completed
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _ploverix
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {  # what, expected (newline-separated), got
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1"
        echo "  expected: $(echo "$2" | tr '\n' ' ')"
        echo "  got:      $(echo "$3" | tr '\n' ' ')"
        status=1
    fi
}

offered="$(complete_line ploverix --)"
for option in $("$build/ploverix" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
    # A here-string, not a pipe: grep -q leaving early would fail the pipe under pipefail.
    grep -q -- "^$option=\?\$" <<<"$offered" || { echo "FAIL: --help lists $option, the completion does not"; status=1; }
done
expect "values of --format" $'csv\njson\ntsv' "$(complete_line ploverix --format '')"
expect "a value of --format=" "json" "$(complete_line ploverix --format=j)"
expect "folders as targets" $'dir one\ndir two' "$(complete_line ploverix -t dir)"
expect "folders for --output" $'dir one\ndir two' "$(complete_line ploverix -o d)"
expect "parts after --merge" $'part1.json\npart2.json' "$(complete_line ploverix --merge p)"
expect "reports after --compare" "notes.txt" "$(complete_line ploverix --compare n)"
expect "nothing for --top" "" "$(complete_line ploverix --top '')"
exit $status
