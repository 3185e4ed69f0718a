#!/usr/bin/env bash
# Loading a 2000-page PDF file made by ghostscript, appending one JPEG page and
# saving, beside qpdf doing the same from the page already in a PDF file
# (img2pdf, untimed): paired runs (bench/paired.py, RUNS each, default 5) with
# the peak memory (maximum resident set) against 2 x the file + 64 MiB.
# Usage: bench/pdf_load_bench.sh [build folder, default build-pdf-load-bench]
source "$(dirname "$0")/lib.sh"
build=${1:-build-pdf-load-bench}
bench_build "$build" pdf_load_bench
bench=$build/bin/pdf_load_bench
bench_work

gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o "$work/in.pdf" \
  -c "/Helvetica findfont 24 scalefont setfont 1 1 2000 { 72 720 moveto 20 string cvs show 0.5 setgray 72 72 400 500 rectfill 0 setgray showpage } for"
convert -size 2480x3508 gradient:white-navy -quality 85 -density 300 -units PixelsPerInch "$work/page.jpg"
img2pdf "$work/page.jpg" -o "$work/page.pdf"
file_bytes=$(stat -c %s "$work/in.pdf")

echo "input $((file_bytes / 1024)) KiB, 2000 pages; $(bench_machine)"
paired --memory --mem-base $(((2 * file_bytes + 64 * 1048576) / 1024)) \
  --name "\`pdf_load_bench\`: load, add one JPEG page, save" \
  --goal "≤ 1.0 x qpdf; peak ≤ 2 x file + 64 MiB (base)" --before "rm -f $work/ours.pdf" \
  "$bench $work/in.pdf $work/page.jpg $work/ours.pdf" \
  --name "\`qpdf in.pdf --pages in.pdf page.pdf --\`" --before "rm -f $work/qpdf.pdf" \
  "qpdf $work/in.pdf --pages $work/in.pdf $work/page.pdf -- $work/qpdf.pdf"
qpdf --check "$work/ours.pdf" >/dev/null
[ "$(qpdf --show-npages "$work/ours.pdf")" = 2001 ]
