#!/usr/bin/env bash
# The Windows ZIP as a Windows operator gets it: cpack run in the build
# directory writes there only; the ZIP unpacks into one folder named after
# the package, with kelpie.exe (carrying its version information), the
# manual as text and HTML, LICENSE, the README for Windows, the demo with
# demo.bat and kelpie-nightly.bat; and demo.bat, run by wine's cmd.exe,
# maintains the demo and ends with exit code 0.
# Usage: zip_test.sh BUILD_DIR CPACK CMAKE WINE VERSION
set -euo pipefail
build=$1 cpack=$2 cmake=$3 wine=$4 version=$5
name=kelpie-$version-windows-x86_64
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The ZIP of a cpack run from the build directory, and nothing written
# outside it: the listing of the directory above, before and after.
parent=$(dirname "$build")
ls -A "$parent" >"$work/before"
(cd "$build" && "$cpack" -G ZIP >"$work/cpack.out" 2>&1) || { cat "$work/cpack.out"; fail "cpack failed"; }
ls -A "$parent" >"$work/after"
cmp -s "$work/before" "$work/after" || fail "cpack wrote beside the build directory: $(diff "$work/before" "$work/after")"
zip=$build/$name.zip
[ -f "$zip" ] || fail "no $zip"

mkdir "$work/unzipped"
(cd "$work/unzipped" && "$cmake" -E tar xf "$zip")
[ "$(ls "$work/unzipped")" = "$name" ] || fail "the ZIP does not unpack into one folder $name: $(ls "$work/unzipped")"
top=$work/unzipped/$name
for f in kelpie.exe kelpie.txt kelpie.html LICENSE README.txt demo.bat kelpie-nightly.bat \
         demo/USER.DAT demo/ilex/ECHO.CTL demo/ilex/SYSTEM05.DAT demo/msgs/demo/LASTREAD; do
  [ -f "$top/$f" ] || fail "the ZIP lacks $f"
done
# Texts a Windows editor shows as lines: CR LF throughout.
for f in README.txt LICENSE demo.bat kelpie-nightly.bat kelpie.txt; do
  if LC_ALL=C grep -q $'[^\r]$' "$top/$f" || LC_ALL=C grep -q '^$' "$top/$f"; then fail "$f has a line not ended by CR LF"; fi
done
for word in 'schtasks /create' 'Task Scheduler' 'ERRORLEVEL' 'demo.bat' 'Start in'; do
  grep -q "$word" "$top/README.txt" || fail "README.txt does not name $word"
done
grep -qi 'if errorlevel' "$top/kelpie-nightly.bat" || fail "kelpie-nightly.bat does not test ERRORLEVEL"
grep -q -- '--log' "$top/kelpie-nightly.bat" || fail "kelpie-nightly.bat keeps no log"
grep -q -- '--all' "$top/kelpie-nightly.bat" || fail "kelpie-nightly.bat does not maintain the whole base"
# The version information, in the exe's resources (UTF-16 strings).
strings -el "$top/kelpie.exe" | grep -qx "$version-[0-9]*" || fail "kelpie.exe carries no version information"
strings -el "$top/kelpie.exe" | grep -qx 'FileVersion' || fail "kelpie.exe carries no FileVersion"

# The demo, as a double click on demo.bat runs it.
export WINEDEBUG=-all
out=$(cd "$top" && "$wine" cmd /c demo.bat 2>&1 | tr -d '\r') || true
echo "$out" | grep -q '^exit code 0;' || { echo "$out"; fail "demo.bat did not end with exit code 0"; }
for f in 1.MSG 2.MSG 3.MSG 4.MSG 5.MSG LASTREAD; do
  echo "$out" | grep -qx "$f" || { echo "$out"; fail "the demo area lacks $f afterwards"; }
done
echo "$out" | grep -qx '6.MSG' && { echo "$out"; fail "the demo area was not renumbered"; }
echo "the ZIP: one folder $name, everything listed, and its demo.bat runs"
