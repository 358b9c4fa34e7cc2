#!/bin/sh
# The Debian package CPack builds (make package): both programs, the image, both
# manual pages (rendered by man -l from the package's own files) and the
# completion, under /usr, with its library dependencies worked out.
# Usage: package_contents.sh BUILD_DIR
set -u
build=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/linkping-package.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

(cd "$dir" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$dir/out") >"$dir/cpack.log" 2>&1 ||
    { tail -n 30 "$dir/cpack.log"; fail "cpack failed"; }
deb=$(ls "$dir"/out/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no .deb made"
contents=$(dpkg -c "$deb") || fail "dpkg -c $deb failed"
for f in ./usr/bin/linkping ./usr/bin/linkping-emu ./usr/share/linkping/linkping.elf \
    ./usr/share/man/man1/linkping.1 ./usr/share/man/man1/linkping-emu.1 \
    ./usr/share/bash-completion/completions/linkping ./usr/share/bash-completion/completions/linkping-emu; do
    printf '%s\n' "$contents" | grep -q " $f\$" || fail "$f not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
# Unicorn is linked in unless the build took the shared library.
libs="libc6 libfmt9"
grep -q "^LINKPING_UNICORN_STATIC:BOOL=ON" "$build/CMakeCache.txt" 2>/dev/null || libs="$libs libunicorn2"
for lib in $libs; do
    printf '%s\n' "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done
dpkg-deb -x "$deb" "$dir/root" || fail "dpkg-deb -x failed"
for p in linkping linkping-emu; do
    page=$(MANWIDTH=80 man -l "$dir/root/usr/share/man/man1/$p.1" 2>&1) || fail "man -l $p.1 failed"
    printf '%s\n' "$page" | grep -q "^NAME" || fail "man -l $p.1 rendered no NAME section"
done
echo "$(basename "$deb"): $(printf '%s\n' "$contents" | wc -l) entries; Depends: $depends"
