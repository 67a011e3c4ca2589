#!/usr/bin/env bash
# The README's worked example can be followed as it stands: every ```console
# block is run, in order and in one shell, from a directory that looks like
# the top of the source tree (build/ and demo/), and what it prints must be
# exactly what the README shows after each "$ " command.
# Usage: readme_test.sh SOURCE_DIR KELPIE_DIR
set -u
src=$(cd "$1" && pwd)
kelpie_dir=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir "$tmp/top" "$tmp/scratch"
ln -s "$kelpie_dir" "$tmp/top/build"
ln -s "$src/demo" "$tmp/top/demo"

# The blocks, and a script that prints each command as the README shows it
# and then runs it.
awk '/^```console$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$src/README.md" >"$tmp/expected"
if [ ! -s "$tmp/expected" ]; then
  echo "FAIL: README.md has no console block"
  exit 1
fi
{
  # A terminal's ls: columns 80 wide, blanks rather than tabs.
  echo 'export COLUMNS=80 LC_ALL=C'
  echo 'ls() { command ls -C -T 0 "$@"; }'
  awk -v q="'" '/^\$ / {
      command = substr($0, 3)
      shown = $0
      gsub(q, q "\\" q q, shown)
      print "printf \"%s\\n\" " q shown q
      print command
    }' "$tmp/expected"
} >"$tmp/script"

(cd "$tmp/top" && TMPDIR="$tmp/scratch" bash "$tmp/script") >"$tmp/actual" 2>&1
if ! diff -u "$tmp/expected" "$tmp/actual"; then
  echo "FAIL: the README's console blocks print otherwise (- README, + real run)"
  exit 1
fi
