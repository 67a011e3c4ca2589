#!/usr/bin/env bash
# CPack builds a .deb with the right control fields and exactly the program,
# its gzipped manual page, the README, the copyright file, the changelog, the
# example cron and logrotate files and the lintian overrides under /usr, and
# the log directory /var/log/kelpie; lintian finds no error or warning in it,
# each of its overrides has a comment, and the program is built with
# Debian's hardening flags; its --version names the package's version; the
# kelpie unpacked from it maintains a copy of the demo area exactly as the
# built one does, and the line of the example cron file maintains the whole
# demo system, found by the cron PATH in either place the program is put.
# Usage: deb_test.sh SOURCE_DIR BUILD_DIR CPACK KELPIE
set -u
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
cpack=$3
kelpie=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

if ! (cd "$tmp" && "$cpack" --config "$build/CPackConfig.cmake" -B "$tmp/pkg") >"$tmp/log" 2>&1; then
  cat "$tmp/log"
  echo "FAIL: cpack"
  exit 1
fi
debs=("$tmp"/pkg/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: cpack made no single .deb:" "${debs[@]}"
  exit 1
fi
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kelpie ] || fail "Package: $(field Package)"
version=$(field Version)
[ "$version" = 1.20.00-2 ] || fail "Version: $version"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
grep -qE '^.+ <[^@ ]+@[^> ]+>$' <<<"$(field Maintainer)" || fail "Maintainer: $(field Maintainer)"
depends=$(field Depends)
for library in libc6 libstdc++6; do
  tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | grep -qxF "$library" || fail "Depends lacks $library: $depends"
done
[ "$(field Description | wc -l)" -ge 2 ] || fail "Description has no long text"
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I cannot read the package"

contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | LC_ALL=C sort -k2)
expected='-rwxr-xr-x ./usr/bin/kelpie
-rw-r--r-- ./usr/share/doc/kelpie/README.md.gz
-rw-r--r-- ./usr/share/doc/kelpie/changelog.Debian.gz
-rw-r--r-- ./usr/share/doc/kelpie/copyright
-rw-r--r-- ./usr/share/doc/kelpie/examples/kelpie.cron
-rw-r--r-- ./usr/share/doc/kelpie/examples/kelpie.logrotate
-rw-r--r-- ./usr/share/lintian/overrides/kelpie
-rw-r--r-- ./usr/share/man/man1/kelpie.1.gz'
[ "$contents" = "$expected" ] || fail "package contents:"$'\n'"$contents"
dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | grep -qxF 'drwxr-xr-x ./var/log/kelpie/' ||
  fail "the package makes no /var/log/kelpie"

dpkg-deb -x "$deb" "$tmp/root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
doc=$tmp/root/usr/share/doc/kelpie
gunzip -c "$tmp/root/usr/share/man/man1/kelpie.1.gz" | cmp -s "$src/kelpie.1" - ||
  fail "the packaged manual page differs from kelpie.1"
cmp -s "$src/packaging/copyright" "$doc/copyright" || fail "the packaged copyright differs from packaging/copyright"
# The licence in the copyright file is the one in LICENSE, word for word.
licence=$(awk '/^License: Expat$/ { n++ } n == 2 && !/^License:/' "$doc/copyright" | sed 's/^ //; s/^\.$//')
[ "$licence" = "$(sed -n '/^Permission/,$p' "$src/LICENSE")" ] || fail "the copyright file's licence is not LICENSE"
grep -qF 'Copyright (c) 2026 the KELPIE developers' "$src/LICENSE" || fail "LICENSE names no copyright holder"
grep -qxF 'Copyright: 2026 the KELPIE developers' "$doc/copyright" || fail "copyright names another holder"
first=$(gunzip -c "$doc/changelog.Debian.gz" | head -1)
[ "$first" = "kelpie ($version) unstable; urgency=medium" ] || fail "changelog.Debian.gz begins: $first"
for example in kelpie.cron kelpie.logrotate; do
  cmp -s "$src/packaging/examples/$example" "$doc/examples/$example" ||
    fail "the packaged $example differs from packaging/examples/$example"
done
gunzip -c "$doc/README.md.gz" | cmp -s "$src/README.md" - || fail "the packaged README differs from README.md"
# What the manual page's SEE ALSO names under /usr/share/doc/kelpie is in the package.
see_also=$(groff -man -Tascii -P-cbou "$src/kelpie.1" 2>/dev/null | awk '/^[A-Z]/ { inside = ($0 == "SEE ALSO"); next } inside')
named=$(grep -oE '/usr/share/doc/kelpie/[^ ,;:)]*[^ ,;:).]' <<<"$see_also" | sort -u)
[ -n "$named" ] || fail "SEE ALSO names nothing in /usr/share/doc/kelpie"
for path in $named; do
  [ -e "$tmp/root$path" ] || fail "SEE ALSO names $path, which the package does not ship"
done

# --version: the package's version first, the banner's version line last.
"$tmp/root/usr/bin/kelpie" --version >"$tmp/version"
[ "$(head -1 "$tmp/version")" = "kelpie $version" ] || fail "--version begins: $(head -1 "$tmp/version")"
[ "$(tail -1 "$tmp/version")" = "KELPIE 1.20.00 Oct 23 1990" ] || fail "--version ends: $(tail -1 "$tmp/version")"

# lintian: no error and no warning, and no information tag but the ones
# the package's overrides name (each with its comment there): the hardening
# tags included, so every hardening feature dpkg-buildflags gives must be in
# the program.
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (Debian package lintian; .ci/run installs it)"
else
  lintian --tag-display-limit 0 --display-info "$deb" >"$tmp/lintian" 2>&1
  while read -r level package tag rest; do
    case $level in E: | W: | I:) fail "lintian: $level $package $tag $rest" ;; esac
  done <"$tmp/lintian"
  # Every override follows a comment, with no blank line between.
  overrides=$tmp/root/usr/share/lintian/overrides/kelpie
  awk '/^kelpie: / && previous !~ /^#/ { print; bad = 1 } { previous = $0 } END { exit bad }' "$overrides" >"$tmp/bare" ||
    fail "lintian overrides without a comment:"$'\n'"$(cat "$tmp/bare")"
  # And each one is still needed: without the file, lintian reports it.
  lintian --tag-display-limit 0 --display-info --no-override "$deb" >"$tmp/lintian-all" 2>&1
  while read -r _ tag rest; do
    grep -qF -- " $tag $rest" "$tmp/lintian-all" || fail "lintian no longer reports the overridden $tag $rest"
  done < <(grep '^kelpie: ' "$overrides")
fi

# The demo run: tag DEMOECHO through ECHO.CTL and SYSTEM05.DAT on drive C,
# sent and received messages deleted, the rest renumbered and relinked,
# LASTREAD and USER.DAT (in the current directory) remapped.
run_demo() {  # run_demo KELPIE DIR
  cp -R "$src/demo/." "$2"
  (cd "$2" && KELPIE_DRIVE_C="$2" "$1" -E 'C:\ILEX' -O 'C:\ILEX' -S -K -R DEMOECHO)
}
mkdir "$tmp/packaged" "$tmp/built"
run_demo "$tmp/root/usr/bin/kelpie" "$tmp/packaged" >"$tmp/packaged.out"
status=$?
[ $status -eq 0 ] || fail "the packaged kelpie ended with $status"
run_demo "$kelpie" "$tmp/built" >"$tmp/built.out"
cmp -s "$tmp/built.out" "$tmp/packaged.out" || fail "the packaged kelpie printed"$'\n'"$(cat "$tmp/packaged.out")"
diff -r "$tmp/built" "$tmp/packaged" >/dev/null || fail "the packaged kelpie left other files than the built one"

# The example cron file's one line, run in a copy of the demo system in
# place of /srv/bbs, with the log in the scratch directory and the cron
# file's PATH under a scratch root, once with the program where the package
# puts it and once where cmake --install does: nothing on standard output,
# and in the log the line of area 5 and the line of the whole run, both
# completed.
cron_file=$doc/examples/kelpie.cron
cron_lines=$(grep -E '^[0-9*]' "$cron_file")
[ "$(wc -l <<<"$cron_lines")" -eq 1 ] || fail "kelpie.cron has not one line:"$'\n'"$cron_lines"
grep -qxF "KELPIE_DRIVE_C=/srv/bbs" "$cron_file" || fail "kelpie.cron does not map drive C to /srv/bbs"
cron_path=$(sed -n 's/^PATH=//p' "$cron_file")
log_file=$(sed -n 's/^\(\/[^ ]*\) {$/\1/p' "$doc/examples/kelpie.logrotate")
[ -n "$log_file" ] || fail "kelpie.logrotate names no log"
[ -d "$tmp/root$(dirname "$log_file")" ] || fail "the package does not make the log's directory $(dirname "$log_file")"
read -r _ _ _ _ _ user command <<<"$cron_lines"
[ -n "$user" ] || fail "the line of kelpie.cron names no user"
for option in --silent "--log $log_file" --all; do
  grep -qF -- " $option " <<<" $command " || fail "the cron line lacks $option: $command"
done
for bin in /usr/bin /usr/local/bin; do
  run=$tmp/cron${bin//\//_}
  mkdir -p "$run/log" "$run/root$bin"
  cp -R "$src/demo/." "$run"
  cp "$tmp/root/usr/bin/kelpie" "$run/root$bin/kelpie"
  path=$(tr ':' '\n' <<<"$cron_path" | sed "s|^/|$run/root/|" | paste -sd:)
  line=${command//\/srv\/bbs/$run}
  line=${line//$log_file/$run/log/kelpie.log}
  (export PATH="$path:/usr/bin:/bin" KELPIE_DRIVE_C="$run"; sh -c "$line" </dev/null) >"$run.out" 2>&1
  status=$?
  [ $status -eq 0 ] || fail "the cron line in $bin ended with $status: $line"$'\n'"$(cat "$run.out")"
  [ ! -s "$run.out" ] || fail "the cron line in $bin printed:"$'\n'"$(cat "$run.out")"
  grep -q ' run=real area=5 number=5 .* exit=0 result=done ' "$run/log/kelpie.log" &&
    grep -q ' run=all dry=no areas=1 failed=0 .* exit=0 result=done ' "$run/log/kelpie.log" ||
    fail "the cron line's log in $bin: $(cat "$run/log/kelpie.log")"
done

for line in 'Found: area #5.....' 'Treating area as ECHOMAIL....' 'Killing 3 messages....' \
            'Renumbering & Relinking Messages........' ' 12 ->5' 'Updating USER records..........'; do
  grep -qxF -- "$line" "$tmp/packaged.out" || fail "the packaged kelpie did not print: $line"
done
area=$tmp/packaged/msgs/demo
listing=$(cd "$area" && ls | sort | tr '\n' ' ')
[ "$listing" = "1.MSG 2.MSG 3.MSG 4.MSG 5.MSG LASTREAD " ] || fail "area afterwards: $listing"
# Messages 3, 6, 9 and 12 became 2 to 5; message 1 stayed; the others went.
for pair in 2:3 3:6 4:9 5:12; do
  new=${pair%:*} old=${pair#*:}
  tail -c +191 "$area/$new.MSG" | grep -q "Message $old of the demo area" || fail "$new.MSG is not the old $old.MSG"
done
# 6 (now 3) replies to 3 (now 2), whose next reply was 6.
[ "$(od -An -tu2 -j184 -N2 "$area/3.MSG" | tr -d ' ')" = 2 ] || fail "3.MSG does not reply to 2"
[ "$(od -An -tu2 -j188 -N2 "$area/2.MSG" | tr -d ' ')" = 3 ] || fail "2.MSG does not name 3 as its next reply"
lastread=$(od -An -td2 "$area/LASTREAD" | tr -s ' ')
[ "$lastread" = " 5 4 3 0 2 0" ] || fail "LASTREAD afterwards:$lastread"
users=""
for record in 0 1 2; do
  users+=" $(od -An -tu2 -j$((record * 1024 + 256 + 2 * 5)) -N2 "$tmp/packaged/USER.DAT" | tr -d ' ')"
done
[ "$users" = " 4 5 2" ] || fail "USER.DAT pointers of area 5 afterwards:$users"
exit $failed
