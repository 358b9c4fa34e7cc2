#!/bin/sh
# Every option a program's --help lists, and every silicon key of its corner
# table, is in its manual page as man renders it, and every option is in its
# bash completion: the page and the completion are written by hand, so this is
# what keeps them from drifting away from the program.
# Usage: help_in_manual.sh PROGRAM PAGE COMPLETION
set -u
program=$1
page=$2
completion=$3
fail() {
    echo "FAIL: $*"
    exit 1
}

help=$("$program" --help) || fail "$program --help failed"
rendered=$(MANWIDTH=250 man -l "$page" 2>&1 | col -b) || fail "man -l $page failed"
[ -n "$rendered" ] || fail "man -l $page rendered nothing"
if printf '%s\n' "$rendered" | grep -q 'warning'; then fail "man -l $page: warnings"; fi

# Options lead their help lines: "  -c,--count N ..." or "  --raw ...".
options=$(printf '%s\n' "$help" | sed -nE 's/^  ((-[A-Za-z0-9],)?--[A-Za-z0-9][A-Za-z0-9-]*).*/\1/p' |
    tr ',' '\n')
[ -n "$options" ] || fail "no options found in $program --help"
missing=
for o in $options; do
    # The whole option: --gdb is not found in --gdb-wait.
    printf '%s\n' "$rendered" | grep -qE -e "$o([^A-Za-z0-9-]|\$)" || missing="$missing $o"
    grep -qE -e "$o([^A-Za-z0-9-]|\$)" "$completion" || fail "$o is not in $completion"
done
[ -z "$missing" ] || fail "not in $page:$missing"

# Silicon keys lead the lines of the table after "Silicon corners".
keys=$(printf '%s\n' "$help" | sed -n '/^Silicon corners/,$p' |
    sed -nE 's/^  ([a-z][a-z-]*)(, pN[a-z]+)? .*/\1/p')
for k in $keys; do
    printf '%s\n' "$rendered" | grep -qE "\b$k( =|,)" || missing="$missing $k"
done
[ -z "$missing" ] || fail "silicon keys not in $page:$missing"
echo "$(printf '%s\n' $options | wc -l) options, $(printf '%s\n' $keys | grep -c .) silicon keys in $page"
