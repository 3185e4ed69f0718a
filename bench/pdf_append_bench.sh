#!/usr/bin/env bash
# One scanned page appended to ghostscript documents of 500 to 8000 pages
# (every page directly under the root) on the road the user runs:
# "kavu resolution 300 pdf Append", the page from the virtual scanner (a
# PageFolder of one 300 dpi A4 colour BMP, drawn once by the virtual scanner
# itself), so the run loads the document, adds the page, compresses every
# page's content and saves. In paired runs (bench/paired.py, RUNS each,
# default 5; min and median):
#   1. per size, beside qpdf --pages appending the same page (kavu's own JPEG
#      of it, made into a one-page PDF by img2pdf outside the timing);
#   2. kavu at every size and kavu making a new one-page document (the cost
#      of the scan, the JPEG and the save that every run pays), against 1000
#      pages.
# Usage: bench/pdf_append_bench.sh [build folder, default build-pdf-append-bench]
source "$(dirname "$0")/lib.sh"
build=${1:-build-pdf-append-bench}
bench_build "$build" kavu twain_dsm
bench_work
bench_install_kavu "$build"
kavu="$work/prog/kavu resolution 300"
sizes="500 1000 2000 4000 8000"

# The page as kavu writes it without conversion, then kavu's JPEG of it in a
# one-page PDF for qpdf.
scanner=$(bench_drawn_page "$kavu")
MERVANE_DSM_CONFIG=$scanner $kavu jpg
img2pdf "$work"/prog/page*.jpg -o "$work/page.pdf"
rm -f "$work"/prog/page*.jpg
for n in $sizes; do
  bench_text_document "$n" "$work/doc$n.pdf"
  # Every page directly under the root: the root is the one Pages node.
  [ "$(grep -ac '/Type /Pages' "$work/doc$n.pdf")" = 1 ]
done
append="MERVANE_DSM_CONFIG=$scanner $kavu pdf Append"
# fresh <n>: the document of n pages as kavu's output before a run.
fresh() { echo "cp $work/doc$1.pdf $work/prog/pages.pdf"; }

echo "one page $(identify -format '%w x %h' "$work"/page/*.bmp) at 300 dpi; $(bench_machine)"
echo
echo "1. One page appended, beside qpdf --pages"
for n in $sizes; do
  paired --no-footer \
    --name "$n pages: \`kavu resolution 300 pdf Append\`" --goal "≤ 1.0 x qpdf --pages" \
    --before "$(fresh "$n")" "$append" \
    --name "$n pages: \`qpdf doc.pdf --pages doc.pdf page.pdf -- out.pdf\`" \
    --before "rm -f $work/qpdf.pdf" "qpdf $work/doc$n.pdf --pages $work/doc$n.pdf $work/page.pdf -- $work/qpdf.pdf"
  grep -q "Pages=1" "$work/prog/vx_done.dat"
  qpdf --check "$work/prog/pages.pdf" >/dev/null
  [ "$(pdfinfo "$work/prog/pages.pdf" | awk '/^Pages:/ { print $2 }')" = $((n + 1)) ]
done

echo
echo "2. kavu at every size and a new document, against 1000 pages"
commands=(--name "new document: \`kavu resolution 300 pdf\`" --before "rm -f $work/prog/pages.pdf"
  "MERVANE_DSM_CONFIG=$scanner $kavu pdf")
for n in $sizes; do
  goal=()
  [ "$n" = 8000 ] && goal=(--goal "≤ 4 x 1000 pages")
  commands+=(--name "$n pages: \`kavu resolution 300 pdf Append\`" "${goal[@]}" --before "$(fresh "$n")" "$append")
done
paired --no-footer --ref 3 "${commands[@]}"
echo
echo "${RUNS:-5} runs each in turns after one warm-up round; $(bench_machine)"
