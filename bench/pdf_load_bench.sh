#!/usr/bin/env bash
# Loading a 2000-page PDF file made by ghostscript, appending one JPEG page and
# saving, beside qpdf doing the same from the page already in a PDF file
# (img2pdf, untimed): paired runs, the two commands in turns, RUNS times each
# (default 7), min and median; then the peak memory (maximum resident set) of
# one run against 2 x the file + 64 MiB.
# Usage: bench/pdf_load_bench.sh [build folder, default build-pdf-load-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-pdf-load-bench}
runs=${RUNS:-7}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVANE_TESTS=OFF -DMERVANE_BENCH=ON >/dev/null
cmake --build "$build" --target pdf_load_bench -j4 >/dev/null
bench=$build/bin/pdf_load_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o "$work/in.pdf" \
  -c "/Helvetica findfont 24 scalefont setfont 1 1 2000 { 72 720 moveto 20 string cvs show 0.5 setgray 72 72 400 500 rectfill 0 setgray showpage } for"
convert -size 2480x3508 gradient:white-navy -quality 85 -density 300 -units PixelsPerInch "$work/page.jpg"
img2pdf "$work/page.jpg" -o "$work/page.pdf"

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
summary() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f", v[1], m }'
}
ours=()
theirs=()
for _ in $(seq "$runs"); do
  rm -f "$work/ours.pdf"
  ours+=("$(seconds "$bench" "$work/in.pdf" "$work/page.jpg" "$work/ours.pdf")")
  rm -f "$work/qpdf.pdf"
  theirs+=("$(seconds qpdf "$work/in.pdf" --pages "$work/in.pdf" "$work/page.pdf" -- "$work/qpdf.pdf")")
done
A=$(summary "${ours[@]}")
B=$(summary "${theirs[@]}")
qpdf --check "$work/ours.pdf" >/dev/null
[ "$(qpdf --show-npages "$work/ours.pdf")" = 2001 ]

peak_kib=$(/usr/bin/time -f %M "$bench" "$work/in.pdf" "$work/page.jpg" "$work/ours.pdf" 2>&1 >/dev/null | tail -1)
file_bytes=$(stat -c %s "$work/in.pdf")
goal_kib=$(((2 * file_bytes + 64 * 1048576) / 1024))
qpdf_kib=$(/usr/bin/time -f %M qpdf "$work/in.pdf" --pages "$work/in.pdf" "$work/page.pdf" -- "$work/qpdf.pdf" 2>&1 >/dev/null | tail -1)

cat <<END
Paired runs, $runs each, seconds (min median), input $((file_bytes / 1024)) KiB, 2000 pages:
| what | ours | qpdf | ratio of medians |
|---|---|---|---|
| load, add one JPEG page, save | $A | $B | $(echo "scale=2; $(echo "$A" | cut -d' ' -f2) / $(echo "$B" | cut -d' ' -f2)" | bc -l) |

Peak memory: ours $peak_kib KiB, qpdf $qpdf_kib KiB; goal 2 x file + 64 MiB = $goal_kib KiB.
END
