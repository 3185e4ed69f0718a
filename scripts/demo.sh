#!/usr/bin/env bash
# Set-up, build, then one scan from the built-in virtual scanner: kavu runs with
# no switches and no settings file, so it writes JPEG pages at 200 dpi into its
# own folder and reports through vx_done.dat there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
bin=$(pwd)/build/bin
rm -f "$bin"/page*.jpg "$bin"/vx_done.dat
"$bin"/kavu "$@"
echo
echo "Completion file: $bin/vx_done.dat"
cat "$bin/vx_done.dat" 2>/dev/null || echo "(not written)"
echo "Page files:"
ls -l "$bin"/page* 2>/dev/null || echo "(none)"
