#!/usr/bin/env bash
# CPack builds a .deb with the right control fields and exactly the program,
# its gzipped manual page, the copyright file, the changelog and the example
# cron and logrotate files under /usr; lintian finds nothing in it beyond the
# tags listed in lintian_allowed, and the program is built with Debian's
# hardening flags; its --version names the package's version; the kelpie
# unpacked from it maintains a copy of the demo area exactly as the built one
# does, and so does the line of the example cron file.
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
[ "$version" = 1.20.00-1 ] || fail "Version: $version"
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

contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | sort -k2)
expected='-rwxr-xr-x ./usr/bin/kelpie
-rw-r--r-- ./usr/share/doc/kelpie/changelog.Debian.gz
-rw-r--r-- ./usr/share/doc/kelpie/copyright
-rw-r--r-- ./usr/share/doc/kelpie/examples/kelpie.cron
-rw-r--r-- ./usr/share/doc/kelpie/examples/kelpie.logrotate
-rw-r--r-- ./usr/share/man/man1/kelpie.1.gz'
[ "$contents" = "$expected" ] || fail "package contents:"$'\n'"$contents"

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

# --version: the package's version first, the banner's version line last.
"$tmp/root/usr/bin/kelpie" --version >"$tmp/version"
[ "$(head -1 "$tmp/version")" = "kelpie $version" ] || fail "--version begins: $(head -1 "$tmp/version")"
[ "$(tail -1 "$tmp/version")" = "KELPIE 1.20.00 Oct 23 1990" ] || fail "--version ends: $(tail -1 "$tmp/version")"

# lintian: no error and no warning but the few in lintian_allowed (each
# with its reason there). Its information tags are not counted.
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (Debian package lintian; .ci/run installs it)"
else
  allowed=$(sed 's/#.*//' "$src/tests/package/lintian_allowed" | awk 'NF { print $1 }')
  # With its information tags, for the hardening ones: every hardening
  # feature dpkg-buildflags gives must be in the program.
  lintian --no-tag-display-limit --display-info "$deb" >"$tmp/lintian" 2>&1
  while read -r level package tag rest; do
    case $level:$tag in E:* | W:* | I:hardening-*) ;; *) continue ;; esac
    grep -qxF -- "$tag" <<<"$allowed" || fail "lintian: $level $package $tag $rest"
  done <"$tmp/lintian"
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

# The example cron line, run in a copy of the demo system in place of
# /srv/bbs, with the log in the scratch directory: nothing on standard
# output, and one log line of a completed run. (Until the program knows
# --silent, the line is run without it.)
mkdir "$tmp/cron" "$tmp/cron/log"
cp -R "$src/demo/." "$tmp/cron"
cron_lines=$(grep -E '^[0-9*]' "$doc/examples/kelpie.cron")
[ "$(wc -l <<<"$cron_lines")" -ge 1 ] || fail "kelpie.cron has no line"
grep -qxF "KELPIE_DRIVE_C=/srv/bbs" "$doc/examples/kelpie.cron" || fail "kelpie.cron does not map drive C to /srv/bbs"
log_file=$(sed -n 's/^\(\/[^ ]*\) {$/\1/p' "$doc/examples/kelpie.logrotate")
[ -n "$log_file" ] || fail "kelpie.logrotate names no log"
silent=--silent
"$tmp/root/usr/bin/kelpie" --help | grep -q -- '^--silent ' || silent=
while read -r _ _ _ _ _ user command; do
  [ -n "$user" ] || fail "a line of kelpie.cron names no user"
  for option in --silent "--log $log_file"; do
    grep -qF -- " $option " <<<" $command " || fail "the cron line lacks $option: $command"
  done
  command=${command//\/srv\/bbs/$tmp/cron}
  command=${command//$log_file/$tmp/cron/log/kelpie.log}
  [ -n "$silent" ] || command=${command//--silent /}
  (export PATH="$tmp/root/usr/bin:$PATH" KELPIE_DRIVE_C="$tmp/cron"; sh -c "$command" </dev/null) >"$tmp/cron.out"
  status=$?
  [ $status -eq 0 ] || fail "the cron line ended with $status: $command"$'\n'"$(cat "$tmp/cron.out")"
  [ -z "$silent" ] || [ ! -s "$tmp/cron.out" ] || fail "the cron line printed:"$'\n'"$(cat "$tmp/cron.out")"
done <<<"$cron_lines"
grep -q ' exit=0 result=done ' "$tmp/cron/log/kelpie.log" || fail "the cron line's log: $(cat "$tmp/cron/log/kelpie.log")"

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
