#!/usr/bin/env bash
# "kavu pdf Append" of one scanned page onto a document of a million small
# objects (a page whose resources reach them all through one array, written by
# a short script with a classic cross-reference table), beside qpdf --pages
# appending the same page from a one-page PDF file (img2pdf, untimed): paired
# runs (bench/paired.py, RUNS each, default 5) with the peak memory (maximum
# resident set). A fresh copy of the document is put in place before each run.
# Usage: bench/pdf_big_append.sh [build folder, default build-pdf-big-bench]
#        OBJECTS sets the number of objects (default 1000000).
source "$(dirname "$0")/lib.sh"
build=${1:-build-pdf-big-bench}
objects=${OBJECTS:-1000000}
bench_build "$build" kavu twain_dsm
bench_work
bench_install_kavu "$build"
MERVANE_DSM_CONFIG=$(bench_scanner "$work/dsm1.ini" FeederPages=1)
export MERVANE_DSM_CONFIG
kavu="$work/prog/kavu resolution 300"

/usr/bin/python3 "$bench_dir/many_objects.py" "$objects" "$work/big.pdf"
# The page as kavu scans it, in a PDF file of its own for qpdf.
$kavu jpg
mv "$work"/prog/page001.jpg "$work/page.jpg"
img2pdf "$work/page.jpg" -o "$work/page.pdf"
file_bytes=$(stat -c %s "$work/big.pdf")

echo "input $((file_bytes / 1048576)) MiB, $objects objects; $(bench_machine)"
paired --memory \
  --name "\`kavu pdf Append\`, one page" --goal "≤ 1.5 x qpdf --pages (time and peak)" \
  --before "cp $work/big.pdf $work/prog/doc.pdf" "$kavu pdf Append filename doc.pdf" \
  --name "\`qpdf big.pdf --pages big.pdf page.pdf --\`" --before "rm -f $work/qpdf.pdf" \
  "qpdf $work/big.pdf --pages $work/big.pdf $work/page.pdf -- $work/qpdf.pdf"
grep -q "Pages=1" "$work/prog/vx_done.dat"
[ "$(qpdf --show-npages "$work/prog/doc.pdf")" = 2 ]
qpdf --check "$work/prog/doc.pdf" >/dev/null
