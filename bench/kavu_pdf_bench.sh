#!/usr/bin/env bash
# kavu's PDF output beside the Debian tools, in paired runs (bench/paired.py,
# RUNS each, default 5; min and median):
#   1. a 10-page feeder batch at 300 dpi colour: "kavu pdf" beside "kavu jpg"
#      followed by img2pdf of those pages;
#   2. 10 JPEG pages appended to a 1000-page document: kavu's assembly alone
#      (kavu_pdf_bench, the tool's own AssemblePdf) beside qpdf --pages with the
#      pages already in a PDF (img2pdf, untimed), and beside img2pdf + qpdf;
#   3. 100-page batches, "kavu pdf" beside "kavu jpg", with the peak memory
#      (maximum resident set) against 1.2 x the page files' bytes + one raw
#      page + 32 MiB.
# Usage: bench/kavu_pdf_bench.sh [build folder, default build-kavu-pdf-bench]
source "$(dirname "$0")/lib.sh"
build=${1:-build-kavu-pdf-bench}
bench_build "$build" kavu twain_dsm kavu_pdf_bench
bench_work
bench_install_kavu "$build"
mkdir -p "$work/pages" "$work/append"
MERVANE_DSM_CONFIG=$(bench_scanner "$work/dsm10.ini" FeederPages=10)
export MERVANE_DSM_CONFIG
kavu="$work/prog/kavu resolution 300"

bench_machine
# 1. The batch as a PDF document, or as JPEG files then img2pdf.
paired --name "10 pages: \`kavu pdf\`" "$kavu pdf" \
  --name "10 pages: \`kavu jpg\` + \`img2pdf\`" "$kavu jpg && img2pdf $work/prog/page*.jpg -o $work/jpg.pdf"
grep -q "Pages=10" "$work/prog/vx_done.dat"
qpdf --check "$work/prog/pages.pdf" >/dev/null

# 2. Appending the same 10 page files to a 1000-page document.
rm -f "$work"/prog/page*.jpg
$kavu jpg
mv "$work"/prog/page*.jpg "$work/pages/"
size=$(identify -format '%w %h %x' "$work/pages/page001.jpg" | awk '{ print $1, $2, int($3 + 0.5) }')
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o "$work/big.pdf" \
  -c "/Helvetica findfont 24 scalefont setfont 1 1 1000 { 72 720 moveto 20 string cvs show showpage } for"
img2pdf "$work"/pages/page*.jpg -o "$work/ten.pdf"
assembly="$build/bin/kavu_pdf_bench $work/append/doc.pdf $size $work/append/page*.jpg"
fresh_copy="cp $work/big.pdf $work/append/doc.pdf && cp $work/pages/page*.jpg $work/append/"
paired --ref 2 --name "append 10 to 1000 pages: assembly" --goal "≤ 1.0 x qpdf --pages" --before "$fresh_copy" "$assembly" \
  --name "\`qpdf --pages\`, the pages already in a PDF" --before "rm -f $work/qpdf.pdf" \
  "qpdf $work/big.pdf --pages $work/big.pdf $work/ten.pdf -- $work/qpdf.pdf" \
  --name "\`img2pdf\` + \`qpdf --pages\`" --before "rm -f $work/qpdf.pdf" \
  "img2pdf $work/pages/page*.jpg -o $work/ten2.pdf && qpdf $work/big.pdf --pages $work/big.pdf $work/ten2.pdf -- $work/qpdf.pdf"
qpdf --check "$work/append/doc.pdf" >/dev/null
[ "$(pdfinfo "$work/append/doc.pdf" | awk '/^Pages:/ { print $2 }')" = 1010 ]

# 3. 100-page batches, with the peak memory beside what the page files weigh.
MERVANE_DSM_CONFIG=$(bench_scanner "$work/dsm100.ini" FeederPages=100)
rm -f "$work"/prog/page*.jpg "$work/prog/pages.pdf"
$kavu jpg
page_bytes=$(cat "$work"/prog/page*.jpg | wc -c)
raw_bytes=$((2551 * 3508 * 3))
goal_kib=$(((page_bytes * 12 / 10 + raw_bytes + 32 * 1048576) / 1024))
echo "100 page files: $((page_bytes / 1024)) KiB; one raw page $((raw_bytes / 1024)) KiB; base $goal_kib KiB"
paired --memory --mem-base "$goal_kib" --name "100 pages: \`kavu pdf\`" \
  --goal "peak ≤ 1.2 x page files + one raw page + 32 MiB (base)" "$kavu pdf" \
  --name "100 pages: \`kavu jpg\`" "$kavu jpg"
grep -q "Pages=100" "$work/prog/vx_done.dat"
