#!/usr/bin/env bash
# `cmake --install` into a fresh prefix puts exactly bin/kelpie,
# share/man/man1/kelpie.1, the README in share/doc/kelpie and the two
# examples in share/doc/kelpie/examples there, and the installed program
# runs.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR CMAKE
set -u
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
cmake=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

prefix=$tmp/prefix
if ! "$cmake" --install "$build" --prefix "$prefix" >"$tmp/log" 2>&1; then
  cat "$tmp/log"
  echo "FAIL: cmake --install"
  exit 1
fi

installed=$(cd "$prefix" && find . -type f | LC_ALL=C sort)
expected=$'./bin/kelpie\n./share/doc/kelpie/README.md\n./share/doc/kelpie/examples/kelpie.cron\n./share/doc/kelpie/examples/kelpie.logrotate\n./share/man/man1/kelpie.1'
[ "$installed" = "$expected" ] || fail "installed files:"$'\n'"$installed"
[ -x "$prefix/bin/kelpie" ] || fail "bin/kelpie is not executable"
cmp -s "$src/kelpie.1" "$prefix/share/man/man1/kelpie.1" || fail "the installed manual page differs from kelpie.1"
cmp -s "$src/README.md" "$prefix/share/doc/kelpie/README.md" || fail "the installed README differs from README.md"
for example in kelpie.cron kelpie.logrotate; do
  cmp -s "$src/packaging/examples/$example" "$prefix/share/doc/kelpie/examples/$example" ||
    fail "the installed $example differs from packaging/examples/$example"
done

# With no arguments the program shows its usage and ends with 8.
"$prefix/bin/kelpie" >"$tmp/out"
status=$?
[ $status -eq 8 ] || fail "installed kelpie without arguments ended with $status, not 8"
grep -q '^Use as KELPIE ' "$tmp/out" || fail "installed kelpie printed no usage text"

# man finds the page under the prefix by name.
if command -v man >/dev/null; then
  MANWIDTH=80 man -M "$prefix/share/man" -P cat kelpie >"$tmp/man" 2>&1 || fail "man -M PREFIX/share/man kelpie failed"
  grep -qE '^ +kelpie .+ delete, +renumber' "$tmp/man" || fail "man kelpie shows no NAME line"
fi
exit $failed
