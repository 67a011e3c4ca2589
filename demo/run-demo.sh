#!/usr/bin/env bash
# Runs one real maintenance pass over a fresh copy of the demo system:
# the echo tag DEMOECHO is found in ECHO.CTL, its record SYSTEM05.DAT names
# C:\MSGS\DEMO (drive C is the copy), sent and received messages are
# deleted, the rest renumbered and relinked, and the last-read pointers in
# LASTREAD and USER.DAT moved to the new numbers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kelpie=${KELPIE:-$top/build/kelpie}
run=$top/build/demo-run
rm -rf "$run"
mkdir -p "$run"
cp -R "$top/demo/ilex" "$top/demo/msgs" "$top/demo/USER.DAT" "$run/"
cd "$run"
status=0
KELPIE_DRIVE_C="$run" "$kelpie" -E 'C:\ILEX' -O 'C:\ILEX' -S -K -R -V DEMOECHO || status=$?
echo
echo "exit code $status; the area afterwards ($run/msgs/demo):"
ls "$run/msgs/demo"
exit "$status"
