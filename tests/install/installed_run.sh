#!/bin/sh
# cmake --install into a scratch prefix puts each file where a tool's files go,
# and the installed programs work from there: the installed emulator runs the
# installed image, and the installed linkping measures it over a pseudo-terminal
# (the end-to-end test, on the installed files only).
# Usage: installed_run.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
source=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/linkping-install.XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
    { cat "$prefix/install.log"; fail "cmake --install failed"; }
for f in bin/linkping bin/linkping-emu share/linkping/linkping.elf share/linkping/linkping.hex \
    share/linkping/linkping.bin share/man/man1/linkping.1 share/man/man1/linkping-emu.1 \
    share/bash-completion/completions/linkping share/bash-completion/completions/linkping-emu \
    share/doc/linkping/README.md share/doc/linkping/docs/board.md; do
    [ -e "$prefix/$f" ] || fail "$f not installed"
done
# Every guide the README links to is installed beside it.
for doc in $(sed -n 's/.*](\(docs\/[a-z-]*\.md\).*/\1/p' "$prefix/share/doc/linkping/README.md"); do
    [ -e "$prefix/share/doc/linkping/$doc" ] || fail "README links to $doc, which is not installed"
done
[ -x "$prefix/bin/linkping" ] && [ -x "$prefix/bin/linkping-emu" ] || fail "programs not executable"

# The installed emulator finds the installed image by itself: 8 report lines.
out=$(timeout 120 "$prefix/bin/linkping-emu" --reports 8 2>&1) ||
    fail "installed linkping-emu failed: $out"
printf '%s\n' "$out" | grep -q '^8 report lines' || fail "installed linkping-emu: $out"
"$prefix/bin/linkping" --version >/dev/null || fail "installed linkping --version failed"

# The completion files load into bash and complete each program's options.
if command -v bash >/dev/null; then
    got=$(bash -c ". '$prefix/share/bash-completion/completions/linkping'
        COMP_WORDS=(linkping --hist); COMP_CWORD=1; _linkping; echo \"\${COMPREPLY[*]}\"
        . '$prefix/share/bash-completion/completions/linkping-emu'
        COMP_WORDS=(linkping-emu --press); COMP_CWORD=1; _linkping_emu; echo \"\${COMPREPLY[*]}\"")
    [ "$got" = "--histogram
--press-when-armed" ] || fail "completion gave: $got"
fi

sh "$source/tests/host/end_to_end.sh" "$prefix/bin/linkping-emu" "$prefix/bin/linkping" \
    "$prefix/share/linkping/linkping.elf" || fail "the installed programs' end-to-end run failed"
echo "installed and ran from $prefix"
