#!/usr/bin/env bash
# The manual page renders without a single warning, has the usual sections,
# and documents every option of the usage text and every exit code of the
# program.
# Usage: manual_test.sh SOURCE_DIR KELPIE
set -u
src=$(cd "$1" && pwd)
kelpie=$2
page=$src/kelpie.1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

out=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff ended with status $?"
[ -z "$out" ] || fail "groff -ww reports:"$'\n'"$out"
if command -v man >/dev/null; then
  out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l ended with status $?"
  [ -z "$out" ] || fail "man -l --warnings reports:"$'\n'"$out"
fi

# The page as plain text, one section extracted by its heading.
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
section() { awk -v want="$1" '/^[A-Z]/ { inside = ($0 == want); next } inside' <<<"$text"; }

for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "RUN LOG" DIAGNOSTICS ENVIRONMENT FILES EXAMPLES \
  COPYRIGHT "SEE ALSO"; do
  grep -qx "$heading" <<<"$text" || fail "no section $heading"
done

# Every option letter the usage text lists, and the two it does not.
letters=$("$kelpie" | sed -n 's/^-\([0-9A-Z]\) [^.]*\.\.\.\..*/\1/p')
[ "$(wc -w <<<"$letters")" -ge 15 ] || fail "usage text lists too few options: $letters"
options=$(section OPTIONS)
synopsis=$(section SYNOPSIS)
for option in $(printf -- '-%s\n' $letters C) --dry-run --log --help --version; do
  grep -qE -- "^       $option( |$)" <<<"$options" || fail "OPTIONS has no entry for $option"
  grep -qF -- "[$option" <<<"$synopsis" || fail "SYNOPSIS lacks $option"
done

# Every exit code the program defines.
codes=$(sed -n 's/^constexpr int kExit[A-Za-z]* = \([0-9]*\);.*/\1/p' "$src/core/kelpie.h")
[ "$(wc -w <<<"$codes")" -ge 10 ] || fail "found too few exit codes in core/kelpie.h: $codes"
status=$(section "EXIT STATUS")
for code in $codes; do
  grep -qE "^       $code( |$)" <<<"$status" || fail "EXIT STATUS has no entry for $code"
done

# Every field of a real log line, and every word of its result.
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT
(cd "$log_dir" && "$kelpie" --log run.log >/dev/null 2>&1)
line=$(cat "$log_dir/run.log")
# The section set in one long line per paragraph, without adjusting.
run_log=$(groff -man -Tascii -P-cbou -rLL=5000n -dAD=l "$page" 2>/dev/null |
  awk '/^[A-Z]/ { inside = ($0 == "RUN LOG"); next } inside' | tr -s ' ')
[ "$(wc -w <<<"$line")" -ge 14 ] || fail "the log line has too few fields: $line"
for field in $(cut -d' ' -f2- <<<"$line" | tr ' ' '\n' | sed 's/=.*//'); do
  grep -qE -- "(^| )$field=" <<<"$run_log" || fail "RUN LOG does not describe the field $field"
done
words=$(sed -n 's/^ *case kExit[A-Za-z]*: return "\([a-z-]*\)";$/\1/p; s/.*? "\([a-z]*\)" : "\([a-z]*\)";$/\1 \2/p' "$src/app/run_log.cc")
[ "$(wc -w <<<"$words")" -ge 12 ] || fail "found too few result words in app/run_log.cc: $words"
for word in $words; do
  grep -qE -- "(^|[ ,])$word \(" <<<"$run_log" || fail "RUN LOG lacks the result word $word"
done

environment=$(section ENVIRONMENT)
grep -q KELPIE_DRIVE_X <<<"$environment" || fail "ENVIRONMENT lacks KELPIE_DRIVE_X"
files=$(section FILES)
for name in ECHO.CTL SYSTEMhh.DAT SYSMSG.DAT NUMBER.MDX KELPIE.DAT .MSG LASTREAD USER.DAT LREAD.DAT LREAD.OLD; do
  grep -qF -- "$name" <<<"$files" || fail "FILES lacks $name"
done
grep -qE '^ +[0-9*]+ [0-9*]+ [0-9*]+ [0-9*]+ [0-9*]+ .*kelpie' <<<"$(section EXAMPLES)" ||
  fail "EXAMPLES has no crontab line"

exit $failed
