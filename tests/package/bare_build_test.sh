#!/usr/bin/env bash
# The README's first command works on a machine with only cmake and a C++
# compiler: in a copy of the source tree, with GoogleTest hidden from CMake,
# it configures, builds kelpie and runs the demo, which ends with 0 and
# leaves the demo area renumbered. The test command comes right after one
# apt-get install line that names the Debian package of every tool and
# header the tests use.
# Usage: bare_build_test.sh SOURCE_DIR
set -u
src=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The sources without version control and without any build tree in them.
mkdir "$tmp/src"
for entry in "$src"/* "$src"/.[!.]*; do
  [ -e "$entry" ] || continue
  name=$(basename "$entry")
  [ "$name" = .git ] && continue
  [ -f "$entry/CMakeCache.txt" ] && continue
  cp -R "$entry" "$tmp/src/"
done

# The line before the test command, and what it names.
install=$(grep -B1 -E '^    cmake -S \. -B build -DKELPIE_TESTS=ON ' "$src/README.md" | head -1)
packages=$(sed -n 's/^    sudo apt-get install \([a-z0-9 .+-]*\)$/\1/p' <<<"$install")
[ -n "$packages" ] || fail "the README's test command does not follow one apt-get install line: $install"
for needed in /usr/bin/cmake /usr/bin/g++ /usr/include/gtest/gtest.h /usr/include/gmock/gmock.h \
              /usr/bin/faketime /usr/bin/groff /usr/bin/lintian; do
  owner=$(dpkg -S "$needed" 2>/dev/null | sed 's/[:,].*//')
  if [ -z "$owner" ]; then
    fail "no installed package holds $needed"
  elif ! grep -qw -- "$owner" <<<"$packages"; then
    fail "the README's apt-get install line lacks $owner (for $needed): $packages"
  fi
done

# The README's first line, with GoogleTest out of CMake's reach.
first=$(sed -n 's/^    \(cmake -S \. -B build && .*demo\/run-demo\.sh\)$/\1/p' "$src/README.md")
[ -n "$first" ] || { echo "FAIL: README.md has no first command that runs the demo"; exit 1; }
command=${first/cmake -S . -B build/cmake -S . -B build -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON}
(cd "$tmp/src" && bash -c "$command") >"$tmp/out" 2>&1
status=$?
if [ $status -ne 0 ]; then
  cat "$tmp/out"
  fail "the README's first command ended with $status: $command"
fi
# The hiding works: the tests, which need GoogleTest, cannot be configured so.
(cd "$tmp/src" && cmake -S . -B build-tests -DKELPIE_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) >"$tmp/tests.out" 2>&1 &&
  fail "the tests configured with GoogleTest hidden"
grep -qxF 'exit code 0; the area afterwards ('"$tmp/src/build/demo-run/msgs/demo"'):' "$tmp/out" ||
  fail "the demo did not end with 0:"$'\n'"$(tail -5 "$tmp/out")"
listing=$(cd "$tmp/src/build/demo-run/msgs/demo" 2>/dev/null && ls | sort | tr '\n' ' ')
[ "$listing" = "1.MSG 2.MSG 3.MSG 4.MSG 5.MSG LASTREAD " ] || fail "demo area afterwards: $listing"
exit $failed
